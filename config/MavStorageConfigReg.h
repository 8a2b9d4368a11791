// CMavStorageConfigReg: the stored storage layout, the one the recordings on disk were
// written under, kept in the machine registry.
#pragma once

#include "config/MavStorageConfigBase.h"
#include "platform/Registry.h"

// Below HKEY_LOCAL_MACHINE.
inline constexpr const WCHAR* kStorageConfigKey = u"SOFTWARE\\Corvex\\MVSSuite\\7.4\\StorageConfig";
// The rights the key is always opened with, reading included: where it may not be written, it
// cannot be read either.
inline constexpr REGSAM kStorageConfigAccess = KEY_READ | KEY_WRITE;
// MAX_PATH: a path value is read into this many units, its NUL included, so the longest path
// that can be stored is one unit shorter.
inline constexpr DWORD kStoredPathUnits = 260;

class CMavStorageConfigReg : public CMavStorageConfigBase {
 public:
  // Creates the key when it is missing; a failure to do so is ignored.
  CMavStorageConfigReg();

  // Failures only leave data out: an unopenable key reads as an empty layout, and a list
  // ends at its first unreadable value.
  void Read() override;
  // Rewrites the stored values in one registry transaction, so that a reader or a crash
  // sees the old layout or the new one. Raises XV::XvEx2 when the layout was not written:
  // HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE), before anything is written, for a folder
  // or location that could not be read back, else the registry's code (the old layout stays).
  // An empty layout where none is stored writes nothing, so it succeeds on a hive that may not
  // be written.
  void Commit() override;
};
