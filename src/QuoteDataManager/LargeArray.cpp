// Large zeroed arrays on 2 MiB boundaries (LargeArray.h).
#include "LargeArray.h"

#include <cstdint>
#include <cstdlib>

#include <sys/mman.h>

namespace {

constexpr size_t kHugePage = size_t{2} << 20;

size_t RoundUp(size_t n) { return (n + kHugePage - 1) & ~(kHugePage - 1); }

// Below one huge page an array takes plain heap memory: a huge page would
// hold more memory than the array needs.
bool Mapped(size_t nBytes) { return nBytes >= kHugePage; }

}  // namespace

void* AllocLargeArray(size_t nBytes)
{
    if (nBytes == 0 || nBytes > SIZE_MAX / 2 - kHugePage)
        return nullptr;
    if (!Mapped(nBytes))
        return std::calloc(1, nBytes);
    const size_t nSize = RoundUp(nBytes);
    // Map one huge page more and give back the ends outside the aligned span.
    const size_t nMapped = nSize + kHugePage;
    void* p = mmap(nullptr, nMapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
    const uintptr_t nBase = reinterpret_cast<uintptr_t>(p);
    const uintptr_t nAligned = (nBase + kHugePage - 1) & ~(kHugePage - 1);
    if (nAligned > nBase)
        munmap(p, nAligned - nBase);
    const uintptr_t nEnd = nAligned + nSize;
    if (nBase + nMapped > nEnd)
        munmap(reinterpret_cast<void*>(nEnd), nBase + nMapped - nEnd);
    void* pArray = reinterpret_cast<void*>(nAligned);
    madvise(pArray, nSize, MADV_HUGEPAGE);  // advice only: plain pages serve as well
    return pArray;
}

void FreeLargeArray(void* p, size_t nBytes)
{
    if (p == nullptr || nBytes == 0)
        return;
    if (Mapped(nBytes))
        munmap(p, RoundUp(nBytes));
    else
        std::free(p);
}
