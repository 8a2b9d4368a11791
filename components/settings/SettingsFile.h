// Reads a settings document from disk, refusing anything that is not a regular file of a
// sane size.
#pragma once

#include <string>

#include "components/settings/LoadFailure.h"

namespace mav::settings {

// Far above any real document; a larger file is refused unread.
constexpr ULONGLONG kMaxDocumentBytes = 16ull * 1024 * 1024;

// path is as the caller wrote it (Windows-style or native).
LoadFailure ReadSettingsFile(const WCHAR* path, std::string& bytes);

}  // namespace mav::settings
