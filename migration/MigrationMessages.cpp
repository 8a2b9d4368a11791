/*
 * Turns string table ids into finished message texts. LoadMessage fetches the raw text, and
 * FormatMessageText passes it with its inserts through FormatWithInserts to the system formatter.
 * FormatGigabytes prepares byte counts to be used as such inserts.
 */
#include "migration/MigrationMessages.h"

#include <cstdarg>

#include "diag/XvEx.h"
#include "migration/MigrationSource.h"
#include "platform/MessageFormat.h"
#include "platform/StringTable.h"
#include "platform/WideFormat.h"

namespace mav::migration {

namespace {

// An address inside whichever library this code is linked into: that library's table is the one.
const char kInThisModule = 0;

// Releases what FormatMessageW allocated, on every way out.
struct LocalText {
  LPWSTR text = nullptr;
  ~LocalText() { LocalFree(text); }
};

std::u16string FormatWithInserts(const WCHAR* text, ...) {
  LocalText result;
  va_list inserts;
  va_start(inserts, text);
  // A length of 0 is also what an empty text gives; only an error code set after this reset marks
  // a failure.
  SetLastError(ERROR_SUCCESS);
  const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ALLOCATE_BUFFER, text, 0, 0,
                                      reinterpret_cast<LPWSTR>(&result.text), 0, &inserts);
  const DWORD error = GetLastError();
  va_end(inserts);
  if (length == 0 && error != ERROR_SUCCESS) {
    XV::Check(HRESULT_FROM_WIN32(error), kMigrationManagerSource, __LINE__, u"FormatMessageW( message )");
  }
  return result.text ? std::u16string(result.text, length) : std::u16string();
}

}  // namespace

std::u16string LoadMessage(UINT id) {
  const WCHAR* text = nullptr;
  // With a buffer size of 0, LoadStringW stores a pointer to the table's own text, which need not
  // end in a null, so the returned length bounds the copy.
  const int length = LoadStringW(platform::ModuleFromAddress(&kInThisModule), id, reinterpret_cast<LPWSTR>(&text), 0);
  return length > 0 && text ? std::u16string(text, static_cast<size_t>(length)) : std::u16string();
}

std::u16string FormatMessageText(UINT id, const WCHAR* first, const WCHAR* second) {
  return FormatWithInserts(LoadMessage(id).c_str(), first, second);
}

std::u16string FormatGigabytes(uint64_t bytes) {
  // Ample: the largest 64-bit count gives "17179869184.00", 14 characters.
  WCHAR figure[64];
  mav::platform::FormatWide(figure, sizeof figure / sizeof figure[0], u"%.2f",
                            static_cast<double>(bytes) / 1073741824.0);
  return figure;
}

}  // namespace mav::migration
