// Loaded files: the host executable's path and its version, and the path of the shared
// library that holds a given address.
#pragma once

#include "platform/WinError.h"

// A module handle is a loaded object's base address, as ModuleFromAddress gives it; null is
// the executable. Handles from dlopen are not module handles.
typedef void* HMODULE;
typedef HMODULE HINSTANCE;

// Fixed version block of a version resource (the product and file versions as 16-bit parts).
struct VS_FIXEDFILEINFO {
  DWORD dwSignature;  // 0xFEEF04BD
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;
  DWORD dwFileVersionLS;
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
};

#define VS_FFI_SIGNATURE 0xFEEF04BDu

// A version resource is an exported data symbol of this name in the executable or library.
#define MAV_VERSION_RESOURCE_SYMBOL "MavVersionResource"
struct MAV_STRING_TABLE;  // platform/StringTable.h

struct MAV_VERSION_RESOURCE {
  VS_FIXEDFILEINFO fixed;
  const WCHAR* fileDescription;
  const WCHAR* productVersion;  // string form, e.g. u"7.4.93"
  const WCHAR* internalName;
  const WCHAR* originalFilename;
};

// Declares the version resource of the executable or library it is compiled into.
#define MAV_DEFINE_VERSION_RESOURCE(major, minor, build, revision, description, versionText, internal, original) \
  extern "C" __attribute__((visibility("default"), used)) const MAV_VERSION_RESOURCE MavVersionResource = {      \
      {VS_FFI_SIGNATURE, 0x00010000u, ((major) << 16) | (minor), ((build) << 16) | (revision),                   \
       ((major) << 16) | (minor), ((build) << 16) | (revision), 0x3Fu, 0u, 0x40004u, 1u, 0u, 0u, 0u},            \
      description,                                                                                               \
      versionText,                                                                                               \
      internal,                                                                                                  \
      original}

// Path of the module (null: the host executable, from /proc/self/exe) as UTF-16. Returns the
// length written; a buffer too small gets the cut, terminated path, the capacity as result and
// ERROR_INSUFFICIENT_BUFFER as the last error; 0 on failure.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD capacity);

namespace mav::platform {

// The module (library or executable) that holds the given address; null when none does.
HMODULE ModuleFromAddress(const void* address);

// The version resource of the module (null: the host executable), or null when it has none.
// Only the module's own symbol counts, never one of a library it loaded. An executable must
// export it (-Wl,--export-dynamic-symbol=MavVersionResource).
const MAV_VERSION_RESOURCE* GetVersionResource(HMODULE module);

// A shared library that must export nothing but its entry points announces its resources while
// it is loaded instead (MAV_ANNOUNCE_LIBRARY_RESOURCES); lookups ask the announced ones first.
void AnnounceModuleResources(const void* addressInModule, const MAV_VERSION_RESOURCE* version,
                             const MAV_STRING_TABLE* strings);
void WithdrawModuleResources(const void* addressInModule);
const MAV_VERSION_RESOURCE* AnnouncedVersionResource(HMODULE module);
const MAV_STRING_TABLE* AnnouncedStringTable(HMODULE module);

}  // namespace mav::platform
