// The COM task allocator: blocks that cross an interface and are freed by the receiver.
#pragma once

#include "platform/WinTypes.h"

// Null on failure (or when the allocation seam refuses). A zero size still gives a block.
extern "C" void* CoTaskMemAlloc(SIZE_T size);
// A null block allocates; a zero size frees the block and gives null. On failure null, with the
// block left as it was.
extern "C" void* CoTaskMemRealloc(void* block, SIZE_T size);
// CoTaskMemFree(nullptr) is harmless.
extern "C" void CoTaskMemFree(void* block);
