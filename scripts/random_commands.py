#!/usr/bin/env python3
"""Feeds random UCI command streams to an engine binary (best built with -DVEXMIR_SANITIZE=ON) and
fails on a crash, a hang, a non-zero exit status or a sanitizer report.

    scripts/random_commands.py build-asan/vexmir [seconds] [seed] [skipped,command,words]

Lines whose first word is in the skipped list are left out (for example bench, to look at the rest
while a known fault there is open).
"""
import random
import subprocess
import sys
import time

FENS = [
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
    "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
    "bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9",
    "7k/6Q1/6K1/8/8/8/8/8 b - - 0 1",
    "8/8/8/8/8/8/8/8 w - - 0 1",
    "4k3/8/8/8/8/8/8/4K2P w - - 0 1",
]
MOVES = ["e2e4", "e7e5", "g1f3", "b8c6", "e1g1", "e1h1", "a7a8q", "e7e8Q", "0000", "zz", "e2e9", "h1h8"]
WORDS = ["go", "position", "setoption", "d", "isready", "ucinewgame", "stop", "ponderhit", "uci",
         "perft", "bench", "compiler", "eval", "depth", "nodes", "movetime", "wtime", "btime", "winc",
         "binc", "movestogo", "infinite", "ponder", "searchmoves", "mate", "perft", "name", "value",
         "moves", "fen", "startpos", "-1", "0", "1", "99999999999999999999", "x"]
OPTIONS = ["Hash value 1", "Hash value 4", "Threads value 2", "Threads value 1", "MultiPV value 3",
           "UCI_Chess960 value true", "UCI_Chess960 value false", "Clear Hash", "Contempt value -100",
           "Use NNUE value Classical", "Move Overhead value 0", "Ponder value true", "Nonexistent value 3",
           "Hash value -5", "Threads value abc", "QuarnixPath value /nonexistent", "BookFile value /dev/null"]


def random_line(rng):
    r = rng.random()
    if r < 0.25:
        fen = rng.choice(FENS) if rng.random() < 0.8 else "".join(rng.choice("pnbrqkPNBRQK12345678/ wb-") for _ in range(rng.randint(0, 80)))
        head = "position startpos" if rng.random() < 0.3 else "position fen " + fen
        return head + (" moves " + " ".join(rng.choice(MOVES) for _ in range(rng.randint(0, 8))) if rng.random() < 0.6 else "")
    if r < 0.45:
        limit = rng.choice(["depth %d" % rng.randint(-2, 4), "nodes %d" % rng.randint(0, 3000),
                            "movetime %d" % rng.randint(-5, 30), "wtime %d btime %d" % (rng.randint(-100, 500), rng.randint(-100, 500)),
                            "infinite", "ponder depth 2", "mate 2", "perft %d" % rng.randint(-1, 3),
                            "searchmoves " + " ".join(rng.choice(MOVES) for _ in range(3))])
        return "go " + limit
    if r < 0.55:
        return "setoption name " + rng.choice(OPTIONS)
    if r < 0.7:
        return rng.choice(["d", "isready", "ucinewgame", "stop", "ponderhit", "uci", "compiler", "eval", "perft 2", "bench 1 1 1 current depth", ""])
    if r < 0.9:
        return " ".join(rng.choice(WORDS) for _ in range(rng.randint(1, 8)))
    return "".join(chr(rng.randint(1, 255)) for _ in range(rng.randint(0, 300)))


def tame_perft(line):
    """A deep perft is a long job the user asked for, not a fault: keep perft depths small."""
    words = line.split(" ")
    for i, w in enumerate(words[:-1]):
        if w == "perft" and not (words[i + 1].lstrip("-").isdigit() and int(words[i + 1]) <= 4):
            words[i + 1] = "2"
    return " ".join(words)


def main():
    engine = sys.argv[1]
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 60
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 1)
    skipped = set(sys.argv[4].split(",")) if len(sys.argv) > 4 else set()
    end = time.time() + seconds
    runs = 0
    while time.time() < end:
        lines = [tame_perft(random_line(rng)) for _ in range(rng.randint(1, 40))]
        lines = [l for l in lines if not l.split(" ", 1)[0] in skipped] + ["stop", "quit"]
        data = ("\n".join(lines) + "\n").encode("latin-1")
        try:
            p = subprocess.run([engine], input=data, capture_output=True, timeout=60)
        except subprocess.TimeoutExpired:
            sys.stdout.write("HANG on input:\n" + data.decode("latin-1"))
            return 1
        err = p.stderr.decode("latin-1")
        if p.returncode != 0 or "Sanitizer" in err or "runtime error" in err:
            sys.stdout.write("FAIL (status %d) on input:\n%s\nstderr:\n%s\n" % (p.returncode, data.decode("latin-1"), err[-4000:]))
            return 1
        runs += 1
    print("%d command streams without a fault" % runs)
    return 0


if __name__ == "__main__":
    sys.exit(main())
