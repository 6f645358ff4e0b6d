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
gnuplot <<GNUPLOT
set terminal pngcairo size 900,600
set output "$out/calibration.png"
set title "Win/draw/loss model on held-out games: predicted (lines) and observed (points)"
set xlabel "displayed score, side to move (cp; outer points: beyond +-425)"
set ylabel "share of positions"
set yrange [0:1]
set key center right
set grid
plot "$out/calibration.dat" using 1:3 with lines lw 2 lc rgb "#1a7f37" title "win, model", \
     "" using 1:6 with points pt 7 lc rgb "#1a7f37" title "win, games", \
     "" using 1:4 with lines lw 2 lc rgb "#777777" title "draw, model", \
     "" using 1:7 with points pt 7 lc rgb "#777777" title "draw, games", \
     "" using 1:5 with lines lw 2 lc rgb "#cf222e" title "loss, model", \
     "" using 1:8 with points pt 7 lc rgb "#cf222e" title "loss, games"
GNUPLOT
echo "wrote $out/calibration.png"
