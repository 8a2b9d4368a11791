#include "storage/VolumeMarker.h"

#include "platform/FileHandle.h"
#include "platform/WideString.h"
#include "storage/VolumeClaims.h"

namespace mav::storage {

using mav::platform::FileHandle;

const WCHAR kVolumeMarkerName[] = u".mavstorage-volume";

namespace {

// A marker is a line of 38 characters and a note; anything much longer is not one of ours.
constexpr DWORD kMarkerReadLimit = 512;

constexpr char kMarkerNote[] =
    "This storage location's volume is claimed (mavstorage volume claim). While the claim\n"
    "stands the location counts as not ready unless this file is here unchanged.\n";

}  // namespace

const char* MarkerStateName(MarkerState state) {
  switch (state) {
    case MarkerState::Present:
      return "present";
    case MarkerState::Missing:
      return "missing";
    case MarkerState::Different:
      return "different";
    case MarkerState::Unreadable:
      return "unreadable";
  }
  // Reached only by a value outside the enumeration.
  return "unreadable";
}

std::u16string VolumeMarkerPath(const WCHAR* locationPath) {
  return ClaimName(locationPath) + u"\\" + kVolumeMarkerName;
}

MarkerState ReadVolumeMarker(const WCHAR* locationPath, const std::u16string& identity, std::u16string* found) {
  // Cleared before anything can fail, so an early return leaves no text from an earlier call.
  if (found) found->clear();
  const std::u16string path = VolumeMarkerPath(locationPath);
  // Not through a link: a link planted at the name is no marker.
  FileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? MarkerState::Missing
                                                                          : MarkerState::Unreadable;
  }
  char text[kMarkerReadLimit];
  DWORD read = 0;
  if (!ReadFile(file.get(), text, sizeof text, &read, nullptr)) return MarkerState::Unreadable;
  // The buffer has no terminator, so the count read sets the length. Without a newline, find gives
  // npos and the whole text is taken as the line.
  std::string line(text, read);
  line = line.substr(0, line.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  const std::u16string held = mav::platform::Utf8ToUtf16(line);
  if (found) *found = held;
  // An empty identity matches nothing, not even an empty file.
  return !identity.empty() && held == identity ? MarkerState::Present : MarkerState::Different;
}

HRESULT WriteVolumeMarker(const WCHAR* locationPath, const std::u16string& identity) {
  const std::u16string path = VolumeMarkerPath(locationPath);
  // Written whole under a name of this claim's own and then renamed into place, so that a
  // claim killed part-way never leaves an empty or a cut marker that would block the next.
  const std::u16string partial = path + u"." + identity + u".new";
  // CREATE_NEW refuses whatever has the name, a dangling link included, and the flag keeps
  // the open from following a link.
  FileHandle file(
      CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) return mav::platform::HResultFromLastError();
  const std::string text = mav::platform::Utf16ToUtf8(identity) + "\n" + kMarkerNote;
  DWORD written = 0;
  HRESULT hr = S_OK;
  if (!WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
      written != text.size() || !FlushFileBuffers(file.get()))
    hr = mav::platform::HResultFromLastError();
  if (!file.Close() && SUCCEEDED(hr)) hr = mav::platform::HResultFromLastError();
  // Never over anything at the marker's name, a link planted there included.
  if (SUCCEEDED(hr) && !MoveFileExW(partial.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH))
    hr = GetLastError() == ERROR_ALREADY_EXISTS ? HRESULT_FROM_WIN32(ERROR_FILE_EXISTS)
                                                : mav::platform::HResultFromLastError();
  if (FAILED(hr)) DeleteFileW(partial.c_str());  // ours: made by the exclusive create above
  return hr;
}

HRESULT RemoveVolumeMarker(const WCHAR* locationPath, const std::u16string& identity) {
  // S_FALSE passes a FAILED test, so callers must compare with S_OK to learn whether the file
  // went. An unreadable marker ends here as well.
  if (ReadVolumeMarker(locationPath, identity) != MarkerState::Present) return S_FALSE;
  const std::u16string path = VolumeMarkerPath(locationPath);
  if (!DeleteFileW(path.c_str())) return mav::platform::HResultFromLastError();
  return S_OK;
}

}  // namespace mav::storage
