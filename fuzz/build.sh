#!/bin/sh
# Builds the libFuzzer target through CMake (clang, address and undefined-behaviour checks):
#   fuzz/build.sh && ./build-fuzz/fuzz_uci -max_total_time=600 fuzz/corpus
# OUT names the build directory, JOBS the parallel compile jobs.
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
out=${OUT:-$root/build-fuzz}
cmake -S "$root" -B "$out" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXMIR_FUZZ=ON \
    -DVEXMIR_TESTS=OFF >/dev/null
cmake --build "$out" -j "${JOBS:-4}" --target fuzz_uci
echo "$out/fuzz_uci"
