#pragma once

// Picks the kernel set of the build; the rest of the network code calls only simd::.
#include "nnue/simd/scalar.h"

#if defined(VEXMIR_SIMD_SCALAR)
namespace vexmir {
namespace simd = scalar;
}
#define VEXMIR_SIMD_NAME "scalar"
#elif defined(__AVX512F__) && defined(__AVX512BW__)
#include "nnue/simd/avx512.h"
namespace vexmir {
namespace simd = avx512;
}
#define VEXMIR_SIMD_NAME "avx512"
#elif defined(__AVX2__)
#include "nnue/simd/avx2.h"
namespace vexmir {
namespace simd = avx2;
}
#define VEXMIR_SIMD_NAME "avx2"
#elif defined(__SSE4_1__)
#include "nnue/simd/sse41.h"
namespace vexmir {
namespace simd = sse41;
}
#define VEXMIR_SIMD_NAME "sse41"
#elif defined(__ARM_NEON)
#include "nnue/simd/neon.h"
namespace vexmir {
namespace simd = neon;
}
#define VEXMIR_SIMD_NAME "neon"
#else
namespace vexmir {
namespace simd = scalar;
}
#define VEXMIR_SIMD_NAME "scalar"
#endif
