#pragma once

#include <cstddef>

namespace vexmir {

// Zeroed memory for a table the search reads at random: aligned to 2 MiB and advised onto
// transparent huge pages, where the kernel offers them, so that each 2 MiB of it costs one TLB entry
// instead of 512. The length is rounded up to whole huge pages. Freed with std::free; null when
// memory runs out.
void* huge_page_alloc(std::size_t bytes);

} // namespace vexmir
