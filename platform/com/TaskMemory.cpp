#include "platform/TaskMemory.h"

#include <cstdlib>

#include "platform/SystemCalls.h"

// A zero-byte request still gives a distinct block, as callers compare it with null.
void* CoTaskMemAlloc(SIZE_T size) { return mav::platform::Sys().allocate(size ? size : 1); }

void* CoTaskMemRealloc(void* block, SIZE_T size) {
  if (!block) return CoTaskMemAlloc(size);
  if (size == 0) {
    std::free(block);
    return nullptr;
  }
  return mav::platform::Sys().reallocate(block, size);
}

void CoTaskMemFree(void* block) { std::free(block); }
