#!/bin/bash
# Installs a configured build into a scratch DESTDIR and checks that exactly one file arrives, the
# engine under <prefix>/bin, and that it runs on its own (the network, if any, is inside it).
#
#   tests/packaging/install.sh <build directory> [prefix]
set -euo pipefail
build=$1
prefix=${2:-/usr/local}
dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT
DESTDIR="$dest" cmake --install "$build" --prefix "$prefix" >/dev/null
files=$(cd "$dest" && find . -type f -o -type l | sort)
if [ "$files" != ".$prefix/bin/vexmir" ]; then
    echo "FAILED: installed files are:" >&2
    echo "$files" >&2
    exit 1
fi
bin="$dest$prefix/bin/vexmir"
[ -x "$bin" ] || { echo "FAILED: $bin is not executable" >&2; exit 1; }
# Run from elsewhere, so that nothing beside the build tree is found by accident.
cd "$dest"
out=$("$bin" "perft 3" 2>&1)
grep -q '^Nodes searched  : 8902$' <<<"$out" || { echo "FAILED: installed engine says:" >&2; echo "$out" >&2; exit 1; }
echo "installed $bin; perft 3 gives 8902"
