/*
 * Gives the settings tests one path through the component: SetUp enters COM, loads and registers
 * the library and attaches a recording log, after which a test creates an object, writes a
 * document and loads it by path. ReadAll and ReadRecorder turn the resulting interfaces into plain
 * SettingsValues that can be compared and printed. Diagnostic lines accumulate in the fixture's
 * log, and NewLines and OneLine hand out those not yet seen, so each call also moves the starting
 * point for the next. The library handle is shared by the whole process, while the log and the
 * folder belong to one test.
 */
#include "SettingsTestSupport.h"

#include <dlfcn.h>
#include <unistd.h>

#include <ostream>

#include "platform/ComRuntime.h"
#include "platform/Paths.h"
#include "platform/TaskMemory.h"

namespace mav::test {

// Lists compare in order as well as content. A field added to the struct must be added here and in
// PrintTo, or a difference in it passes unnoticed.
bool SettingsValues::operator==(const SettingsValues& other) const {
  return name == other.name && storageFolder == other.storageFolder && driveLetters == other.driveLetters &&
         leaveSpaceFree == other.leaveSpaceFree && indexLocations == other.indexLocations &&
         contentLocations == other.contentLocations && channels == other.channels;
}

namespace {

void PrintList(const std::vector<std::u16string>& list, std::ostream* out) {
  *out << "[";
  for (size_t i = 0; i < list.size(); ++i) *out << (i ? ", " : "") << '"' << U8(list[i]) << '"';
  *out << "]";
}

// The first call loads and later calls return the same handle. A failed load is remembered too, so
// it is not tried again.
void* LoadedLibrary() {
  // Kept loaded for the whole process, so that CoFreeUnusedLibraries cannot pull the code
  // of objects from under a test.
  static void* const library = dlopen(MAV_SETTINGS_LIBRARY, RTLD_NOW);
  return library;
}

}  // namespace

// GoogleTest finds this by argument-dependent lookup and uses it to show both sides of a failed
// comparison.
void PrintTo(const SettingsValues& values, std::ostream* out) {
  *out << "{name \"" << U8(values.name) << "\", storageFolder \"" << U8(values.storageFolder) << "\", driveLetters \""
       << U8(values.driveLetters) << "\", leaveSpaceFree " << values.leaveSpaceFree << ", index ";
  PrintList(values.indexLocations, out);
  *out << ", content ";
  PrintList(values.contentLocations, out);
  *out << ", channels " << values.channels << "}";
}

// Null means that either the library did not load or it has no such export, so callers check
// before calling.
void* SettingsLibraryEntry(const char* name) {
  void* library = LoadedLibrary();
  return library ? dlsym(library, name) : nullptr;
}

// Runs in each SetUp, so registering an already registered library has to succeed.
HRESULT RegisterSettingsLibrary() {
  auto registerServer = reinterpret_cast<HRESULT (*)()>(SettingsLibraryEntry("DllRegisterServer"));
  return registerServer ? registerServer() : E_FAIL;
}

std::vector<std::u16string> Drain(IEnumString* strings) {
  std::vector<std::u16string> items;
  LPOLESTR text = nullptr;
  // Asking for one string at a time permits a null fetched count; anything but S_OK ends the loop.
  while (strings->Next(1, &text, nullptr) == S_OK) {
    items.emplace_back(text);
    CoTaskMemFree(text);
  }
  return items;
}

// The recorder does not know the channel count, so the caller passes it in to complete the values.
SettingsValues ReadRecorder(IRecorderSettings* recorder, LONG channels) {
  SettingsValues values;
  values.channels = channels;
  CComPtr<IRecorderSettings9> settings9;
  EXPECT_EQ(recorder->QueryInterface(&settings9), S_OK);
  if (!settings9) return values;
  CComBSTR text;
  EXPECT_EQ(settings9->get_Name(&text), S_OK);
  values.name.assign(text.m_str, text.Length());
  // The getter overwrites the pointer, so the previous string is freed first or it would leak.
  text.Empty();
  EXPECT_EQ(settings9->get_StorageFolder(&text), S_OK);
  values.storageFolder.assign(text.m_str, text.Length());
  text.Empty();
  EXPECT_EQ(settings9->get_DriveLetters(&text), S_OK);
  values.driveLetters.assign(text.m_str, text.Length());
  EXPECT_EQ(settings9->get_LeaveSpaceFree(&values.leaveSpaceFree), S_OK);
  CComPtr<IEnumString> index;
  EXPECT_EQ(settings9->get_IndexLocations(&index), S_OK);
  if (index) values.indexLocations = Drain(index);
  CComPtr<IEnumString> content;
  EXPECT_EQ(settings9->get_ContentLocations(&content), S_OK);
  if (content) values.contentLocations = Drain(content);
  return values;
}

SettingsValues ReadAll(IMAVSettings* settings) {
  CComPtr<IChannels> channels;
  // Stays -1 if the count cannot be read, which no real document can match.
  LONG count = -1;
  EXPECT_EQ(settings->get_Channels(&channels), S_OK);
  if (channels) {
    EXPECT_EQ(channels->get_Count(&count), S_OK);
  }
  CComPtr<IRecorderSettings> recorder;
  EXPECT_EQ(settings->get_Recorder(&recorder), S_OK);
  if (!recorder) return {};
  return ReadRecorder(recorder, count);
}

void SettingsTest::SetUp() {
  m_com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  ASSERT_TRUE(SUCCEEDED(m_com));
  ASSERT_NE(LoadedLibrary(), nullptr) << dlerror();
  ASSERT_EQ(RegisterSettingsLibrary(), S_OK);
  // Attached last, so the lines a test counts do not include any from registration.
  pMavAppLog = &m_log;
}

// The log pointer is cleared while m_log still exists. CoUninitialize balances only a successful
// CoInitializeEx, and S_FALSE counts as one.
void SettingsTest::TearDown() {
  pMavAppLog = nullptr;
  if (SUCCEEDED(m_com)) CoUninitialize();
}

CComPtr<IMAVSettings> SettingsTest::NewSettings() {
  CComPtr<IMAVSettings> settings;
  EXPECT_EQ(settings.CoCreateInstance(CLSID_MAVSettings, nullptr, CLSCTX_INPROC_SERVER), S_OK);
  return settings;
}

std::string SettingsTest::Write(const std::string& bytes, const std::string& name) {
  std::string path = m_folder / name;
  WriteFileText(path, bytes);
  return path;
}

HRESULT SettingsTest::Load(IMAVSettings* settings, const std::string& path) { return Load(settings, U16(path)); }

HRESULT SettingsTest::Load(IMAVSettings* settings, const std::u16string& path) {
  CComVariant xml(path.c_str());
  return settings->put_XML(xml);
}

// The log keeps all its entries; m_linesSeen is the index of the first one not yet returned. With
// 3 entries and 2 seen, only the third comes back and the mark moves to 3.
std::vector<std::u16string> SettingsTest::NewLines() {
  std::vector<RecordingAppLog::Entry> entries = m_log.Entries();
  std::vector<std::u16string> lines;
  for (size_t i = m_linesSeen; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].file, u"MavSettings");
    EXPECT_GT(entries[i].line, 0);
    lines.push_back(entries[i].text);
  }
  m_linesSeen = entries.size();
  return lines;
}

// A wrong count is a non-fatal failure that lists the lines found. The first line, or an empty
// string, is still returned so the caller can go on.
std::u16string SettingsTest::OneLine() {
  std::vector<std::u16string> lines = NewLines();
  if (lines.size() != 1) {
    std::string shown;
    for (const auto& line : lines) shown += "\n  " + U8(line);
    ADD_FAILURE() << "expected one diagnostic line, got " << lines.size() << ":" << shown;
  }
  return lines.empty() ? u"" : lines.front();
}

void MapDevice(const std::string& device, const std::string& target) {
  std::string link = mav::platform::MachineRoot() + "/dosdevices/" + device;
  // Creates the parents only: for "unc/server/share" that is the path up to "server", and "share"
  // becomes the link.
  MakeFolders(link.substr(0, link.rfind('/')));
  // symlink fails if the name exists, so an earlier mapping is removed first.
  unlink(link.c_str());
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0) << link;
}

// The attributes are appended straight after the element name, so a non-empty value must begin
// with a space.
std::string RecorderDocument(const std::string& inner, const std::string& recorderAttributes) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<MAV>\n  <Recorder" + recorderAttributes + ">" + inner +
         "</Recorder>\n</MAV>\n";
}

}  // namespace mav::test
