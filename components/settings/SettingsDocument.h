// The settings document (MAV.XML): parsed, checked, and reduced to what the recorder
// settings hand out. The format is described in docs/settings-document.md.
#pragma once

#include <string>

#include "components/settings/LoadFailure.h"
#include "components/settings/SettingsSnapshot.h"

namespace mav::settings {

// bytes: the whole file. On success snapshot holds what the document says.
LoadFailure ParseSettingsDocument(const std::string& bytes, SettingsSnapshot& snapshot);

}  // namespace mav::settings
