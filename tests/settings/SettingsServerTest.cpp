// The library as an in-process server: its class object, its registry entries, and when it
// may be unloaded.
#include <climits>
#include <cstdlib>
#include <string>

#include "SettingsTestSupport.h"
#include "platform/RegKey.h"

namespace {

using namespace mav::test;

const std::u16string kClassKey = u"CLSID\\{63BF0DED-794B-49CF-86D0-47F3973D1AD0}";

class SettingsServerTest : public SettingsTest {
 protected:
  // Calls the export directly instead of going through COM, so the test sees the library's own
  // answer. A missing export becomes E_FAIL, which fails the expectation instead of calling
  // through null.
  HRESULT CanUnloadNow() {
    auto entry = reinterpret_cast<LPFNCANUNLOADNOW>(SettingsLibraryEntry("DllCanUnloadNow"));
    return entry ? entry() : E_FAIL;
  }
  HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** object) {
    auto entry = reinterpret_cast<LPFNGETCLASSOBJECT>(SettingsLibraryEntry("DllGetClassObject"));
    return entry ? entry(clsid, riid, object) : E_FAIL;
  }
  HRESULT Unregister() {
    auto entry = reinterpret_cast<HRESULT (*)()>(SettingsLibraryEntry("DllUnregisterServer"));
    return entry ? entry() : E_FAIL;
  }
};

// A null name reads the key's default value. Any failure, a missing value or one too long for the
// buffer included, yields "(none)", which then shows up in the failed comparison.
std::u16string StringValue(const CRegKey& key, const WCHAR* name) {
  WCHAR text[PATH_MAX + 1];
  DWORD chars = PATH_MAX + 1;
  if (key.QueryStringValue(name, text, &chars) != ERROR_SUCCESS) return u"(none)";
  return text;
}

// Applied to both sides of a comparison so that symbolic links or relative parts do not make one
// file look like two. A path that cannot be resolved is compared as it stands.
std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? resolved : path;
}

TEST_F(SettingsServerTest, RegistrationWritesTheClassAndUnregistrationRemovesIt) {
  // The fixture registered the library.
  CRegKey classKey;
  ASSERT_EQ(classKey.Open(HKEY_CLASSES_ROOT, kClassKey.c_str(), KEY_READ), ERROR_SUCCESS);
  EXPECT_EQ(StringValue(classKey, nullptr), u"MAVSettings");
  CRegKey server;
  ASSERT_EQ(server.Open(classKey, u"InprocServer32", KEY_READ), ERROR_SUCCESS);
  EXPECT_EQ(RealPath(U8(StringValue(server, nullptr))), RealPath(MAV_SETTINGS_LIBRARY));
  EXPECT_EQ(StringValue(server, u"ThreadingModel"), u"Free");
  // Both keys are closed before the class is unregistered, so no handle of the test is open on
  // what gets deleted, and classKey is free to be opened again below.
  server.Close();
  classKey.Close();
  // Registering again changes nothing.
  EXPECT_EQ(RegisterSettingsLibrary(), S_OK);
  EXPECT_TRUE(NewSettings());

  EXPECT_EQ(Unregister(), S_OK);
  EXPECT_EQ(classKey.Open(HKEY_CLASSES_ROOT, kClassKey.c_str(), KEY_READ), ERROR_FILE_NOT_FOUND);
  CComPtr<IMAVSettings> settings;
  // Creation through COM must fail too, which shows that the registry entry is what makes the
  // class reachable.
  EXPECT_EQ(settings.CoCreateInstance(CLSID_MAVSettings, nullptr, CLSCTX_INPROC_SERVER), REGDB_E_CLASSNOTREG);
  // A class that is not registered is no failure to unregister.
  EXPECT_EQ(Unregister(), S_OK);

  // Registering after a removal has to bring the class back in full, so an object is created once
  // more.
  EXPECT_EQ(RegisterSettingsLibrary(), S_OK);
  EXPECT_TRUE(NewSettings());
}

