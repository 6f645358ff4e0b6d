/*
 * Rounds a request up to whole 2 MiB pages, advises huge pages, then zeroes it.
 */
#include "board/huge_pages.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

namespace vexmir {

void* huge_page_alloc(std::size_t bytes) {
    constexpr std::size_t HUGE_PAGE = 2 * 1024 * 1024;
    const std::size_t length = (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
    void* p = std::aligned_alloc(HUGE_PAGE, length);
    if (!p)
        return nullptr;
#if defined(MADV_HUGEPAGE)
    // Given before memset first touches the pages, when the kernel backs them.
    madvise(p, length, MADV_HUGEPAGE);
#endif
    std::memset(p, 0, bytes);
    return p;
}

} // namespace vexmir
