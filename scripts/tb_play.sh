#!/bin/bash
# Play test of the tablebase code: the engine with tables must convert won endings and hold drawn
# ones against an engine without tables. Needs a built engine and tb_positions (build/ by default).
#
#   scripts/tb_play.sh [opponent] [tc] [concurrency]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
OPP=${1:-/usr/games/ethereal-chess}
TC=${2:-10+0.1}
CONC=${3:-4}
TB=$(cd ../shared/tablebases && pwd)
MATCH=../shared/tools/match/match
OUT=$(mktemp -d)

# With --no-pairs the first engine plays White in even games and Black in odd ones, so the lists are
# interleaved to put the engine with tables on the side the test is about.
gen() { # ending count value seed -> interleaved white/black positions
    local e=$1 n=$2 v=$3 s=$4
    "$BUILD/tb_positions" "$TB" "$e" "$n" "$v" "$s" 2>/dev/null | grep -v '^info' > "$OUT/w"
    "$BUILD/tb_positions" "$TB" "$e" "$n" "$v" "$((s + 1))" black 2>/dev/null | grep -v '^info' > "$OUT/b"
    paste -d '\n' "$OUT/w" "$OUT/b"
}
{
    gen KBNvK 7 win 1
    gen KRvK 6 win 3
    gen KQvKR 6 win 5
    gen KRPvKR 6 win 7
} > "$OUT/won.epd"
{
    gen KRvKR 13 draw 9
    gen KRPvKR 12 draw 11
} > "$OUT/drawn.epd"

run() { # file -> result line
    local n
    n=$(wc -l < "$1")
    "$MATCH" --engine cmd="$BUILD/vexmir" name=vexmir-tb option.QuarnixPath="$TB" \
        --engine cmd="$OPP" name=opponent --tc "$TC" --games "$n" --no-pairs --order sequential \
        --concurrency "$CONC" --openings "$1" --pgn "$OUT/$(basename "$1" .epd).pgn" --quiet |
        grep '^RESULT'
}
echo "won positions:   $(wc -l < "$OUT/won.epd") $(run "$OUT/won.epd")"
echo "drawn positions: $(wc -l < "$OUT/drawn.epd") $(run "$OUT/drawn.epd")"
echo "games in $OUT"
