#!/bin/sh
# Network evaluations per second along random games, for each kernel path: builds make_net with
# VEXMIR_SIMD=avx2, sse41 and scalar (and neon under qemu-aarch64 when the cross tools exist) and
# runs make_net --bench. Usage: scripts/nnue_bench.sh [build root] (default: build-bench)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-"$root/build-bench"}
jobs=${JOBS:-4}
for simd in avx2 sse41 scalar; do
    cmake -S "$root" -B "$out/$simd" -DCMAKE_BUILD_TYPE=Release -DVEXMIR_SIMD=$simd -DVEXMIR_TESTS=OFF >/dev/null
    cmake --build "$out/$simd" -j "$jobs" --target make_net >/dev/null
    "$out/$simd/make_net" --bench 1
done
if command -v aarch64-linux-gnu-g++ >/dev/null && command -v qemu-aarch64 >/dev/null; then
    cmake -S "$root" -B "$out/neon" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-toolchain.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DVEXMIR_SIMD=neon -DVEXMIR_TESTS=OFF >/dev/null
    cmake --build "$out/neon" -j "$jobs" --target make_net >/dev/null
    echo "(under qemu-aarch64 emulation, not comparable with native figures)"
    qemu-aarch64 "$out/neon/make_net" --bench 1
fi
