#include "productpaths/VolumeTimeout.h"

#include "platform/BlockingCall.h"
#include "platform/RegKey.h"

namespace mav::storage {

namespace {
constexpr DWORD kDefaultMs = 2000;
constexpr DWORD kShortestMs = 50;
constexpr DWORD kLongestMs = 600000;
}  // namespace

std::chrono::milliseconds VolumeTimeout() {
  CRegKey key;
  DWORD ms = kDefaultMs;
  if (key.Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Corvex\\MVSSuite\\7.4", KEY_READ) != ERROR_SUCCESS ||
      key.QueryDWORDValue(u"VolumeTimeout", ms) != ERROR_SUCCESS || ms == 0)
    ms = kDefaultMs;
  return std::chrono::milliseconds(ms < kShortestMs ? kShortestMs : ms > kLongestMs ? kLongestMs : ms);
}

void ApplyVolumeTimeout() { mav::platform::SetBlockingCallBound(VolumeTimeout()); }

}  // namespace mav::storage
