/*
 * Holds the shared search limits and reads the wall clock in milliseconds.
 */
#include "board/limits.h"

#include <sys/time.h>

namespace vexmir {

SearchLimits Limits;

std::int64_t now_ms() {
    timeval tv;
    gettimeofday(&tv, nullptr);
    return std::int64_t(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

} // namespace vexmir
