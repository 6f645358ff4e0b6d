#!/bin/sh
# Builds the libFuzzer target with address and undefined-behaviour checks:
#   fuzz/build.sh && ./build-fuzz/fuzz_uci -max_total_time=600 fuzz/corpus
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
out=${OUT:-$root/build-fuzz}
mkdir -p "$out"
sources=$(find "$root/src" -name '*.cpp' ! -path "$root/src/main.cpp")
clang++ -std=c++20 -O1 -g -fno-exceptions -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$root/src" "$root/fuzz/fuzz_uci.cpp" $sources -lpthread -lm -o "$out/fuzz_uci"
echo "$out/fuzz_uci"
