#!/usr/bin/env bash
# Drives the engine with hostile input, the way a broken GUI or a damaged file would: fixed cases first,
# then seeded random rounds from tools/uci_stress.cpp. Every case must end with exit status 0 within the
# time limit and without a sanitizer report. Reproducible: the same seeds give the same commands.
#
# usage: scripts/robustness.sh [BUILD_DIR] [SEEDS] [ROUNDS]
#   BUILD_DIR defaults to build-robust (configured with -DVEXMIR_SANITIZE=ON); SEEDS is a blank-separated
#   list (default "1 2 3"); ROUNDS per seed (default 10). STRESS_TIMEOUT_MS sets the answer time limit.
set -u
cd "$(dirname "$0")/.."
BUILD=${1:-build-robust}
SEEDS=${2:-1 2 3}
ROUNDS=${3:-10}
SHARED=$(cd .. && pwd)/shared

if [ -f "$BUILD/CMakeCache.txt" ]; then
    cmake -S . -B "$BUILD" >"$BUILD/robustness-build.log" 2>&1 # picks up new tools
else
    mkdir -p "$BUILD"
    cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXMIR_SANITIZE=ON -DVEXMIR_TESTS=OFF \
        >"$BUILD/robustness-build.log" 2>&1
fi
if ! cmake --build "$BUILD" --target vexmir uci_stress -j4 >>"$BUILD/robustness-build.log" 2>&1; then
    tail -20 "$BUILD/robustness-build.log"
    exit 2
fi
ENGINE=$BUILD/vexmir
TMP=$(mktemp -d /tmp/vexmir-robust-XXXXXX)
trap 'rm -rf "$TMP"' EXIT
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

failures=0
# run NAME SECONDS: feeds standard input of this function to the engine.
run() {
    local name=$1 limit=$2
    timeout -k 2 "$limit" "$ENGINE" >"$TMP/out" 2>"$TMP/err"
    local rc=$?
    if [ $rc -ne 0 ] || grep -qE 'AddressSanitizer|LeakSanitizer|runtime error:' "$TMP/err"; then
        failures=$((failures + 1))
        if [ $rc -eq 124 ] || [ $rc -eq 137 ]; then echo "FAIL $name: hangs (killed after ${limit}s)"
        else echo "FAIL $name: exit status $rc"; fi
        grep -m5 -E 'ERROR|runtime error|SUMMARY|#[0-4] ' "$TMP/err" | sed 's/^/    /'
    else
        echo "ok   $name"
    fi
}

# Damaged and odd files for the book and tablebase options.
: >"$TMP/empty.bin"
printf '0123456789' >"$TMP/short.bin"
head -c 1000 /dev/urandom >"$TMP/random.bin"
mkfifo "$TMP/fifo"
mkdir "$TMP/dir"
head -c 100 "$SHARED/books/gnuchess-book.bin" >"$TMP/cut.bin"

long=$(head -c 300000 /dev/zero | tr '\0' 'x')
manymoves=$(for i in $(seq 1 400); do printf ' g1f3 g8f6 f3g1 f6g8'; done)

run "malformed fen" 20 <<EOF
position fen
position fen 8/8/8/8/8/8/8/8 w - - 0 1
position fen rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1 moves e2e4 e7e5 e1e2 zz e8e7
position fen rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR x KQkq - 0 1
position fen kkkkkkkk/8/8/8/8/8/8/KKKKKKKK w - - 0 1
position fen 4k3/8/8/8/8/8/8/4K3 w KQkq e3 999999999999 -5
position fen 4k3/8/8/8/8/8/8/4K2R w K - 0 1 moves e1h1 e8d8 h1h8
position fen 3k4/3P4/3K4/8/8/8/8/8 b - - 0 1
go depth 3
position fen 7k/5Q2/6K1/8/8/8/8/8 b - - 0 1
go depth 3
position fen 4k3/8/8/8/8/8/8/R3K2R w KQ - 0 1
d
eval
isready
EOF

run "long lines and control bytes" 20 <<EOF
$long
position startpos moves$manymoves
go depth 2
isready
$(printf 'go\001depth\t2\r')
$(printf '\377\376\033isready')
setoption name $long value 1
isready
EOF

run "setoption with bad values" 30 <<EOF
setoption name Hash value -1
setoption name Hash value abc
setoption name Hash value 99999999999999999999
setoption name Threads value 0
setoption name Threads value 513
setoption name Threads value 4
setoption name MultiPV value 0
setoption name Contempt value 1e9
setoption name Use NNUE value nonsense
setoption name Analysis Contempt value
setoption name
setoption value 3
setoption name BookDepth value 0
setoption name BookFile value $TMP/empty.bin
setoption name BookFile value $TMP/short.bin
setoption name BookFile value $TMP/random.bin
setoption name BookFile value $TMP/fifo
setoption name BookFile value $TMP/dir
setoption name BookFile2 value $TMP/cut.bin
setoption name QuarnixPath value $TMP/dir:$TMP/fifo::/nonexistent
setoption name QuarnixPath value $SHARED/tablebases
go depth 4
isready
setoption name Threads value 1
position fen 8/8/8/8/8/2k5/8/2K1Q3 w - - 0 1
go depth 4
isready
EOF

run "go and stop storm" 60 < <(
    echo "setoption name Threads value 3"
    for i in $(seq 1 150); do
        echo "position startpos moves e2e4 e7e5"
        echo "go movetime 1"
        echo "stop"
        echo "go infinite"
        echo "isready"
        echo "stop"
        echo "go ponder wtime 50 btime 50"
        echo "ponderhit"
    done
    echo "stop"
    echo "isready"
)

run "quit during a search" 20 <<EOF
setoption name Threads value 2
go infinite
isready
quit
EOF

run "end of input during a search" 20 <<EOF
go ponder wtime 1000 btime 1000
EOF

# Commands that overtake a running search: they used to wait for a search that waits for "stop", or
# to replace the limits of the search still running.
run "go while an infinite search runs" 15 <<EOF
go infinite
go depth 1
stop
quit
EOF
run "go while a depth search runs" 15 <<EOF
go depth 30
go infinite
stop
quit
EOF
run "ucinewgame while an infinite search runs" 15 <<EOF
go infinite
ucinewgame
stop
quit
EOF

# Relative option values in the random rounds name the shared files from the repository root.
for seed in $SEEDS; do
    if (cd "$TMP" && STRESS_SHARED=$SHARED "$OLDPWD/$BUILD/uci_stress" "$OLDPWD/$ENGINE" "$seed" "$ROUNDS" 50); then
        :
    else
        failures=$((failures + 1))
        cp "$TMP"/stress-*.in "$BUILD/" 2>/dev/null && echo "    failing rounds copied to $BUILD/"
    fi
done

echo "$failures failing case(s)"
[ "$failures" -eq 0 ]
