/*
 * Keeps a mutex-guarded map from object pointer to announcement number, and every operation on it
 * takes the same lock. Names questions the objects while holding it, so a withdrawal cannot return
 * before the report is done with the object.
 */
#include "components/tracker/LiveObjectTable.h"

#include <algorithm>
#include <utility>

#include "platform/WideString.h"

namespace mav::tracker {

LiveObjectTable& LiveObjectTable::Instance() {
  // A union with an empty destructor does not destroy its member, while the local static below is
  // still constructed once, thread-safely, on first use.
  union Storage {
    Storage() : table() {}
    ~Storage() {}
    LiveObjectTable table;
  };
  static Storage storage;
  return storage.table;
}

bool LiveObjectTable::Add(IMavSrvObjInfo* info) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // A refused duplicate uses up a number, which leaves a gap but keeps the order; the first
  // announcement's number stands.
  return m_objects.emplace(info, ++m_announced).second;
}

bool LiveObjectTable::Remove(IMavSrvObjInfo* info) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_objects.erase(info) == 1;
}

size_t LiveObjectTable::Count() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_objects.size();
}

std::vector<std::u16string> LiveObjectTable::Names() const {
  std::vector<std::pair<unsigned long long, std::u16string>> ordered;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    ordered.reserve(m_objects.size());
    for (const auto& [info, number] : m_objects) {
      const char* name = nullptr;
      // Runs under the lock, so GetObjName must not call back into this table: the mutex is not
      // recursive.
      if (FAILED(info->GetObjName(&name)) || !name) name = "";
      ordered.emplace_back(number, mav::platform::Utf8ToUtf16(name));
    }
  }
  std::sort(ordered.begin(), ordered.end());
  std::vector<std::u16string> names;
  names.reserve(ordered.size());
  for (auto& entry : ordered) names.push_back(std::move(entry.second));
  return names;
}

}  // namespace mav::tracker
