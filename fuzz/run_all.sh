#!/bin/bash
# Runs every fuzz target (or those named) for SECONDS each, at most JOBS at a time (default 5), and
# stops at the first finding:
#   fuzz/build.sh && fuzz/run_all.sh 3600 [nnue book tb train commands uci]
# Corpora live outside the checkout, in CORPORA (default ../fuzz-corpora beside it), seeded from
# fuzz/corpus/ and, for the tablebase target, from the real tables when they are found
# (VEXMIR_TEST_FILES or ../shared). Logs and crashing inputs go to LOGS (default /tmp/vexmir-fuzz).
# Exit status 1 after a finding, with the input that caused it named.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:?usage: run_all.sh SECONDS [target...]}
shift
targets=${*:-nnue book tb train commands uci}
build=${BUILD:-$root/build-fuzz}
corpora=${CORPORA:-$(dirname "$root")/fuzz-corpora}
logs=${LOGS:-/tmp/vexmir-fuzz}
jobs=${JOBS:-5}
shared=${VEXMIR_TEST_FILES:-$root/../shared}
mkdir -p "$corpora" "$logs"

max_len() {
    case $1 in
    tb) echo 65536 ;;
    train) echo 8192 ;;
    nnue | book) echo 4096 ;;
    *) echo 2048 ;;
    esac
}

# The tablebase target's inputs are a slot byte (its table list, in order) and the file's bytes.
seed_tables() {
    local dir=$1 slot=0 f
    for f in KPvK.rtbw KPvK.rtbz KPvK.rtbm KQvK.rtbw KQvK.rtbz KQvK.rtbm KRvK.rtbw KRvK.rtbz KRvK.rtbm \
        KQvKR.rtbw KQvKR.rtbz KPvKP.rtbw KPvKP.rtbz; do
        if [ -f "$shared/tablebases/$f" ] && [ ! -e "$dir/real-$f" ]; then
            { printf "\\$(printf %03o $slot)"; head -c 65535 "$shared/tablebases/$f"; } >"$dir/real-$f"
        fi
        slot=$((slot + 1))
    done
    if [ -f "$shared/tablebases/dtm-flipped/KPvK.rtbm" ] && [ ! -e "$dir/real-flipped-KPvK.rtbm" ]; then
        { printf '\002'; cat "$shared/tablebases/dtm-flipped/KPvK.rtbm"; } >"$dir/real-flipped-KPvK.rtbm"
    fi
}

declare -A pids=()
finding=""
stop_all() {
    local t
    for t in "${!pids[@]}"; do
        kill "${pids[$t]}" 2>/dev/null
    done
    wait 2>/dev/null
}
trap 'stop_all; exit 130' INT TERM

# Waits for one running target to end; a non-zero status is a finding.
reap() {
    local t status
    wait -n -p done_pid "${pids[@]}"
    status=$?
    for t in "${!pids[@]}"; do
        if [ "${pids[$t]}" = "$done_pid" ]; then
            unset "pids[$t]"
            if [ $status -ne 0 ]; then
                finding=$t
            fi
            grep -E "^(#[0-9]+.*DONE|stat::number_of_executed_units|stat::peak_rss_mb)" "$logs/$t.log" | sed "s/^/$t: /"
        fi
    done
}

for t in $targets; do
    exe=$build/fuzz_$t
    [ -x "$exe" ] || { echo "missing $exe (run fuzz/build.sh)" >&2; exit 2; }
    mkdir -p "$corpora/$t"
    cp -n "$root/fuzz/corpus/$t/"* "$corpora/$t/" 2>/dev/null
    [ "$t" = tb ] && seed_tables "$corpora/$t"
    while [ ${#pids[@]} -ge "$jobs" ] && [ -z "$finding" ]; do
        reap
    done
    [ -n "$finding" ] && break
    extra=()
    [ -f "$root/fuzz/$t.dict" ] && extra+=(-dict="$root/fuzz/$t.dict")
    ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_stack_use_after_return=1} \
        nice -n 5 "$exe" -max_total_time="$seconds" -max_len="$(max_len "$t")" -timeout=30 \
        -print_final_stats=1 -artifact_prefix="$logs/$t-" "${extra[@]}" "$corpora/$t" >"$logs/$t.log" 2>&1 &
    pids[$t]=$!
    echo "started $t (pid $!), log $logs/$t.log"
done
while [ ${#pids[@]} -gt 0 ] && [ -z "$finding" ]; do
    reap
done
if [ -n "$finding" ]; then
    stop_all
    echo "finding in $finding: see $logs/$finding.log" >&2
    grep -E "^(==[0-9]+==ERROR|SUMMARY|artifact_prefix|Test unit written)" "$logs/$finding.log" >&2
    exit 1
fi
for t in $targets; do
    echo "$t: corpus $(ls "$corpora/$t" | wc -l) files"
done
