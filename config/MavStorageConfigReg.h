// CMavStorageConfigReg: the stored storage layout, the one the recordings on disk were
// written under, kept in the machine registry.
#pragma once

#include "config/MavStorageConfigBase.h"

// Below HKEY_LOCAL_MACHINE.
inline constexpr const WCHAR* kStorageConfigKey = u"SOFTWARE\\Corvex\\MVSSuite\\7.4\\StorageConfig";

class CMavStorageConfigReg : public CMavStorageConfigBase {
 public:
  // Creates the key when it is missing; a failure to do so is ignored.
  CMavStorageConfigReg();

  // Failures only leave data out: an unopenable key reads as an empty layout, and a list
  // ends at its first unreadable value.
  void Read() override;
  // Rewrites the stored values in one registry transaction, so that a reader or a crash
  // sees the old layout or the new one.
  void Commit() override;
};
