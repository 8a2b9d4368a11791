/*
 * Supplies the volume timeout and installs it as the bound for blocking calls.
 */
#include "productpaths/VolumeTimeout.h"

#include "platform/BlockingCall.h"
#include "productpaths/ProductDuration.h"

namespace mav::storage {

std::chrono::milliseconds VolumeTimeout() { return ProductMilliseconds(u"VolumeTimeout", 2000, 50, 600000); }

// A later registry change needs another call.
void ApplyVolumeTimeout() { mav::platform::SetBlockingCallBound(VolumeTimeout()); }

}  // namespace mav::storage
