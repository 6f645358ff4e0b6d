#!/bin/bash
# One generation of the network, start to finish: self-play data, training, export, a check of the
# exported file against the trainer, a loss plot and a match against the current default. Every step
# can be rerun: data generation and training resume where they stopped, finished steps are skipped.
#
#   scripts/train_network.sh [options]
#
#   --work DIR         where data, runs and matches go (default: ../vexmir-train beside the checkout)
#   --gen NAME         name of this generation (default gen1)
#   --positions N      self-play positions to generate for this generation (default 20000000)
#   --nodes N          node limit per self-play move (default 1250: at the same
#                      compute it gave more strength than 2,500, 5,000 or 10,000)
#   --threads N        cores to use (default: all)
#   --eval MODE        evaluation of the self-play games: Classical, Hybrid or Pure (default Classical)
#   --net FILE         network for a Hybrid or Pure self-play (default: none)
#   --data DIR         more game files to train on (repeatable); ../shared/data (its PGN games and its
#                      .vxg.xz game files) is converted and used when present, and so are the games
#                      of earlier generations' matches (converted into DIR/data/matches after each match)
#   --epochs N, --epoch-size N, --lambda X, --lr X   training settings (defaults 120, 10000000, 1.0,
#                      0.001; on 134 M positions 120 epochs beat 60 by an SPRT); the trainer also
#                      mirrors positions, penalises active transformer outputs (0.01: on a large
#                      corpus 0.05 keeps too few of them active and measured weaker at the clock) and
#                      trains the king-specific rows at half the rate with a pull towards the shared
#                      factor (--real-lr 0.5 --real-decay 5): the best measured so far
#   --lambda-end X     the score's weight at the end of training, reached linearly (default 0.9:
#                      best of 0.7-1.0 on played-out self-play; 0.8 and 0.7 measured weaker)
#   --lr-end X         the learning rate at the end of its cosine, as a share of --lr (default 0.005:
#                      ending ten times lower than 0.05 measured 15 Elo stronger at the same loss)
#   --games N          games of the final match (default 1000; 0 skips it)
#   --tc TC            time control of the match (default 5+0.05)
#   --sprt "elo0=X elo1=Y"  make the final match an SPRT (at most --games games) instead of a fixed number
#   --install          copy the network into src/nnue/net/ when it wins the match: the SPRT accepts H1,
#                      or, without --sprt, the lower 95% bound is above 0
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
shared="$(cd "$repo/.." && pwd)/shared"
work="$(cd "$repo/.." && pwd)/vexmir-train"
gen=gen1
positions=20000000
nodes=1250
threads="$(nproc)"
evalMode=Classical
net=""
extraData=()
epochs=120
epochSize=10000000
lambda=1.0
lr=0.001
lambdaEnd=0.9
lrEnd=0.005
games=1000
tc=5+0.05
sprt=""
install=0

while [ $# -gt 0 ]; do
    case "$1" in
        --work) work="$2"; shift 2 ;;
        --gen) gen="$2"; shift 2 ;;
        --positions) positions="$2"; shift 2 ;;
        --nodes) nodes="$2"; shift 2 ;;
        --threads) threads="$2"; shift 2 ;;
        --eval) evalMode="$2"; shift 2 ;;
        --net) net="$2"; shift 2 ;;
        --data) extraData+=("$2"); shift 2 ;;
        --epochs) epochs="$2"; shift 2 ;;
        --epoch-size) epochSize="$2"; shift 2 ;;
        --lambda) lambda="$2"; shift 2 ;;
        --lr) lr="$2"; shift 2 ;;
        --lambda-end) lambdaEnd="$2"; shift 2 ;;
        --lr-end) lrEnd="$2"; shift 2 ;;
        --games) games="$2"; shift 2 ;;
        --tc) tc="$2"; shift 2 ;;
        --sprt) sprt="$2"; shift 2 ;;
        --install) install=1; shift ;;
        *) echo "unknown option $1 (see the head of $0)" >&2; exit 2 ;;
    esac
done

say() { printf '\n== %s\n' "$*" >&2; }

say "building"
cmake -S "$repo" -B "$repo/build-train" -DCMAKE_BUILD_TYPE=Release -DVEXMIR_TESTS=OFF >/dev/null
cmake --build "$repo/build-train" -j "$threads" --target vexmir datagen trainer netcheck pgn2games gamedump >/dev/null
bin="$repo/build-train"
mkdir -p "$work/data" "$work/runs" "$work/matches"

