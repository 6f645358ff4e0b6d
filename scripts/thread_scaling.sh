#!/bin/bash
# Nodes per second of `bench` by thread count: how well the search scales with threads. Each count
# N runs pinned to the first N cores of the list, several rounds, and the median is compared with
# one thread's. Beside it stands what the machine allows: N one-thread benches run at once, one on
# each of those cores, and their nodes per second added up. An engine far below that ceiling loses
# speed in its own threads (shared data, waiting); a low ceiling is the machine (memory, caches,
# other load). With a second engine the engines alternate in every round, so that a change in the
# machine's load hits them alike.
#
# Usage: scripts/thread_scaling.sh [options] engine [engine2 ...]
#   -c CORES    cores to run on, as taskset takes them (default: all online cores, e.g. 0-14)
#   -t COUNTS   thread counts (default: "1 2 4 8 15"; counts above the number of cores are skipped)
#   -r ROUNDS   rounds per count (default 5)
#   -m MODES    evaluation modes of bench (default: "classical nnue pure")
#   -d DEPTH    bench depth (default 13)
#   -H MB       hash size (default 64)
# Prints, per mode and count: the ceiling (first engine, N processes), then for each engine the
# median nodes per second, the speed-up over its one-thread figure, that speed-up per thread
# (1.00 = perfect scaling), the share of the ceiling reached and the cores it kept busy on average
# (CPU time over wall time of the whole run; N when no thread ever waited).
#
# The cores should be otherwise idle. Other work on them takes its share of the cores however low
# its nice value when the kernel groups processes by session (sched_autogroup_enabled = 1): the
# nice value then orders processes only within their own session. A thread woken on a busy core
# may also wait milliseconds before it runs, and bench starts every thread 48 times.
set -eu
cores=$(cat /sys/devices/system/cpu/online 2>/dev/null || echo 0)
counts="1 2 4 8 15"
rounds=5
modes="classical nnue pure"
depth=13
hash=64
usage() { sed -n '2,/^set -eu/{/^set -eu/!p}' "$0" >&2; exit 2; }
while getopts c:t:r:m:d:H: opt; do
    case $opt in
    c) cores=$OPTARG ;;
    t) counts=$OPTARG ;;
    r) rounds=$OPTARG ;;
    m) modes=$OPTARG ;;
    d) depth=$OPTARG ;;
    H) hash=$OPTARG ;;
    *) usage ;;
    esac
done
shift $((OPTIND - 1))
[ $# -ge 1 ] || usage
engines=("$@")

# The core list expanded to single numbers, in the order given.
list=()
IFS=, read -ra parts <<<"$cores"
for p in "${parts[@]}"; do
    if [[ $p == *-* ]]; then
        for ((c = ${p%-*}; c <= ${p#*-}; c++)); do list+=("$c"); done
    else
        list+=("$p")
    fi
done

median() { tr ' ' '\n' | grep . | sort -n | awk '{v[NR] = $1} END {print NR % 2 ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2)}'; }

bench_nps() { # engine threads cores mode -> nodes per second
    taskset -c "$3" "$1" bench "$hash" "$2" "$depth" default depth "$4" 2>/dev/null | tail -1 | cut -d' ' -f3
}

bench_nps_cpus() { # engine threads cores mode -> "nodes-per-second busy-cores"
    local t nps
    t=$(mktemp)
    nps=$(/usr/bin/time -f '%e %U %S' -o "$t" taskset -c "$3" "$1" bench "$hash" "$2" "$depth" default depth "$4" \
        2>/dev/null | tail -1 | cut -d' ' -f3)
    awk -v n="$nps" '{printf "%s %.2f", n, ($2 + $3) / ($1 > 0 ? $1 : 1)}' "$t"
    rm "$t"
}

ceiling() { # engine count mode -> summed nodes per second of count one-thread benches at once
    local dir i
    dir=$(mktemp -d)
    for ((i = 0; i < $2; i++)); do bench_nps "$1" 1 "${list[$i]}" "$3" >"$dir/$i" & done
    wait
    cat "$dir"/* | awk '{s += $1} END {print s}'
    rm -r "$dir"
}

for mode in $modes; do
    printf '%-9s %7s %12s' "$mode" threads ceiling
    for e in "${engines[@]}"; do printf ' | %-50s' "$(basename "$e"): nps  speed-up  per-thread  of-ceiling  cpus"; done
    echo
    unset one
    declare -A one=()
    for n in $counts; do
        [ "$n" -le "${#list[@]}" ] || continue
        pin=$(IFS=,; echo "${list[*]:0:$n}")
        unset samples busy
        declare -A samples=() busy=()
        ceil=""
        for ((r = 0; r < rounds; r++)); do
            ceil+="$(ceiling "${engines[0]}" "$n" "$mode") "
            # Alternate the order so that no engine always runs first.
            if ((r % 2)); then order=($(printf '%s\n' "${!engines[@]}" | sort -rn)); else order=("${!engines[@]}"); fi
            for i in "${order[@]}"; do
                read -r nps cpus <<<"$(bench_nps_cpus "${engines[$i]}" "$n" "$pin" "$mode")"
                samples[$i]+="$nps "
                busy[$i]+="$cpus "
            done
        done
        c=$(median <<<"$ceil")
        printf '%-9s %7d %12d' '' "$n" "$c"
        for i in "${!engines[@]}"; do
            med=$(median <<<"${samples[$i]}")
            cpus=$(tr ' ' '\n' <<<"${busy[$i]}" | grep . | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}')
            [ "$n" -eq 1 ] && one[$i]=$med
            awk -v m="$med" -v o="${one[$i]:-0}" -v n="$n" -v c="$c" -v u="$cpus" 'BEGIN {
                if (o > 0) printf " | %12d  %8.2f  %10.2f  %10.2f  %4.1f    ", m, m / o, m / o / n, m / c, u
                else printf " | %12d  %8s  %10s  %10.2f  %4.1f    ", m, "-", "-", m / c, u }'
        done
        echo
    done
done
