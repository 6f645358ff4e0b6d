#!/bin/sh
# Builds the libFuzzer targets through CMake (clang, address and undefined-behaviour checks):
#   fuzz/build.sh && fuzz/run_all.sh 600
# OUT names the build directory, JOBS the parallel compile jobs; arguments name targets to build
# (fuzz_nnue ...), by default all of them and the seed writer.
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
out=${OUT:-$root/build-fuzz}
cmake -S "$root" -B "$out" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXMIR_FUZZ=ON \
    -DVEXMIR_TESTS=OFF >/dev/null
if [ $# -eq 0 ]; then
    set -- fuzz fuzz_seeds
fi
for t in "$@"; do
    cmake --build "$out" -j "${JOBS:-4}" --target "$t"
done
echo "$out"
