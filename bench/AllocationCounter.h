// AllocationCounter: counts every call of the global operator new in the
// benchmark binary, so that a benchmark can report how many heap allocations
// one call of a handler makes. The replaced operators live in
// AllocationCounter.cpp and forward to malloc and free.
#pragma once

#include <cstdint>

// Heap allocations made by this process since it started.
std::uint64_t AllocationCount();