dataDirs=()
if [ -d "$shared/data" ]; then
    say "converting the self-play games of $shared/data"
    mkdir -p "$work/data/shared"
    for f in "$shared"/data/*.pgn.xz; do
        out="$work/data/shared/$(basename "$f" .pgn.xz).vxg"
        # A conversion that did not finish leaves no .done mark and is redone from scratch.
        if [ ! -f "$out.done" ]; then
            rm -f "$out"
            xz -dc "$f" | "$bin/pgn2games" "$out"
            touch "$out.done"
        fi
    done
    # Game files of our own datagen are shipped compressed; they only need unpacking.
    for f in "$shared"/data/*.vxg.xz; do
        [ -e "$f" ] || continue
        out="$work/data/shared/$(basename "$f" .xz)"
        if [ ! -f "$out.done" ]; then
            xz -dc "$f" > "$out"
            touch "$out.done"
        fi
    done
    dataDirs+=("$work/data/shared")
fi

say "self-play: $positions positions for $gen ($evalMode, $nodes nodes per move)"
# Draws are played out: at equal compute the networks trained on played-out games were a little
# stronger in every screen. Wins end once the score has stayed beyond the trainer's cap (3000 cp) for
# four plies: the rest of such a game is positions the trainer leaves out.
datagenArgs=(--out "$work/data/$gen" --threads "$threads" --positions "$positions" --nodes "$nodes" --eval "$evalMode"
             --win-cp 3000 --win-plies 4 --draw-plies 0)
[ -n "$net" ] && datagenArgs+=(--net "$net")
[ -f "$shared/openings/balanced-8ply.epd" ] && datagenArgs+=(--openings "$shared/openings/balanced-8ply.epd")
[ -d "$shared/tablebases" ] && datagenArgs+=(--tb "$shared/tablebases")
"$bin/datagen" "${datagenArgs[@]}"
dataDirs+=("$work/data/$gen")
# Earlier generations' games are trained on too.
for d in "$work"/data/gen*; do
    [ "$d" != "$work/data/$gen" ] && [ -d "$d" ] && dataDirs+=("$d")
done
# The games of earlier matches (converted below) carry deeper search scores.
[ -d "$work/data/matches" ] && dataDirs+=("$work/data/matches")
dataDirs+=("${extraData[@]}")

run="$work/runs/$gen"
say "training into $run"
"$bin/trainer" --out "$run" --threads "$threads" --epochs "$epochs" --epoch-size "$epochSize" \
    --lambda "$lambda" ${lambdaEnd:+--lambda-end "$lambdaEnd"} --lr "$lr" --lr-end "$lrEnd" --mirror --sparsity 0.01 --real-lr 0.5 --real-decay 5 --resume "${dataDirs[@]}"
final="$(ls "$run"/net-*.nnue | sort | tail -1)"
cp "$final" "$run/final.nnue"

say "checking the exported network against the trainer"
"$bin/netcheck" "$run/checkpoint.bin" --limit 20000 "${dataDirs[@]}" | tee "$run/netcheck.txt"

if command -v gnuplot >/dev/null; then
    "$repo/scripts/plot_docs.sh" loss "$run/loss.csv" "$run/loss.png" >/dev/null
    echo "loss curve: $run/loss.png" >&2
else
    echo "gnuplot not found (Debian: gnuplot-nox): no loss plot" >&2
fi

if [ "$games" -gt 0 ] && [ -x "$shared/tools/match/match" ]; then
    result="$work/matches/$gen-hybrid-vs-default.txt"
    if [ ! -s "$result" ]; then
        say "match: Hybrid with the new network against the current default, $games games at $tc"
        "$shared/tools/match/match" \
            --engine cmd="$bin/vexmir" name=new "option.EvalFile=$run/final.nnue" "option.Use NNUE=Hybrid" \
            --engine cmd="$bin/vexmir" name=default \
            --each option.Hash=64 option.Threads=1 \
            --tc "$tc" --games "$games" ${sprt:+--sprt $sprt} --concurrency "$threads" \
            --openings "$shared/openings/balanced-8ply.epd" --seed 1 \
            --pgn "$work/matches/$gen.pgn" > "$result.tmp" 2>"$work/matches/$gen.log"
        mv "$result.tmp" "$result"
    fi
    # The match's games become training data for the next generation. A step of its own, so that a
    # rerun after a stop during the conversion converts them again instead of keeping half of them.
    converted="$work/data/matches/$gen.vxg"
    if [ ! -s "$converted" ] && [ -s "$work/matches/$gen.pgn" ]; then
        mkdir -p "$work/data/matches"
        rm -f "$converted.part"
        "$bin/pgn2games" "$converted.part" < "$work/matches/$gen.pgn"
        mv "$converted.part" "$converted"
    fi
    cat "$result"
    if [ "$install" = 1 ]; then
        # The report's line "Elo: X +/- Y, 95% CI [LOW, HIGH] ...": without an SPRT keep the network
        # only if LOW > 0; with one, only if it accepted H1.
        lower="$(sed -n 's/^Elo:.*95% CI \[\([-+0-9.inf]*\),.*/\1/p' "$result" | head -1)"
        if [ -n "$sprt" ]; then
            won=0; grep -q 'H1 accepted' "$result" && won=1
        else
            won=0; awk -v l="${lower:-0}" 'BEGIN { exit !(l > 0) }' && won=1
        fi
        if [ "$won" = 1 ]; then
            rm -f "$repo"/src/nnue/net/*.nnue
            # The build names the bundled file after its hash anyway; naming the file so keeps the
            # history readable.
            name="nn-$(sha256sum "$run/final.nnue" | cut -c1-12).nnue"
            cp "$run/final.nnue" "$repo/src/nnue/net/$name"
            echo "installed $repo/src/nnue/net/$name (lower bound $lower Elo); commit it to ship it" >&2
        else
            echo "not installed: ${sprt:+the SPRT did not accept H1, }the lower 95% bound is $lower Elo" >&2
        fi
    fi
fi
