// A private recorder site for the location manager tests: the settings and database components
// registered in the test's machine, the configuration folder at $MAV_ROOT/config, and helpers
// that write MAV.XML and set the product's registry values.
#pragma once

#include <string>
#include <vector>

#include "MavStorageMgr.h"

namespace mav::test {

struct Recorder {
  std::vector<std::string> indexLocations;
  std::vector<std::string> contentLocations;
  std::string driveLetters;
  std::string storageFolder;
  unsigned leaveSpaceFree = 0;  // megabytes; 0 leaves the element out
  int channels = 4;
};

std::string Root();
std::string ConfigFolder();
void WriteSettings(const Recorder& recorder);
void WriteSettingsText(const std::string& text);
void SetProductDword(const char16_t* name, DWORD value);
void SetProductString(const char16_t* name, const std::string& value);  // UTF-8
void DeleteProductValue(const char16_t* name);

// A manager created directly, with one reference.
CComPtr<IMavStorageLocationManager> NewManager();

// The records GetStorageLocationData hands out, as plain values.
struct Location {
  LONG locationId;
  std::string path;
  LONG type;
};
struct LocationData {
  HRESULT result;
  ULONG leaveSpaceFree;
  std::string storageFolder;
  std::vector<Location> locations;
};
LocationData ReadLocationData(IMavStorageLocationManager* manager);

}  // namespace mav::test
