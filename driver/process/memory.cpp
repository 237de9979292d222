#include <sys/mman.h>

#include <cstdint>

#include "process.h"

void prefer_huge_pages(void* start, size_t bytes) { madvise(start, bytes, MADV_HUGEPAGE); }

void* reserve_huge_pages(size_t bytes, size_t lead)
{
    // One huge page more than asked, so that the boundary can be chosen.
    void* raw = mmap(nullptr, bytes + HUGE_PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const uintptr_t boundary = (reinterpret_cast<uintptr_t>(raw) + lead + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    prefer_huge_pages(reinterpret_cast<void*>(boundary), bytes - lead);
    return reinterpret_cast<void*>(boundary - lead);
}
