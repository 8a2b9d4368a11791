#include "LocationManagerTestSupport.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "dbclient/MavDBAdmin.h"
#include "dbclient/MavDBClientInterfaces.h"
#include "platform/RegKey.h"
#include "storage/MavStorageLocationManager.h"
#include "support/TestSupport.h"

namespace mav::test {

namespace {

const char16_t kProductKey[] = u"SOFTWARE\\Corvex\\MVSSuite\\7.4";

// In element text only these two characters would be taken as markup; quotes need no escaping
// there.
std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '<')
      out += "&lt;";
    else if (c == '&')
      out += "&amp;";
    else
      out += c;
  }
  return out;
}

void RegisterComponent(const char* library) {
  // Both libraries export a function of the same name, so it is looked up through the library's
  // own handle.
  void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  auto registerServer = reinterpret_cast<HRESULT (*)()>(dlsym(handle, "DllRegisterServer"));
  ASSERT_NE(registerServer, nullptr);
  ASSERT_EQ(registerServer(), S_OK) << library;
}

// Registers the components and points the configuration folder at $MAV_ROOT/config before
// anything in the process works it out. Children either share the parent's machine or are
// given a bare one of their own, so they skip it.
class SiteEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!ChildRole().empty()) return;
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    MakeFolders(ConfigFolder());
    RegisterComponent(MAV_SETTINGS_LIBRARY);
    RegisterComponent(MAV_DBCLIENT_LIBRARY);
    CRegKey key;
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, kProductKey), ERROR_SUCCESS);
    ASSERT_EQ(key.SetStringValue(u"ConfigPath", U16(ConfigFolder()).c_str()), ERROR_SUCCESS);
    CComPtr<IMavDBAdmin> admin;
    // Creating the client by class id works only after the registration above.
    ASSERT_EQ(admin.CoCreateInstance(CLSID_MavDBClient), S_OK);
    ASSERT_EQ(admin->CreateDatabase(), S_OK);
  }
};

// The initializer runs before main, early enough for the environment to take part. GoogleTest owns
// the object and deletes it.
const auto* const g_site = ::testing::AddGlobalTestEnvironment(new SiteEnvironment);

}  // namespace

// MAV_ROOT must be set, since a string cannot be built from the null that getenv returns
// otherwise.
std::string Root() { return std::getenv("MAV_ROOT"); }
std::string ConfigFolder() { return Root() + "/config"; }

void WriteSettingsText(const std::string& text) { WriteFileText(ConfigFolder() + "/MAV.XML", text); }

void WriteSettings(const Recorder& recorder) {
  std::string xml = "<MAV>\n  <Recorder>\n";
  if (!recorder.storageFolder.empty())
    xml += "    <StorageFolder>" + Escape(recorder.storageFolder) + "</StorageFolder>\n";
  if (recorder.leaveSpaceFree)
    xml += "    <LeaveSpaceFree>" + std::to_string(recorder.leaveSpaceFree) + "</LeaveSpaceFree>\n";
  if (!recorder.driveLetters.empty()) xml += "    <DriveLetters>" + recorder.driveLetters + "</DriveLetters>\n";
  auto list = [&](const char* element, const std::vector<std::string>& paths) {
    if (paths.empty()) return;
    xml += std::string("    <") + element + ">";
    for (const auto& path : paths) xml += "<Location>" + Escape(path) + "</Location>";
    xml += std::string("</") + element + ">\n";
  };
  list("IndexLocations", recorder.indexLocations);
  list("ContentLocations", recorder.contentLocations);
  xml += "  </Recorder>\n  <Channels>";
  for (int i = 0; i < recorder.channels; ++i) xml += "<Channel id=\"" + std::to_string(i + 1) + "\"/>";
  xml += "</Channels>\n</MAV>\n";
  WriteSettingsText(xml);
}

void SetProductDword(const char16_t* name, DWORD value) {
  CRegKey key;
  ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, kProductKey), ERROR_SUCCESS);
  ASSERT_EQ(key.SetDWORDValue(name, value), ERROR_SUCCESS);
}

void SetProductString(const char16_t* name, const std::string& value) {
  CRegKey key;
  ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, kProductKey), ERROR_SUCCESS);
  ASSERT_EQ(key.SetStringValue(name, U16(value).c_str()), ERROR_SUCCESS);
}

void DeleteProductValue(const char16_t* name) {
  CRegKey key;
  // A missing key or value is no error, so tests can call this whether or not they set anything.
  if (key.Open(HKEY_LOCAL_MACHINE, kProductKey) == ERROR_SUCCESS) key.DeleteValue(name);
}

CComPtr<IMavStorageLocationManager> NewManager() {
  CComPtr<IMavStorageLocationManager> manager;
  // Needs no registered class, so it also works in a child where nothing is registered.
  EXPECT_EQ(CMavStorageLocationManager::CreateInstance(&manager), S_OK);
  return manager;
}

LocationData ReadLocationData(IMavStorageLocationManager* manager) {
  LocationData data{};
  BSTR folder = nullptr;
  // Starts away from 0, so a call that forgot to write the count would not pass for an empty list.
  ULONG count = 99;
  StorageLocationData* records = nullptr;
  data.result = manager->GetStorageLocationData(&data.leaveSpaceFree, &folder, &count, &records);
  if (FAILED(data.result)) return data;
  EXPECT_NE(folder, nullptr);  // an empty folder is an empty string, never null
  data.storageFolder = U8(folder ? folder : u"");
  SysFreeString(folder);
  EXPECT_EQ(records == nullptr, count == 0);
  for (ULONG i = 0; i < count; ++i) {
    data.locations.push_back({records[i].locationId, U8(records[i].path), records[i].type});
    // Each path is a string of its own and has to be freed before the array that holds its
    // pointer.
    SysFreeString(records[i].path);
  }
  // Accepts null, so an empty list needs no branch.
  CoTaskMemFree(records);
  return data;
}

}  // namespace mav::test
