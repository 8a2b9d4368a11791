// The debugger output. Texts are discarded unless a destination is set: the setting
// MAV_DEBUG_OUTPUT names a file to append to ("-" for standard error), and a test can
// install a sink of its own in-process.
#pragma once

#include "platform/WinTypes.h"

void OutputDebugStringW(LPCWSTR text);

namespace mav::platform {

// Receives every text in-process, before the setting's destination; null removes it.
typedef void (*DebugOutputSink)(const WCHAR* text, void* context);
void SetDebugOutputSink(DebugOutputSink sink, void* context);

}  // namespace mav::platform
