// What a loaded settings document says, as the settings objects hand it out. Immutable once
// built, so objects made from it stay valid whatever happens to the document afterwards.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/WinTypes.h"

namespace mav::settings {

struct RecorderSnapshot {
  std::u16string name;
  std::u16string storageFolder;
  std::u16string driveLetters;
  ULONG leaveSpaceFreeMB = 0;
  std::vector<std::u16string> indexLocations;
  std::vector<std::u16string> contentLocations;
};

struct SettingsSnapshot {
  std::shared_ptr<const RecorderSnapshot> recorder;
  LONG channelCount = 0;
};

}  // namespace mav::settings
