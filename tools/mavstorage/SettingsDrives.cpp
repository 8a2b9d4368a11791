/*
 * Asks the recorder settings for index locations, content locations and drive letters, and gathers
 * them in that order as paths; the drive set is then derived from those paths.
 */
#include "SettingsDrives.h"

#include "platform/Bstr.h"
#include "platform/ComPtr.h"
#include "platform/TaskMemory.h"

namespace mavstorage {

namespace {

bool IsLetter(WCHAR c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// Setting bit 0x20 turns 'D' (0x44) into 'd' (0x64); this holds only for letters, so IsLetter must
// pass first.
char Lower(WCHAR c) { return static_cast<char>(c | 0x20); }

void AddLocations(IEnumString* locations, std::vector<std::u16string>& paths) {
  if (!locations) return;
  for (;;) {
    LPOLESTR text = nullptr;
    ULONG fetched = 0;
    if (locations->Next(1, &text, &fetched) != S_OK || fetched != 1) break;
    // Copied before the enumerator's string is freed, which is the caller's job.
    paths.emplace_back(text ? text : u"");
    CoTaskMemFree(text);
  }
}

}  // namespace

std::vector<std::u16string> LocationsNamedBy(IMAVSettings* settings) {
  std::vector<std::u16string> paths;
  CComPtr<IRecorderSettings> recorder;
  CComPtr<IRecorderSettings9> layout;
  if (!settings || FAILED(settings->get_Recorder(&recorder)) || !recorder || FAILED(recorder.QueryInterface(&layout)))
    return paths;
  CComPtr<IEnumString> index, content;
  if (SUCCEEDED(layout->get_IndexLocations(&index))) AddLocations(index, paths);
  if (SUCCEEDED(layout->get_ContentLocations(&content))) AddLocations(content, paths);
  CComBSTR letters;
  if (SUCCEEDED(layout->get_DriveLetters(&letters)) && letters.m_str)
    for (const WCHAR* c = letters.m_str; *c; ++c)
      if (IsLetter(*c)) paths.push_back(std::u16string(1, *c) + u":");
  return paths;
}

std::set<char> DrivesNamedBy(IMAVSettings* settings) {
  std::set<char> drives;
  // "D:\Video" and "d:" together add 'd' once; a path without a leading drive, such as
  // "/mnt/disk1", adds nothing.
  for (const std::u16string& path : LocationsNamedBy(settings))
    if (path.size() >= 2 && IsLetter(path[0]) && path[1] == u':') drives.insert(Lower(path[0]));
  return drives;
}

}  // namespace mavstorage
