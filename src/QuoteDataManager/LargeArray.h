// Zeroed memory for the large arrays of a market that the real-time path
// reaches at random (one record of thousands per block): mapped on 2 MiB
// boundaries and offered to the kernel for transparent huge pages, so that a
// reply's blocks do not each miss the address translation cache. Where huge
// pages are not offered the memory is plain anonymous pages. An array smaller
// than a huge page takes plain heap memory (a huge page would hold more than
// it needs).
#pragma once

#include <cstddef>

// nBytes of zeroed memory (from 2 MiB on: aligned to 2 MiB); null when there
// is no memory or nBytes is 0.
void* AllocLargeArray(size_t nBytes);
// Frees what AllocLargeArray gave for the same nBytes (null: nothing).
void FreeLargeArray(void* p, size_t nBytes);
