#!/bin/sh
# Builds the network tests for 64-bit ARM (NEON kernels) and runs them under qemu-aarch64.
# GoogleTest is cross-built once from Debian's sources (/usr/src/googletest).
# Usage: scripts/nnue_neon_test.sh [build directory]   (default: build-neon)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build-neon"}
jobs=${JOBS:-4}
for tool in aarch64-linux-gnu-g++ qemu-aarch64; do
    command -v "$tool" >/dev/null || { echo "nnue_neon_test: $tool is not installed" >&2; exit 1; }
done
gtest="$build/gtest"
if [ ! -f "$gtest/install/lib/cmake/GTest/GTestConfig.cmake" ]; then
    cmake -S /usr/src/googletest -B "$gtest/build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-toolchain.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX="$gtest/install" >/dev/null
    cmake --build "$gtest/build" -j "$jobs" >/dev/null
    cmake --install "$gtest/build" >/dev/null
fi
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-toolchain.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXMIR_SIMD=neon -DGTest_DIR="$gtest/install/lib/cmake/GTest" >/dev/null
cmake --build "$build" -j "$jobs" --target nnue_tests
ctest --test-dir "$build" -R '^(Accumulator|NetworkFile|SimdKernels)' --output-on-failure -j "$jobs"
