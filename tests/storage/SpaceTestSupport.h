// Helpers for the tests of the location manager's space figures and choices: the full records
// it hands out, product registry values for a scope, a video database of the test's own, and
// the lines the manager writes about volumes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "MavStorageMgr.h"
#include "dbclient/MavDBAdmin.h"

namespace mav::test {

constexpr ULONGLONG kGiB = 1073741824ull;
constexpr ULONGLONG kMiB = 1048576ull;

// A native location path under $MAV_ROOT/volumes; nothing is made there.
std::string VolumePath(const std::string& name);

// One record of GetStorageLocationData, as plain values, in the manager's order.
struct LocationFigures {
  LONG locationId;
  std::string path;
  LONG type;
  ULONG selectionCount;
  double weight;
  ULONGLONG usableBytes;
  ULONGLONG freeBytes;
  ULONGLONG lastFailureTicks;
};
std::vector<LocationFigures> ReadFigures(IMavStorageLocationManager* manager);
// The record of path; fails the test when there is none.
LocationFigures FiguresOf(IMavStorageLocationManager* manager, const std::string& path);

ULONGLONG Ticks(const FILETIME& time);
FILETIME FileTimeOf(ULONGLONG ticks);
ULONGLONG NowTicks();

// A product value (HKLM\SOFTWARE\Corvex\MVSSuite\7.4) set, or removed, for a scope; removed
// again at its end, which is how the site starts.
class ScopedProductDword {
 public:
  ScopedProductDword(const char16_t* name, std::optional<DWORD> value);
  ~ScopedProductDword();
  ScopedProductDword(const ScopedProductDword&) = delete;
  ScopedProductDword& operator=(const ScopedProductDword&) = delete;

 private:
  std::u16string m_name;
};

// The product's percentages (LeaveFreeSpacePercent, EventAllocation) absent for a scope,
// whatever a test before left behind.
class ScopedDefaultPercentages {
 public:
  ScopedDefaultPercentages() = default;

 private:
  ScopedProductDword m_leaveFree{u"LeaveFreeSpacePercent", std::nullopt};
  ScopedProductDword m_eventAllocation{u"EventAllocation", std::nullopt};
};

// A fresh, empty video database that components made from now on use (through DatabasePath),
// so files a test adds are seen by that test only.
class ScopedDatabase {
 public:
  ScopedDatabase();
  ~ScopedDatabase();
  ScopedDatabase(const ScopedDatabase&) = delete;
  ScopedDatabase& operator=(const ScopedDatabase&) = delete;

  // Adds one file (start and end in 2020) on the location, made when new.
  void AddFile(const std::string& location, LONG channel, LONG streamType, LONG trackType, ULONGLONG size,
               bool isProtected = false);
  void AddFiles(const std::vector<MavDBFileRecord>& records);
  // The location's id, made when new.
  LONG LocationId(const std::string& location);

 private:
  CComPtr<IMavDBAdmin> m_admin;
};

// "MavStorageLocationManager(<line>): error <path> -> 0x<result>\r\n", as a failed measurement
// of a volume writes it.
bool IsVolumeErrorLine(const std::u16string& text, const std::string& path, HRESULT result);

}  // namespace mav::test
