// bigblock.cpp - huge-page advice for large node blocks, read buffers.

#include "base/bigblock.h"

#include <sys/mman.h>

#include <cstdint>

namespace tamrin {

namespace {

constexpr std::uintptr_t HUGE_PAGE = std::uintptr_t{2} << 20;
// Blocks below this size are left alone: too few whole huge pages in them.
constexpr std::size_t MIN_ADVISED_BYTES = std::size_t{8} << 20;

}  // namespace

void AdviseHugePages(void *p, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
    if (p == nullptr || bytes < MIN_ADVISED_BYTES) return;
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t first = (start + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    const std::uintptr_t last = (start + bytes) & ~(HUGE_PAGE - 1);
    if (last > first)
        (void)madvise(reinterpret_cast<void *>(first), last - first, MADV_HUGEPAGE);  // advice only
#else
    (void)p;
    (void)bytes;
#endif
}

ReadBuffer::ReadBuffer(std::size_t bytes) {
    constexpr std::size_t PAGE = 4096;
    const std::size_t total = (bytes + START + PAGE - 1) / PAGE * PAGE;
    block_.reset(static_cast<char *>(std::aligned_alloc(PAGE, total)));
}

}  // namespace tamrin
