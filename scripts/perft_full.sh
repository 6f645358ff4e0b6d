#!/bin/sh
# Checks every published count of an EPD perft list with the engine binary.
#   scripts/perft_full.sh [engine] [list] [max depth]
# Defaults: build/vexmir, ../shared/positions/perft.epd, every depth listed.
root=$(cd "$(dirname "$0")/.." && pwd)
engine=${1:-$root/build/vexmir}
list=${2:-$root/../shared/positions/perft.epd}
maxdepth=${3:-99}
fail=0
while IFS= read -r line; do
    fen=$(printf '%s' "$line" | cut -d';' -f1 | sed 's/ *$//')
    [ -z "$fen" ] && continue
    printf '%s\n' "$line" | tr ';' '\n' | sed -n 's/^D\([0-9]*\) \([0-9]*\).*/\1 \2/p' |
        while read -r depth expected; do
            [ "$depth" -gt "$maxdepth" ] && continue
            got=$(printf 'position fen %s\ngo perft %s\nquit\n' "$fen" "$depth" | "$engine" 2>&1 >/dev/null |
                sed -n 's/^Nodes searched *: //p')
            if [ "$got" = "$expected" ]; then
                echo "ok   $fen depth $depth: $got"
            else
                echo "FAIL $fen depth $depth: got $got, expected $expected"
                exit 1
            fi
        done || fail=1
done < "$list"
[ $fail -eq 0 ] && echo "all counts match" || echo "mismatches found"
exit $fail
