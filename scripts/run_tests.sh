#!/bin/bash
# Runs ctest in a build directory, then lists the tests that were skipped because a third-party file
# (tablebases, books, perft positions) was missing, each with the file, and their count as the last
# line. ctest's own output, its closing summary included, is left as it is; the exit status is ctest's.
#
#   scripts/run_tests.sh <build directory> [jobs]
set -u
build=$(cd "$1" && pwd) || exit 1
jobs=${2:-2}
log="$build/missing-test-files.log"
: >"$log"
(cd "$build" && VEXMIR_MISSING_LOG="$log" ctest --output-on-failure -j "$jobs")
rc=$?
if [ -s "$log" ]; then
    echo
    echo "Skipped for missing files (see \"Tests and the files they read\" in docs/testing.md):"
    sort -u "$log" | while read -r test path; do
        echo "    $test: $path"
    done
    echo "$(sort -u "$log" | wc -l) tests skipped for missing files."
fi
exit $rc
