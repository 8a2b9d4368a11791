#include "SettingsDrives.h"

#include "platform/Bstr.h"
#include "platform/ComPtr.h"
#include "platform/TaskMemory.h"

namespace mavstorage {

namespace {

bool IsLetter(WCHAR c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

char Lower(WCHAR c) { return static_cast<char>(c | 0x20); }

void AddLocationDrives(IEnumString* locations, std::set<char>& drives) {
  if (!locations) return;
  for (;;) {
    LPOLESTR text = nullptr;
    ULONG fetched = 0;
    if (locations->Next(1, &text, &fetched) != S_OK || fetched != 1) break;
    if (text && IsLetter(text[0]) && text[1] == u':') drives.insert(Lower(text[0]));
    CoTaskMemFree(text);
  }
}

}  // namespace

std::set<char> DrivesNamedBy(IMAVSettings* settings) {
  std::set<char> drives;
  CComPtr<IRecorderSettings> recorder;
  CComPtr<IRecorderSettings9> layout;
  if (!settings || FAILED(settings->get_Recorder(&recorder)) || !recorder || FAILED(recorder.QueryInterface(&layout)))
    return drives;
  CComBSTR letters;
  if (SUCCEEDED(layout->get_DriveLetters(&letters)) && letters.m_str)
    for (const WCHAR* c = letters.m_str; *c; ++c)
      if (IsLetter(*c)) drives.insert(Lower(*c));
  CComPtr<IEnumString> index, content;
  if (SUCCEEDED(layout->get_IndexLocations(&index))) AddLocationDrives(index, drives);
  if (SUCCEEDED(layout->get_ContentLocations(&content))) AddLocationDrives(content, drives);
  return drives;
}

}  // namespace mavstorage
