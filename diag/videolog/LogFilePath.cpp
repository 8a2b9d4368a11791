#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/WideString.h"
#include "productpaths/ConfigFolder.h"
#include "productpaths/RegistryString.h"
#include "videolog/Log.h"

namespace XV {

namespace {

constexpr size_t kLogFolderSize = 261;
constexpr WCHAR kLogFileName[] = u"cvxVideo.log";

struct LogFolder {
  WCHAR text[kLogFolderSize] = {};
};

// Whether "cvxVideo.log" still fits behind folder in a log path.
bool HoldsLogFileName(const WCHAR* folder) {
  return mav::platform::WideLength(folder) + mav::platform::WideLength(kLogFileName) < kLogPathSize;
}

// The registry's folder, else the configuration folder's "logs\", else the temporary folder.
// A text that cannot take its trailing separator, the "logs\" part or the file name behind it
// counts as absent rather than being cut into another folder's name.
LogFolder ComputeLogFolder() {
  LogFolder folder;
  if (mav::storage::ReadRegistryString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Corvex\\Gatehold", u"LogFilePath", folder.text,
                                       kLogFolderSize) &&
      folder.text[0] &&
      ((!mav::storage::EndsWithSeparator(folder.text) &&
        !mav::platform::WideAppend(folder.text, kLogFolderSize, u"\\")) ||
       !HoldsLogFileName(folder.text)))
    folder.text[0] = 0;

  if (!folder.text[0]) {
    const WCHAR* config = mav::storage::GetConfigFolder();
    if (config[0] &&
        (!mav::platform::WideCopy(folder.text, kLogFolderSize, config) ||
         !mav::platform::WideAppend(folder.text, kLogFolderSize, u"logs\\") || !HoldsLogFileName(folder.text)))
      folder.text[0] = 0;
  }

  if (!folder.text[0]) {
    DWORD length = GetTempPathW(kLogFolderSize, folder.text);
    if (length == 0 || length >= kLogFolderSize) folder.text[0] = 0;
  } else {
    CreateDirectoryW(folder.text, nullptr);  // it may exist already
  }
  return folder;
}

}  // namespace

void GetLogFilePath(WCHAR* buffer) {
  static const LogFolder folder = ComputeLogFolder();  // computed once, never seen half done
  // A path that does not fit is left empty: writing to a cut name would hit another file.
  if (!mav::platform::WideCopy(buffer, kLogPathSize, folder.text) ||
      !mav::platform::WideAppend(buffer, kLogPathSize, kLogFileName))
    buffer[0] = 0;
}

}  // namespace XV
