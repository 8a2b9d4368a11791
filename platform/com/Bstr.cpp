#include "platform/Bstr.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/SystemCalls.h"
#include "platform/WideString.h"

namespace {

// The byte count sits in the four bytes before the text; the text is followed by one NUL unit.
constexpr size_t kPrefix = sizeof(uint32_t);
constexpr size_t kTerminator = sizeof(OLECHAR);
constexpr size_t kMaxBytes = std::numeric_limits<uint32_t>::max() - kPrefix - kTerminator;

char* BlockOf(BSTR text) { return reinterpret_cast<char*>(text) - kPrefix; }

uint32_t ByteCountOf(BSTR text) {
  uint32_t bytes;
  std::memcpy(&bytes, BlockOf(text), sizeof bytes);
  return bytes;
}

// A new string of the given byte count, filled from bytes (or zeroed), or null.
BSTR Allocate(const void* bytes, size_t count) {
  if (count > kMaxBytes) return nullptr;
  char* block = static_cast<char*>(mav::platform::Sys().allocate(kPrefix + count + kTerminator));
  if (!block) return nullptr;
  uint32_t prefix = static_cast<uint32_t>(count);
  std::memcpy(block, &prefix, sizeof prefix);
  if (bytes)
    std::memcpy(block + kPrefix, bytes, count);
  else
    std::memset(block + kPrefix, 0, count);
  std::memset(block + kPrefix + count, 0, kTerminator);
  return reinterpret_cast<BSTR>(block + kPrefix);
}

}  // namespace

BSTR SysAllocString(const OLECHAR* text) {
  if (!text) return nullptr;
  return Allocate(text, mav::platform::WideLength(text) * sizeof(OLECHAR));
}

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
  return Allocate(text, static_cast<size_t>(length) * sizeof(OLECHAR));
}

BSTR SysAllocStringByteLen(const char* bytes, UINT length) { return Allocate(bytes, length); }

void SysFreeString(BSTR text) {
  if (text) std::free(BlockOf(text));
}

UINT SysStringLen(BSTR text) { return text ? ByteCountOf(text) / sizeof(OLECHAR) : 0; }

UINT SysStringByteLen(BSTR text) { return text ? ByteCountOf(text) : 0; }

BOOL SysReAllocStringLen(BSTR* target, const OLECHAR* text, UINT length) {
  if (!target) return FALSE;
  // A fresh block first: the text may lie inside the old one.
  BSTR copy = SysAllocStringLen(text, length);
  if (!copy) return FALSE;
  SysFreeString(*target);
  *target = copy;
  return TRUE;
}

BOOL SysReAllocString(BSTR* target, const OLECHAR* text) {
  size_t length = mav::platform::WideLength(text);
  if (length > std::numeric_limits<UINT>::max()) return FALSE;
  return SysReAllocStringLen(target, text, static_cast<UINT>(length));
}
