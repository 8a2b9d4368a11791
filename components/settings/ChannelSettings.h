// The channels part of a loaded settings document (IChannels): how many channels it lists.
#pragma once

#include "components/server/ComponentServer.h"
#include "settings/MavSettingsInterfaces.h"

namespace mav::settings {

class ChannelSettings : public mav::component::ComObject<IChannels> {
 public:
  explicit ChannelSettings(LONG count) : m_count(count) {}

  HRESULT get_Count(LONG* count) override {
    if (!count) return E_POINTER;
    *count = m_count;
    return S_OK;
  }

 private:
  const LONG m_count;
};

}  // namespace mav::settings
