/*
 * Turns what a walk noted into full folder paths and reasons, once as JSON members and once as
 * table rows. Both forms build the path with WalkedFolderPath and the reason with
 * PassedOverReason, so a folder reads alike in either; only the rows also go through
 * PrintableText.
 */
#include "MigrationPassedOver.h"

#include "Results.h"
#include "TextOutput.h"
#include "platform/BlockingCall.h"
#include "platform/WideString.h"

namespace mavstorage {

namespace {

std::string Utf8(const std::u16string& text) { return PrintableText(mav::platform::Utf16ToUtf8(text)); }

void WriteFolder(JsonWriter& json, const std::u16string& path, DWORD error) {
  json.BeginObject();
  json.Key("path").String(path.c_str());
  json.Key("error").Number(static_cast<uint32_t>(error));
  json.Key("errorText").String(PassedOverReason(error));
  json.EndObject();
}

}  // namespace

std::u16string WalkedFolderPath(const std::u16string& locationPath, const std::u16string& storageFolder,
                                const std::string& relative) {
  // The first character of the location decides. Where the join gives D:\Video, a relative "a/b"
  // ends up as D:\Video\a\b.
  const char16_t separator = !locationPath.empty() && locationPath[0] == u'/' ? u'/' : u'\\';
  std::u16string path = JoinMigrationFolder(locationPath.c_str(), storageFolder.c_str());
  for (char16_t& c : path)
    if (c == u'\\' || c == u'/') c = separator;
  if (relative.empty()) return path;
  // back() needs a joined path of at least one character. A path that already ends in the
  // separator gets no second one.
  if (path.back() != separator) path += separator;
  // Only '/' divides folders in relative; a backslash in it is kept as it is.
  for (char16_t c : mav::platform::Utf8ToUtf16(relative)) path += c == u'/' ? separator : c;
  return path;
}

std::string PassedOverReason(DWORD error) {
  const std::string code = ResultText(HRESULT_FROM_WIN32(error));
  if (error != ERROR_TIMEOUT) return code;
  return "did not answer within " + std::to_string(mav::platform::BlockingCallBound().count()) + " ms (" + code + ")";
}

void WritePassedOverMembers(JsonWriter& json, const std::u16string& locationPath, const std::u16string& storageFolder,
                            bool counted, const MigrationWalkNotes& notes) {
  json.Key("passedOver").BeginArray();
  for (const PassedOverFolder& folder : notes.passedOver)
    WriteFolder(json, WalkedFolderPath(locationPath, storageFolder, folder.relative), folder.error);
  json.EndArray();
  json.Key("walkError");
  // A location that failed without a known reason gets null too, so "counted" has to be read
  // beside it.
  if (counted || notes.failure == ERROR_SUCCESS)
    json.Null();
  else
    WriteFolder(json, WalkedFolderPath(locationPath, storageFolder, notes.failedAt), notes.failure);
}

void AddPassedOverRows(std::vector<std::vector<std::string>>& rows, const std::u16string& locationPath,
                       const std::u16string& storageFolder, bool counted, const MigrationWalkNotes& notes) {
  if (!counted && notes.failure != ERROR_SUCCESS)
    rows.push_back({Utf8(WalkedFolderPath(locationPath, storageFolder, notes.failedAt)),
                    "cannot be walked: " + PassedOverReason(notes.failure)});
  for (const PassedOverFolder& folder : notes.passedOver)
    rows.push_back(
        {Utf8(WalkedFolderPath(locationPath, storageFolder, folder.relative)), PassedOverReason(folder.error)});
}

}  // namespace mavstorage
