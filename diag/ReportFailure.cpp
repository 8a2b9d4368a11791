#include "diag/ReportFailure.h"

#include "platform/WideFormat.h"
#include "videolog/MavPrintRoot.h"

namespace XV {

HRESULT ReportFailure(LONG line, HRESULT result, const WCHAR* subject) {
  if (SUCCEEDED(result)) return result;
  WCHAR text[kDiagnosticBufferSize];
  mav::platform::FormatWide(text, kDiagnosticBufferSize, u"%s(%i): error %s -> 0x%08x\r\n",
                            u"MavStorageLocationManager", line, subject, static_cast<uint32_t>(result));
  // A root without a position sends the finished text as it is: never as a format.
  CMavPrintRoot().Print(text);
  return result;
}

}  // namespace XV
