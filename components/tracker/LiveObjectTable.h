// The objects announced and not yet withdrawn, shared by every tracker object of the library,
// so that a host asking its own tracker sees what the module's objects announced to theirs.
// The pointers carry no reference: an object is read only between its announcement and the
// return of its withdrawal, both of which wait for a report that is being made.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tracker/ServerObjectInterfaces.h"

namespace mav::tracker {

class LiveObjectTable {
 public:
  // The table of this library. It is never destroyed: objects may still withdraw while the
  // process's exit handlers and static destructors run.
  static LiveObjectTable& Instance();

  // False when the object is there already (Add) or not there (Remove).
  bool Add(IMavSrvObjInfo* info);
  bool Remove(IMavSrvObjInfo* info);
  size_t Count() const;
  // The objects' class names, in the order they were announced.
  std::vector<std::u16string> Names() const;

 private:
  LiveObjectTable() = default;
  ~LiveObjectTable() = default;

  mutable std::mutex m_mutex;
  // Node-based: an empty table holds no memory, whatever it held before.
  std::map<IMavSrvObjInfo*, unsigned long long> m_objects;  // object -> announcement number
  unsigned long long m_announced = 0;
};

}  // namespace mav::tracker
