#!/usr/bin/env bash
# Refits the win/draw/loss model on game files and draws its held-out calibration.
#   scripts/wdl_calibration.sh OUT_DIR FILE.vxg...
# Writes OUT_DIR/fit.txt (log-losses, the coefficients for src/control/wdl.h, the table) and
# OUT_DIR/calibration.png (needs gnuplot). Builds wdlfit in build/ when it is missing.
set -euo pipefail
if [ $# -lt 2 ]; then
    echo "usage: $0 OUT_DIR FILE.vxg..." >&2
    exit 2
fi
out=$1
shift
here=$(cd "$(dirname "$0")/.." && pwd)
fit=$here/build/wdlfit
if [ ! -x "$fit" ]; then
    cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=Release -DVEXMIR_TESTS=OFF >/dev/null
    cmake --build "$here/build" --target wdlfit -j "${JOBS:-4}"
fi
mkdir -p "$out"
"$fit" --plot "$out/calibration.dat" "$@" | tee "$out/fit.txt"
"$here/scripts/plot_docs.sh" wdl "$out/calibration.dat" "$out/calibration.png"
