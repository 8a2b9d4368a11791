/*
 * Keeps a process-wide map from a module's base address to the version resource and string table
 * it announced. Announcing and withdrawing find the module from an address inside it, while the
 * lookups take the HMODULE itself; one mutex guards them all.
 */
#include <map>
#include <mutex>

#include "platform/Module.h"
#include "platform/StringTable.h"

namespace mav::platform {

namespace {

// Holds bare pointers, not copies, so the announced data must outlive the entry.
struct Announced {
  const MAV_VERSION_RESOURCE* version;
  const MAV_STRING_TABLE* strings;
};

struct AnnouncedTable {
  std::mutex guard;
  std::map<HMODULE, Announced> modules;
};

// Never destroyed: libraries withdraw from their static destructors, in any order.
AnnouncedTable& Table() {
  static auto* table = new AnnouncedTable;
  return *table;
}

}  // namespace

void AnnounceModuleResources(const void* addressInModule, const MAV_VERSION_RESOURCE* version,
                             const MAV_STRING_TABLE* strings) {
  HMODULE module = ModuleFromAddress(addressInModule);
  if (!module) return;
  std::lock_guard<std::mutex> hold(Table().guard);
  // Announcing again for the same module replaces both pointers, even with null ones.
  Table().modules[module] = {version, strings};
}

void WithdrawModuleResources(const void* addressInModule) {
  HMODULE module = ModuleFromAddress(addressInModule);
  std::lock_guard<std::mutex> hold(Table().guard);
  Table().modules.erase(module);
}

const MAV_VERSION_RESOURCE* AnnouncedVersionResource(HMODULE module) {
  if (!module) return nullptr;  // the executable exports its resources
  std::lock_guard<std::mutex> hold(Table().guard);
  auto found = Table().modules.find(module);
  // The lock covers the lookup alone; the caller uses the pointer after it is released.
  return found == Table().modules.end() ? nullptr : found->second.version;
}

const MAV_STRING_TABLE* AnnouncedStringTable(HMODULE module) {
  if (!module) return nullptr;
  std::lock_guard<std::mutex> hold(Table().guard);
  auto found = Table().modules.find(module);
  return found == Table().modules.end() ? nullptr : found->second.strings;
}

}  // namespace mav::platform
