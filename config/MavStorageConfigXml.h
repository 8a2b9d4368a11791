// CMavStorageConfigXml: the current storage layout as the recorder settings describe it,
// taken from a fresh location manager. It cannot be written back.
#pragma once

#include "config/MavStorageConfigBase.h"

class CMavStorageConfigXml : public CMavStorageConfigBase {
 public:
  // Raises XV::XvEx2 when the location manager cannot be made or asked; the configuration is
  // then empty and the leave-space-free value unchanged.
  void Read() override;
  // Writes nothing; prints one diagnostic line.
  void Commit() override;
};
