#include "platform/EnumString.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "platform/TaskMemory.h"
#include "platform/UnknownImpl.h"

namespace mav::platform {

namespace {

using Items = std::vector<std::u16string>;

class StringEnumerator final : public UnknownImpl<IEnumString> {
 public:
  StringEnumerator(std::shared_ptr<const Items> items, size_t position)
      : m_items(std::move(items)), m_position(position) {}

  // A new enumerator holding the caller's reference; null when out of memory.
  static IEnumString* Create(std::shared_ptr<const Items> items, size_t position) {
    auto* created = new (std::nothrow) StringEnumerator(std::move(items), position);
    if (created) created->AddRef();
    return created;
  }

  HRESULT STDMETHODCALLTYPE Next(ULONG count, LPOLESTR* elements, ULONG* fetched) override {
    if (fetched) *fetched = 0;
    if (count == 0) return S_OK;
    if (!elements) return E_POINTER;
    // Without fetched the caller could not learn how many strings a short read delivered; for a
    // single one the return value tells.
    if (!fetched && count != 1) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(m_lock);
    const Items& items = *m_items;
    ULONG taken = 0;
    while (taken < count && m_position + taken < items.size()) {
      elements[taken] = CopyOut(items[m_position + taken]);
      if (!elements[taken]) {
        // All or nothing: the receiver never owns part of a failed call.
        for (ULONG i = 0; i < taken; ++i) {
          CoTaskMemFree(elements[i]);
          elements[i] = nullptr;
        }
        return E_OUTOFMEMORY;
      }
      ++taken;
    }
    // The position moves only once all copies exist, so a call that ran out of memory can be
    // repeated from the same string. With 3 items, position 2 and count 2, one string is
    // delivered, the position becomes 3 and the result is S_FALSE.
    m_position += taken;
    if (fetched) *fetched = taken;
    return taken == count ? S_OK : S_FALSE;
  }

  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
    std::lock_guard<std::mutex> lock(m_lock);
    size_t left = m_items->size() - m_position;
    // Comparing with what is left avoids a sum that could overflow. With 5 items at position 3,
    // Skip(3) finds 2 left, stops at 5 and returns S_FALSE.
    if (count > left) {
      m_position = m_items->size();
      return S_FALSE;
    }
    m_position += count;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE Reset() override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_position = 0;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE Clone(IEnumString** clone) override {
    if (!clone) return E_POINTER;
    size_t position;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      position = m_position;
    }
    *clone = Create(m_items, position);
    return *clone ? S_OK : E_OUTOFMEMORY;
  }

 private:
  ~StringEnumerator() override = default;

  static LPOLESTR CopyOut(const std::u16string& text) {
    // One more unit for the NUL that c_str supplies; the receiver frees the copy with
    // CoTaskMemFree.
    size_t bytes = (text.size() + 1) * sizeof(OLECHAR);
    auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
    if (copy) std::memcpy(copy, text.c_str(), bytes);
    return copy;
  }

  const std::shared_ptr<const Items> m_items;  // shared with clones; never changed
  std::mutex m_lock;
  size_t m_position;
};

}  // namespace

HRESULT CreateEnumString(std::vector<std::u16string> items, IEnumString** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  std::shared_ptr<const Items> shared;
  try {
    shared = std::make_shared<const Items>(std::move(items));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  *out = StringEnumerator::Create(std::move(shared), 0);
  return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace mav::platform
