// Why a settings document could not be loaded: the HRESULT put_XML returns and what its one
// diagnostic line says.
#pragma once

#include <string>

#include "platform/WinError.h"

namespace mav::settings {

struct LoadFailure {
  enum class Kind {
    None,
    File,      // the file could not be opened or read: error
    TooLarge,  // size is above the limit
    Parse,     // not well-formed XML: message (the parser's, or ours), offset
    Shape,     // well-formed, but not a settings document: message, offset
    OutOfMemory,
  };

  Kind kind = Kind::None;
  HRESULT result = S_OK;
  DWORD error = ERROR_SUCCESS;
  ULONGLONG size = 0;
  std::u16string message;
  // Bytes from the start of the document as UTF-8 (the file itself for a UTF-8 document);
  // -1 when unknown.
  LONGLONG offset = -1;

  explicit operator bool() const { return kind != Kind::None; }

  static LoadFailure FileError(DWORD error);
  static LoadFailure TooLargeFile(ULONGLONG size);
  static LoadFailure ParseError(std::u16string message, LONGLONG offset);
  static LoadFailure ShapeError(std::u16string message, LONGLONG offset);
  static LoadFailure NoMemory();
};

}  // namespace mav::settings
