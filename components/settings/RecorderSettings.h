// The recorder part of a loaded settings document (IRecorderSettings9). It keeps its own
// reference to what the document said, so it outlives the settings object and its reloads.
#pragma once

#include <memory>

#include "components/server/ComponentServer.h"
#include "components/settings/SettingsSnapshot.h"
#include "settings/MavSettingsInterfaces.h"

namespace mav::settings {

class RecorderSettings : public mav::component::ComObject<IRecorderSettings9> {
 public:
  explicit RecorderSettings(std::shared_ptr<const RecorderSnapshot> snapshot);

  HRESULT get_Name(BSTR* name) override;
  HRESULT get_IndexLocations(IEnumString** locations) override;
  HRESULT get_ContentLocations(IEnumString** locations) override;
  HRESULT get_DriveLetters(BSTR* letters) override;
  HRESULT get_StorageFolder(BSTR* folder) override;
  HRESULT get_LeaveSpaceFree(ULONG* megabytes) override;

 protected:
  void* FindInterface(REFIID riid) override;

 private:
  std::shared_ptr<const RecorderSnapshot> m_snapshot;
};

}  // namespace mav::settings
