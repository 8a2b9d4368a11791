// The settings object (CLSID_MAVSettings): loads the recorder settings document and hands
// out its recorder and channel parts. Free-threaded; each part is a snapshot of the document
// it came from.
#pragma once

#include <memory>
#include <mutex>

#include "components/server/ComponentServer.h"
#include "components/settings/LoadFailure.h"
#include "components/settings/SettingsSnapshot.h"
#include "settings/MavSettingsInterfaces.h"

namespace mav::settings {

class MavSettings : public mav::component::ComObject<IMAVSettings> {
 public:
  HRESULT put_XML(VARIANT xml) override;
  HRESULT get_Recorder(IRecorderSettings** recorder) override;
  HRESULT get_Channels(IChannels** channels) override;

 private:
  HRESULT Load(const VARIANT& xml, std::shared_ptr<const SettingsSnapshot>& loaded);
  std::shared_ptr<const SettingsSnapshot> Document();
  void SetDocument(std::shared_ptr<const SettingsSnapshot> document);

  std::mutex m_lock;
  std::shared_ptr<const SettingsSnapshot> m_document;  // null: no document loaded
};

}  // namespace mav::settings
