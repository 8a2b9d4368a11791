#include "DbClientTestSupport.h"

#include <dlfcn.h>

#include "platform/ComRuntime.h"
#include "platform/RegKey.h"
#include "platform/WideString.h"

namespace mav::test {

namespace {

constexpr WCHAR kProductKey[] = u"SOFTWARE\\Corvex\\MVSSuite\\7.4";

// Registers the component in the test machine the way an installer would: load the library,
// call its DllRegisterServer. Children share their parent's machine and find it there.
class RegisteredComponent : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!ChildRole().empty()) return;
    void* library = dlopen(MAV_DBCLIENT_LIBRARY, RTLD_NOW);
    ASSERT_NE(library, nullptr) << dlerror();
    auto registerServer = reinterpret_cast<HRESULT (*)()>(dlsym(library, "DllRegisterServer"));
    ASSERT_NE(registerServer, nullptr);
    ASSERT_EQ(registerServer(), S_OK);
  }
};

// Runs during static initialization, before the tests start, so the component is registered before
// any fixture asks for it. GoogleTest takes ownership of the environment.
const auto* const g_component = ::testing::AddGlobalTestEnvironment(new RegisteredComponent);

}  // namespace

// Stores a text, or removes the value if the text is empty. Removing one that is not there counts
// as done, so clean-up can be repeated.
void SetProductValue(const WCHAR* name, const std::u16string& text) {
  CRegKey key;
  ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, kProductKey), ERROR_SUCCESS);
  if (text.empty()) {
    LSTATUS status = key.DeleteValue(name);
    ASSERT_TRUE(status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) << status;
  } else {
    ASSERT_EQ(key.SetStringValue(name, text.c_str()), ERROR_SUCCESS);
  }
}

void SetProductNumber(const WCHAR* name, DWORD value) {
  CRegKey key;
  ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, kProductKey), ERROR_SUCCESS);
  if (value == 0) {
    LSTATUS status = key.DeleteValue(name);
    ASSERT_TRUE(status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) << status;
  } else {
    ASSERT_EQ(key.SetDWORDValue(name, value), ERROR_SUCCESS);
  }
}

void SetDatabasePath(const std::u16string& path) { SetProductValue(u"DatabasePath", path); }

// Splits the count into halves: 0x100000002 gives a high part of 1 and a low part of 2. TicksOf
// reverses it.
FILETIME Ticks(ULONGLONG ticks) {
  return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
}

