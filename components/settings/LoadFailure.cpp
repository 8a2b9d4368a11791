/*
 * Builds the failure values that the load steps return, pairing each kind with the HRESULT for the
 * caller and filling in just the fields its diagnostic line needs. A default-constructed value
 * keeps Kind::None and tests false, which is how the steps pass on success.
 */
#include "components/settings/LoadFailure.h"

#include <utility>

namespace mav::settings {

LoadFailure LoadFailure::FileError(DWORD error) {
  // A file call that ran short of memory says so with its Win32 code: that is no fault of the file.
  if (error == ERROR_NOT_ENOUGH_MEMORY || error == ERROR_OUTOFMEMORY) return NoMemory();
  LoadFailure failure;
  failure.kind = Kind::File;
  // ERROR_SUCCESS would turn into S_OK, and put_XML would take a failed read for a loaded
  // document.
  failure.error = error == ERROR_SUCCESS ? ERROR_CANTREAD : error;
  failure.result = HRESULT_FROM_WIN32(failure.error);
  return failure;
}

LoadFailure LoadFailure::TooLargeFile(ULONGLONG size) {
  LoadFailure failure;
  failure.kind = Kind::TooLarge;
  failure.error = ERROR_FILE_TOO_LARGE;
  failure.result = HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE);
  failure.size = size;
  return failure;
}

LoadFailure LoadFailure::ParseError(std::u16string message, LONGLONG offset) {
  LoadFailure failure;
  failure.kind = Kind::Parse;
  // The error field stays ERROR_SUCCESS for this kind; the code travels in result alone.
  failure.result = HRESULT_FROM_WIN32(ERROR_XML_PARSE_ERROR);
  failure.message = std::move(message);
  failure.offset = offset;
  return failure;
}

LoadFailure LoadFailure::ShapeError(std::u16string message, LONGLONG offset) {
  LoadFailure failure;
  failure.kind = Kind::Shape;
  failure.result = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
  failure.message = std::move(message);
  failure.offset = offset;
  return failure;
}

LoadFailure LoadFailure::NoMemory() {
  LoadFailure failure;
  failure.kind = Kind::OutOfMemory;
  failure.result = E_OUTOFMEMORY;
  return failure;
}

}  // namespace mav::settings
