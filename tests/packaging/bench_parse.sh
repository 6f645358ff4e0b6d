#!/bin/bash
# Reads the totals of "<engine> bench [args]" the way the distributed tester does and checks them
# against the engine's own "Nodes searched" line. The tester goes through the output from the last
# line upwards, turns every character other than a letter, digit or blank into a blank, and takes
# the first line that shows "<n> NODES", "NODES <n>" or "NODES SEARCHED <n>" (and "<n> NPS",
# "NPS <n>" or "NODES SECOND <n>") in upper case. Both streams together, and standard output
# alone, must give the count.
#
#   tests/packaging/bench_parse.sh <engine> [bench arguments]
set -euo pipefail
engine=$1
shift
args=${*:-}

# Prints "<nodes> <nps>" as the tester would read them from standard input; empty fields if not found.
parse() {
    tac | sed -E 's/[^a-zA-Z0-9 ]+/ /g' | tr 'a-z' 'A-Z' | awk '
        function number(s) { gsub(/[^0-9]/, "", s); return s }
        nodes == "" && match($0, /[0-9]+ NODES|NODES +[0-9]+|NODES SEARCHED +[0-9]+/) {
            nodes = number(substr($0, RSTART, RLENGTH))
        }
        nps == "" && match($0, /[0-9]+ NPS|NPS +[0-9]+|NODES SECOND +[0-9]+/) {
            nps = number(substr($0, RSTART, RLENGTH))
        }
        END { print nodes " " nps }'
}

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# shellcheck disable=SC2086
"$engine" bench $args >"$out/stdout" 2>"$out/stderr"
# shellcheck disable=SC2086
"$engine" bench $args >"$out/both" 2>&1

expected=$(sed -n 's/^Nodes searched *: *//p' "$out/stderr")
[ -n "$expected" ] || { echo "no 'Nodes searched' line on standard error" >&2; exit 1; }
status=0
for stream in both stdout; do
    read -r nodes nps < <(parse <"$out/$stream")
    echo "$stream: nodes $nodes nps $nps (engine says $expected nodes)"
    if [ "$nodes" != "$expected" ] || [ -z "$nps" ] || [ "$nps" -le 0 ]; then
        echo "FAILED: $stream gives nodes '$nodes', nps '$nps'" >&2
        tail -5 "$out/$stream" >&2
        status=1
    fi
done
exit $status
