// String resources: the numbered texts of a module (a library or the executable) that
// LoadStringW reads. Like the version resource, a module's string table is an exported data
// symbol of the module itself, made with MAV_DEFINE_STRING_TABLE.
#pragma once

#include "platform/Module.h"

// The resource lookups' own failures (Win32 codes).
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813L
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814L

#define MAV_STRING_TABLE_SYMBOL "MavStringTable"
#define MAV_STRING_TABLE_SIGNATURE 0x4D535442u  // "MSTB"

struct MAV_STRING_RESOURCE {
  UINT id;
  const WCHAR* text;
};

struct MAV_STRING_TABLE {
  DWORD signature;
  WORD language;  // the one language of the table, e.g. 1033 (US English)
  UINT count;
  const MAV_STRING_RESOURCE* entries;
};

// Declares the string table of the executable or library it is compiled into, e.g.
// MAV_DEFINE_STRING_TABLE(1033, {100, u"Name"}, {102, u"Text"}). Use it once per module.
#define MAV_DEFINE_STRING_TABLE(language, ...)                                                      \
  namespace {                                                                                       \
  constexpr MAV_STRING_RESOURCE kMavStringResources[] = {__VA_ARGS__};                              \
  }                                                                                                 \
  extern "C" __attribute__((visibility("default"), used)) const MAV_STRING_TABLE MavStringTable = { \
      MAV_STRING_TABLE_SIGNATURE, (language),                                                       \
      static_cast<UINT>(sizeof(kMavStringResources) / sizeof(kMavStringResources[0])), kMavStringResources}

// The resources of a shared library, announced from its static initialisation and withdrawn
// when it is unloaded, with no symbol exported. Use it once per library, e.g.
// MAV_ANNOUNCE_LIBRARY_RESOURCES(kVersion, kStrings) with a MAV_VERSION_RESOURCE and a
// MAV_STRING_TABLE of the library's own.
#define MAV_ANNOUNCE_LIBRARY_RESOURCES(version, strings)                                                        \
  namespace {                                                                                                   \
  struct MavResourceAnnouncement {                                                                              \
    MavResourceAnnouncement() { ::mav::platform::AnnounceModuleResources(&(version), &(version), &(strings)); } \
    ~MavResourceAnnouncement() { ::mav::platform::WithdrawModuleResources(&(version)); }                        \
  } const kMavResourceAnnouncement;                                                                             \
  }

// Copies string id of the module (null: the executable) into buffer, cut to capacity - 1
// units and terminated; returns the units copied. With capacity 0, buffer is taken as a
// const WCHAR** and receives the table's own (terminated, read-only) text. 0 when there is no
// such string: ERROR_RESOURCE_TYPE_NOT_FOUND for a module without a table,
// ERROR_RESOURCE_NAME_NOT_FOUND for a missing id, ERROR_INVALID_PARAMETER for a null buffer
// or a negative capacity.
int LoadStringW(HINSTANCE module, UINT id, LPWSTR buffer, int capacity);

namespace mav::platform {

// The string table of the module (null: the executable), or null when it has none. Only
// the module's own symbol counts, never one of a library it loaded.
const MAV_STRING_TABLE* GetStringTable(HMODULE module);

}  // namespace mav::platform
