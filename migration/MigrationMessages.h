// The texts of the migration manager: string table entries of the module, loaded from the
// library the manager runs in and filled in with the system's message formatter.
#pragma once

#include <cstdint>
#include <string>

#include "platform/WinTypes.h"

namespace mav::migration {

inline constexpr UINT IDS_FEASIBILITY_NOT_DETERMINED = 102;
inline constexpr UINT IDS_STORAGE_FOLDER_CHANGED = 103;
inline constexpr UINT IDS_SOURCE_LOCATION_INACCESSIBLE = 104;
inline constexpr UINT IDS_SOURCE_INDEX_LOCATION_INACCESSIBLE = 105;
inline constexpr UINT IDS_SOURCE_CONTENT_LOCATION_INACCESSIBLE = 106;
inline constexpr UINT IDS_TARGET_LOCATION_INACCESSIBLE = 107;
inline constexpr UINT IDS_TARGET_INDEX_LOCATION_INACCESSIBLE = 108;
inline constexpr UINT IDS_TARGET_CONTENT_LOCATION_INACCESSIBLE = 109;
inline constexpr UINT IDS_INSUFFICIENT_INDEX_SPACE = 110;
inline constexpr UINT IDS_INSUFFICIENT_CONTENT_SPACE = 111;
inline constexpr UINT IDS_SOURCE_FOLDERS_INACCESSIBLE = 112;

// The text as the table holds it; empty when the table has no such entry.
std::u16string LoadMessage(UINT id);

// The text with %1 and %2 replaced by the given strings (second may be null for texts with one
// insert). Raises XV::XvEx2 when the formatter fails.
std::u16string FormatMessageText(UINT id, const WCHAR* first, const WCHAR* second = nullptr);

// A byte count as the messages give it: gigabytes of 2^30 bytes with two decimals ("1.50").
std::u16string FormatGigabytes(uint64_t bytes);

}  // namespace mav::migration
