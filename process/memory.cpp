/*
 * Maps one huge page more than asked, trims the mapping to the 4096-byte pages that touch the
 * wanted range, and later unmaps by the same rounding, so release needs reserve's pointer and byte
 * count.
 */
#include <sys/mman.h>

#include <cstdint>

#include "process.h"

namespace {

constexpr uintptr_t PAGE = 4096;

uintptr_t page_floor(uintptr_t a) { return a & ~(PAGE - 1); }
uintptr_t page_ceil(uintptr_t a) { return (a + PAGE - 1) & ~(PAGE - 1); }

}  // namespace

void prefer_huge_pages(void* start, size_t bytes) { madvise(start, bytes, MADV_HUGEPAGE); }

void* reserve_huge_pages(size_t bytes, size_t lead)
{
    // One huge page more than asked, so that the boundary can be chosen; the
    // pages of the slack on either side go back at once.
    const size_t mapped = bytes + HUGE_PAGE;
    void* raw = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const auto from = reinterpret_cast<uintptr_t>(raw);
    // Rounds up: with lead 0 and from 0x201000, boundary is 0x400000 and the 0x1FF000 bytes before
    // it are unmapped.
    const uintptr_t boundary = (from + lead + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    const uintptr_t start = boundary - lead;
    if (page_floor(start) > from) munmap(raw, page_floor(start) - from);
    if (page_ceil(start + bytes) < from + mapped)
        munmap(reinterpret_cast<void*>(page_ceil(start + bytes)), from + mapped - page_ceil(start + bytes));
    // Needs lead <= bytes, or the unsigned difference wraps.
    prefer_huge_pages(reinterpret_cast<void*>(boundary), bytes - lead);
    return reinterpret_cast<void*>(start);
}

void release_pages(void* start, size_t bytes)
{
    if (start == nullptr) return;
    const auto a = reinterpret_cast<uintptr_t>(start);
    // Rounding outward matters because a nonzero lead can leave start inside a page.
    munmap(reinterpret_cast<void*>(page_floor(a)), page_ceil(a + bytes) - page_floor(a));
}
