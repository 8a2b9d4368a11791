#include <cstdlib>
#include <cstring>

#include "platform/MessageFormat.h"
#include "platform/SystemCalls.h"

// Through the allocation seam, so that a test can fail it like task memory.
HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) {
  if (flags & ~static_cast<UINT>(LMEM_ZEROINIT)) {  // movable blocks are not kept here
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  void* block = mav::platform::Sys().allocate(bytes ? bytes : 1);
  if (!block) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (flags & LMEM_ZEROINIT) std::memset(block, 0, bytes);
  return block;
}

HLOCAL LocalFree(HLOCAL memory) {
  std::free(memory);
  return nullptr;
}
