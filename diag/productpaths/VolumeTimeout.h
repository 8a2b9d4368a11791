// The product's "VolumeTimeout" setting: how long a question to a volume or a location's folder
// may go unanswered before the volume counts as unreadable (ERROR_TIMEOUT). The module and the
// host both bound their calls by it, so both read it here.
#pragma once

#include <chrono>

namespace mav::storage {

// REG_DWORD milliseconds under HKEY_LOCAL_MACHINE\SOFTWARE\Corvex\MVSSuite\7.4, read with the
// key opened for reading: 2000 when the key or the value is missing, not a DWORD or 0; limited
// to 50..600000.
std::chrono::milliseconds VolumeTimeout();

// Reads the setting and makes it the bound of every call that may block (BlockingCall.h).
void ApplyVolumeTimeout();

}  // namespace mav::storage