TEST_F(SettingsServerTest, TheLibraryMayBeUnloadedOnlyWhenNothingOfItLives) {
  // Loading and registering alone must not count as use. This also relies on earlier tests in the
  // process having released all their objects.
  EXPECT_EQ(CanUnloadNow(), S_OK);
  CComPtr<IMAVSettings> settings = NewSettings();
  ASSERT_TRUE(settings);
  EXPECT_EQ(CanUnloadNow(), S_FALSE);
  ASSERT_EQ(Load(settings, std::string(MAV_SETTINGS_FIXTURES "/MAV.XML")), S_OK);
  CComPtr<IRecorderSettings> recorder;
  CComPtr<IChannels> channels;
  ASSERT_EQ(settings->get_Recorder(&recorder), S_OK);
  ASSERT_EQ(settings->get_Channels(&channels), S_OK);

  // The parts hold the library as the settings object does.
  settings.Release();
  // The settings object's reference is gone but two parts remain. They are released one at a time,
  // so a part that failed to hold the library would show as an early S_OK.
  EXPECT_EQ(CanUnloadNow(), S_FALSE);
  recorder.Release();
  EXPECT_EQ(CanUnloadNow(), S_FALSE);
  channels.Release();
  EXPECT_EQ(CanUnloadNow(), S_OK);

  // So do a class object handed out and a LockServer.
  CComPtr<IClassFactory> factory;
  ASSERT_EQ(GetClassObject(CLSID_MAVSettings, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  EXPECT_EQ(CanUnloadNow(), S_FALSE);
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  factory.Release();
  // With the factory released, only the lock count keeps the answer at S_FALSE.
  EXPECT_EQ(CanUnloadNow(), S_FALSE);
  // Unlocking needs a class object again; taking it is what LockServer(FALSE) balances.
  ASSERT_EQ(GetClassObject(CLSID_MAVSettings, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  factory.Release();
  EXPECT_EQ(CanUnloadNow(), S_OK);
}

TEST_F(SettingsServerTest, TheClassObjectMakesSettingsObjectsOnly) {
  // Starts non-null so that the null check after the refused call proves the output was cleared.
  void* object = reinterpret_cast<void*>(1);
  // Differs from the class key above only in its last byte, D1 instead of D0, so a comparison that
  // skipped the end of the id would be caught.
  const CLSID other = {0x63BF0DED, 0x794B, 0x49CF, {0x86, 0xD0, 0x47, 0xF3, 0x97, 0x3D, 0x1A, 0xD1}};
  EXPECT_EQ(GetClassObject(other, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(GetClassObject(CLSID_MAVSettings, IID_IClassFactory, nullptr), E_POINTER);

  CComPtr<IClassFactory> factory;
  ASSERT_EQ(GetClassObject(CLSID_MAVSettings, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  CComPtr<IMAVSettings> settings;
  ASSERT_EQ(factory->CreateInstance(nullptr, __uuidof(IMAVSettings), reinterpret_cast<void**>(&settings)), S_OK);
  // A non-null outer object asks for aggregation, which this class refuses.
  EXPECT_EQ(factory->CreateInstance(settings, IID_IUnknown, &object), CLASS_E_NOAGGREGATION);
  // A recorder is reached through a loaded settings object and cannot be created by itself.
  EXPECT_EQ(factory->CreateInstance(nullptr, __uuidof(IRecorderSettings), &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  // Each object is its own: one object's document is not another's.
  CComPtr<IMAVSettings> second;
  ASSERT_EQ(factory->CreateInstance(nullptr, __uuidof(IMAVSettings), reinterpret_cast<void**>(&second)), S_OK);
  ASSERT_EQ(Load(settings, std::string(MAV_SETTINGS_FIXTURES "/MAV.XML")), S_OK);
  CComPtr<IRecorderSettings> recorder;
  // The first object has just loaded a document; a document shared between objects would make this
  // call succeed.
  EXPECT_EQ(second->get_Recorder(&recorder), E_UNEXPECTED);
}

}  // namespace
