#include "components/dbclient/DatabaseReport.h"

#include "platform/WideString.h"
#include "videolog/MavPrintRoot.h"
#include "videolog/SourceFileName.h"

namespace mav::dbclient {

void ReportDatabaseFailure(const std::u16string& file, const DatabaseError& error) noexcept {
  try {
    std::u16string reason = mav::platform::Utf8ToUtf16(error.what());
    XV::CMavPrintRoot(XV_SOURCE_FILE_NAME, __LINE__)
        .Printf(u"Video database %s: %s (0x%08x)", file.c_str(), reason.c_str(), static_cast<unsigned>(error.Result()));
  } catch (...) {
    // Out of memory for the text: the result still reaches the caller.
  }
}

void ReportDatabaseNotice(const std::u16string& file, const std::string& what) noexcept {
  try {
    std::u16string text = mav::platform::Utf8ToUtf16(what);
    XV::CMavPrintRoot(XV_SOURCE_FILE_NAME, __LINE__).Printf(u"Video database %s: %s", file.c_str(), text.c_str());
  } catch (...) {
    // Out of memory for the text: nothing failed that the caller must hear of.
  }
}

}  // namespace mav::dbclient