ULONGLONG TicksOf(const FILETIME& time) {
  // The high part is widened before the shift, which would otherwise be done in 32 bits and lose
  // it.
  return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// Collects the rows of an enumerator that already stands on its first row, so Current comes before
// MoveNext. It therefore needs at least one row.
std::vector<MvsFileInfo> Drain(IMvsFileEnum* files) {
  std::vector<MvsFileInfo> rows;
  for (;;) {
    MvsFileInfo row{};
    EXPECT_EQ(files->Current(&row), S_OK);
    rows.push_back(row);
    VARIANT_BOOL more = VARIANT_TRUE;
    HRESULT moved = files->MoveNext(&more);
    if (moved == S_FALSE) {
      EXPECT_EQ(more, VARIANT_FALSE);
      break;
    }
    EXPECT_EQ(moved, S_OK);
    EXPECT_EQ(more, VARIANT_TRUE);
    // Any result other than S_OK ends the loop, so a failing enumerator cannot keep the test
    // running forever.
    if (moved != S_OK) break;
  }
  return rows;
}

std::vector<LONGLONG> IdsOf(const std::vector<MvsFileInfo>& files) {
  std::vector<LONGLONG> ids;
  for (const MvsFileInfo& file : files) ids.push_back(file.fileId);
  return ids;
}

CComPtr<IMavDBAdmin> NewClient() {
  CComPtr<IMavDBAdmin> admin;
  EXPECT_EQ(admin.CoCreateInstance(CLSID_MavDBClient), S_OK);
  return admin;
}

// Returns the first column of the first row, or -1 if there is none. The read-only open makes sure
// that a check never creates the file it looks at.
long long QueryNumber(const std::string& databaseFile, const std::string& sql) {
  sqlite3* db = nullptr;
  long long value = -1;
  if (sqlite3_open_v2(databaseFile.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
      value = sqlite3_column_int64(statement, 0);
    else
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
    sqlite3_finalize(statement);
  }
  // SQLite wants the handle closed even when opening failed; a null handle is accepted.
  sqlite3_close(db);
  return value;
}

void ExecuteSql(const std::string& databaseFile, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(databaseFile.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
  sqlite3_busy_timeout(db, 10000);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << sql << ": " << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

std::vector<std::string> DbClientMachine::Lines() const {
  std::vector<std::string> texts;
  for (const RecordingAppLog::Entry& entry : m_appLog.Entries()) texts.push_back(U8(entry.text));
  return texts;
}

void DbClientMachine::SetUp() {
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  // Recorded so that TearDown, which also runs after a failed SetUp, balances only a call that
  // succeeded.
  m_comInitialized = true;
  // A child works on the database its parent named.
  if (!ChildRole().empty()) return;
  m_databaseFile = m_folder / "MavVideo.db";
  SetDatabasePath(U16(m_databaseFile));
}

void DbClientMachine::TearDown() {
  // Only the parent clears the setting; a child that did so would take it from its parent and
  // siblings.
  if (ChildRole().empty()) SetDatabasePath(u"");
  if (m_comInitialized) CoUninitialize();
}

void DbClientTest::SetUp() {
  DbClientMachine::SetUp();
  // A fatal assertion returns only from the function it is in, so the base SetUp may have stopped
  // early and has to be checked here.
  if (HasFatalFailure()) return;
  m_admin = NewClient();
  ASSERT_TRUE(m_admin);
  if (ChildRole().empty()) {
    ASSERT_EQ(m_admin->CreateDatabase(), S_OK);
  }
  CComPtr<IMavDBClient> client;
  ASSERT_EQ(m_admin.QueryInterface(&client), S_OK);
  ASSERT_EQ(client->GetMvsFilesG2(&m_files), S_OK);
  ASSERT_TRUE(m_files);
}

void DbClientTest::TearDown() {
  // Both interfaces must be released before the base class shuts COM down.
  m_files.Release();
  m_admin.Release();
  DbClientMachine::TearDown();
}

// Adds one file that ends 10 ticks after its start and returns its id.
LONGLONG DbClientTest::Add(const std::u16string& location, ULONGLONG size, bool isProtected, ULONGLONG start,
                           LONG channel, LONG streamType, LONG trackType) {
  LONGLONG id = 0;
  EXPECT_EQ(m_admin->AddFile(CComBSTR(location.c_str()), channel, streamType, trackType, Ticks(start),
                             Ticks(start + 10), size, isProtected, &id),
            S_OK);
  EXPECT_GT(id, 0);
  return id;
}

LONG DbClientTest::LocationId(const std::u16string& path) {
  LONG id = 0;
  EXPECT_EQ(m_files->GetLocationId(CComBSTR(path.c_str()), &id, false), S_OK) << U8(path);
  return id;
}

void DbClientTest::ExpectUsage(const std::u16string& path, ULONGLONG recorderBytes, ULONGLONG protectedBytes) {
  // Both start at 1, so an expected 0 proves that the call wrote its results.
  ULONGLONG recorder = 1, protectedOnes = 1;
  EXPECT_EQ(m_files->GetLocationUsage(&recorder, &protectedOnes, LocationId(path), 0, 0, 0), S_OK);
  EXPECT_EQ(recorder, recorderBytes) << U8(path);
  EXPECT_EQ(protectedOnes, protectedBytes) << U8(path);
}

}  // namespace mav::test
