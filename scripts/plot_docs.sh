#!/usr/bin/env bash
# Draws the pictures of docs/ from small result tables, and any run's loss curve, with gnuplot.
#
#   scripts/plot_docs.sh [--run RUN_DIR]          every picture of docs/: docs/wdl-calibration.png from
#                                                 docs/figures/wdl-calibration.dat (and -60 likewise), docs/elo-by-generation.png
#                                                 from docs/figures/generations.tsv and, with --run,
#                                                 docs/loss-curve.png from RUN_DIR/loss.csv
#   scripts/plot_docs.sh wdl CALIBRATION.dat OUT.png   a table as wdlfit --plot writes it
#   scripts/plot_docs.sh elo GENERATIONS.tsv OUT.png   Elo by generation, with intervals
#   scripts/plot_docs.sh loss LOSS.csv OUT.png         a trainer run's training and validation loss
#
# Needs gnuplot with its cairo terminals (Debian: gnuplot-nox).
set -euo pipefail

usage() {
    sed -n '2,10s/^# \{0,1\}//p' "$0" >&2
    exit 2
}

need_gnuplot() {
    if ! command -v gnuplot >/dev/null; then
        echo "$0: gnuplot not found (Debian: apt-get install gnuplot-nox); no picture drawn" >&2
        exit 3
    fi
}

need_file() {
    if [ ! -r "$1" ]; then
        echo "$0: cannot read $1" >&2
        exit 1
    fi
}

# Predicted shares as lines, observed ones as points, against the displayed score.
plot_wdl() {
    need_file "$1"
    gnuplot <<GNUPLOT
set terminal pngcairo size 900,600 font ",11"
set output "$2"
set title "Win/draw/loss model on held-out games: predicted (lines) and observed (points)"
set xlabel "displayed score, side to move (cp; outer points: beyond +-425)"
set ylabel "share of positions"
set yrange [0:1]
set key center right
set grid
plot "$1" using 1:3 with lines lw 2 lc rgb "#1a7f37" title "win, model", \
     "" using 1:6 with points pt 7 lc rgb "#1a7f37" title "win, games", \
     "" using 1:4 with lines lw 2 lc rgb "#777777" title "draw, model", \
     "" using 1:7 with points pt 7 lc rgb "#777777" title "draw, games", \
     "" using 1:5 with lines lw 2 lc rgb "#cf222e" title "loss, model", \
     "" using 1:8 with points pt 7 lc rgb "#cf222e" title "loss, games"
GNUPLOT
}

# Columns: generation, network, then Elo and the +/- of its 95% interval for Hybrid and Pure against
# Classical and for the network against the one before; "-" where a generation has no result.
plot_elo() {
    need_file "$1"
    gnuplot <<GNUPLOT
set terminal pngcairo size 900,600 font ",11"
set output "$2"
set datafile separator "\t"
set datafile missing "-"
set title "Elo by generation at 5+0.05, one thread each, with 95% intervals"
set xlabel "generation"
set ylabel "Elo"
set autoscale fix
set offsets 0.5, 0.5, 15, 15
set xtics 1
set grid
set xzeroaxis lt -1
set key bottom right
plot "$1" using (\$1-0.12):3:4 with yerrorlines lw 2 pt 7 lc rgb "#0969da" title "Hybrid against Classical", \
     "" using 1:5:6 with yerrorlines lw 2 pt 5 lc rgb "#8250df" title "Pure against Classical", \
     "" using (\$1+0.12):7:8 with yerrorlines lw 2 pt 9 lc rgb "#bf8700" title "against the previous network (2: at 10,000 nodes)"
GNUPLOT
}

# loss.csv: positions,train_loss,val_loss,lr, one line per validation pass.
plot_loss() {
    need_file "$1"
    gnuplot <<GNUPLOT
set terminal pngcairo size 900,540 font ",11"
set output "$2"
set datafile separator ","
set title "Run $(basename "$(dirname "$1")"): loss against positions seen"
set xlabel "positions seen (millions)"
set ylabel "loss (win-probability MSE)"
set logscale y
set autoscale yfix
set ytics (0.005, 0.007, 0.01, 0.015, 0.02, 0.03, 0.05, 0.07, 0.1, 0.15, 0.2, 0.3, 0.5)
set grid
plot "$1" skip 1 using (\$1/1e6):2 with lines lw 2 lc rgb "#0969da" title "training", \
     "" skip 1 using (\$1/1e6):3 with lines lw 2 lc rgb "#cf222e" title "validation"
GNUPLOT
}

case "${1:-}" in
wdl | elo | loss)
    [ $# -eq 3 ] || usage
    need_gnuplot
    "plot_$1" "$2" "$3"
    echo "wrote $3"
    ;;
"" | --run)
    run=
    if [ "${1:-}" = --run ]; then
        [ $# -eq 2 ] || usage
        run=$2
    fi
    need_gnuplot
    docs=$(cd "$(dirname "$0")/.." && pwd)/docs
    plot_wdl "$docs/figures/wdl-calibration.dat" "$docs/wdl-calibration.png"
    plot_wdl "$docs/figures/wdl-calibration-60.dat" "$docs/wdl-calibration-60.png"
    plot_elo "$docs/figures/generations.tsv" "$docs/elo-by-generation.png"
    echo "wrote $docs/wdl-calibration.png, $docs/wdl-calibration-60.png and $docs/elo-by-generation.png"
    if [ -n "$run" ]; then
        plot_loss "$run/loss.csv" "$docs/loss-curve.png"
        echo "wrote $docs/loss-curve.png from $run/loss.csv"
    fi
    ;;
*) usage ;;
esac
