// The component as the COM runtime sees it: its registry entry, its class object, the
// interfaces of its objects, and when it may be unloaded.
#include <dlfcn.h>

#include "DbClientTestSupport.h"
#include "platform/RegKey.h"

namespace mav::test {
namespace {

using DbClientRegistration = DbClientMachine;

// Calls the library's exported entry points by name and creates its objects through COM, to check
// the registry entry, the interface answers and the unload answer. Entry finds only a library that
// is already loaded, since RTLD_NOLOAD loads nothing, and dlclose gives back just the reference
// that dlopen took. The address it returns therefore holds only while something else keeps the
// library loaded.
void* Entry(const char* name) {
  void* library = dlopen(MAV_DBCLIENT_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(library, nullptr);
  void* entry = library ? dlsym(library, name) : nullptr;
  if (library) dlclose(library);
  return entry;
}

// Fits only exports that take no arguments and return an HRESULT; DllGetClassObject needs its own
// cast.
HRESULT CallEntry(const char* name) { return reinterpret_cast<HRESULT (*)()>(Entry(name))(); }

constexpr WCHAR kServerKey[] = u"CLSID\\{AB71552B-5155-4F8F-905C-761171105D21}\\InprocServer32";

// A null name reads the key's default value. The two marker texts let a failed comparison tell a
// missing key from a missing value.
std::u16string StringValue(const WCHAR* keyName, const WCHAR* name) {
  CRegKey key;
  if (key.Open(HKEY_CLASSES_ROOT, keyName, KEY_READ) != ERROR_SUCCESS) return u"<no key>";
  WCHAR text[4096];
  DWORD chars = 4096;
  if (key.QueryStringValue(name, text, &chars) != ERROR_SUCCESS) return u"<no value>";
  return text;
}

TEST_F(DbClientRegistration, TheRegistryNamesTheLibraryUntilUnregistered) {
  EXPECT_EQ(U8(StringValue(kServerKey, nullptr)), MAV_DBCLIENT_LIBRARY);
  EXPECT_EQ(StringValue(kServerKey, u"ThreadingModel"), u"Free");

  ASSERT_EQ(CallEntry("DllUnregisterServer"), S_OK);
  EXPECT_EQ(StringValue(kServerKey, nullptr), u"<no key>");
  CComPtr<IMavDBAdmin> admin;
  EXPECT_EQ(admin.CoCreateInstance(CLSID_MavDBClient), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(CallEntry("DllUnregisterServer"), S_OK);  // not registered is no failure

  // Registering again puts back the entry removed above, and the same empty pointer can then
  // create the object.
  ASSERT_EQ(CallEntry("DllRegisterServer"), S_OK);
  EXPECT_EQ(admin.CoCreateInstance(CLSID_MavDBClient), S_OK);
}

TEST_F(DbClientRegistration, ObjectsAnswerTheirInterfacesAndHoldTheLibrary) {
  auto getClassObject = reinterpret_cast<HRESULT (*)(REFCLSID, REFIID, void**)>(Entry("DllGetClassObject"));
  ASSERT_NE(getClassObject, nullptr);
  // Starts as something other than null, so the check below proves that the refused call cleared
  // it. IID_IUnknown serves as a class id the library does not have.
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(getClassObject(IID_IUnknown, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(CallEntry("DllCanUnloadNow"), S_OK);

  {
    // The inner block destroys every pointer before the last unload check.
    CComPtr<IMavDBAdmin> admin = NewClient();
    ASSERT_TRUE(admin);
    EXPECT_EQ(CallEntry("DllCanUnloadNow"), S_FALSE);
    CComPtr<IMavDBClient> client;
    CComPtr<IUnknown> fromAdmin, fromClient;
    ASSERT_EQ(admin.QueryInterface(&client), S_OK);
    ASSERT_EQ(admin.QueryInterface(&fromAdmin), S_OK);
    ASSERT_EQ(client.QueryInterface(&fromClient), S_OK);
    // COM identity: asking for IUnknown through either interface must give the same pointer.
    EXPECT_EQ(fromAdmin.p, fromClient.p);
    CComPtr<IMvsFilesG2> notHere;
    EXPECT_EQ(client.QueryInterface(&notHere), E_NOINTERFACE);
    EXPECT_EQ(client->GetMvsFilesG2(nullptr), E_POINTER);

    ASSERT_EQ(admin->CreateDatabase(), S_OK);
    ASSERT_EQ(admin->AddFile(CComBSTR(u"D:\\"), 0, 1, 1, Ticks(0), Ticks(0), 1, false, nullptr), S_OK);
    CComPtr<IMvsFilesG2> files;
    ASSERT_EQ(client->GetMvsFilesG2(&files), S_OK);
    CComPtr<IMvsFilesG2> again;
    EXPECT_EQ(files.QueryInterface(&again), S_OK);
    CComPtr<IMvsFileEnum> listed;
    ASSERT_EQ(admin->ListFiles(&listed), S_OK);
    CComPtr<IMvsFileEnum> enumAgain;
    EXPECT_EQ(listed.QueryInterface(&enumAgain), S_OK);

    // What is left alive holds the library: here the enumerator alone.
    admin.Release();
    client.Release();
    fromAdmin.Release();
    fromClient.Release();
    files.Release();
    again.Release();
    enumAgain.Release();
    EXPECT_EQ(CallEntry("DllCanUnloadNow"), S_FALSE);
  }
  EXPECT_EQ(CallEntry("DllCanUnloadNow"), S_OK);
}

}  // namespace
}  // namespace mav::test
