#include "HostAppLog.h"

#include <iostream>

#include "ProgressLine.h"
#include "TextOutput.h"
#include "platform/WideString.h"
#include "videolog/Log.h"

namespace mavstorage {

HRESULT HostAppLog::Log(LONG line, const WCHAR* file, const WCHAR* text) {
  if (!text) text = u"";
  XV::CLog log;
  if (file)
    log.Write(u"%s(%i): %s", file, line, text);
  else
    log.Write(u"%s", text);

  std::string shown = mav::platform::Utf16ToUtf8(text);
  while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) shown.pop_back();
  if (file) shown = mav::platform::Utf16ToUtf8(file) + "(" + std::to_string(line) + "): " + shown;
  // Lines may come from several threads at once, and while a progress line is shown; each
  // is written whole.
  ProgressLine::WriteLine(std::cerr, "mavstorage: log: " + PrintableText(shown));
  return S_OK;
}

}  // namespace mavstorage
