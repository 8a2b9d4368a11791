// Which file the database is, how it is made, and what happens when the file is missing or is
// not a video database: a clear result and one diagnostic line, never a crash.
#include <sys/stat.h>
#include <unistd.h>

#include "DbClientTestSupport.h"
#include "platform/Paths.h"

namespace mav::test {
namespace {

using DbClientDatabaseFile = DbClientMachine;

// The macro puts the Win32 code in the low word under 0x8007, so ERROR_FILE_NOT_FOUND, 2, becomes
// the 0x80070002 looked for in the diagnostic line.
const HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
// Expected for files that are readable but not a database this client accepts; kDamaged is for
// files that carry our marks or were cut from one of ours.
const HRESULT kNotOurs = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
const HRESULT kDamaged = HRESULT_FROM_WIN32(ERROR_DATABASE_FAILURE);

// Opens the database through the reading interface and returns that result, checking the out
// pointer on the way.
HRESULT OpenFiles(IMavDBAdmin* admin) {
  CComPtr<IMavDBClient> client;
  EXPECT_EQ(admin->QueryInterface(__uuidof(IMavDBClient), reinterpret_cast<void**>(&client)), S_OK);
  // A pointer that is neither null nor valid, so the check after a failure proves that the call
  // itself wrote null.
  IMvsFilesG2* files = reinterpret_cast<IMvsFilesG2*>(1);
  HRESULT result = client->GetMvsFilesG2(&files);
  if (SUCCEEDED(result)) {
    EXPECT_NE(files, nullptr);
    files->Release();
  } else {
    EXPECT_EQ(files, nullptr);
  }
  return result;
}

// A missing file gets a text of its own, so comparing before and after also notices a file that
// was made or removed.
std::string ReadBytes(const std::string& path) { return PathExists(path) ? ReadFileText(path) : "<none>"; }

// A database of ours with enough files to span many pages, closed again.
void MakeFilledDatabase() {
  // The new client takes its file from the DatabasePath setting, so the setting must already name
  // the file that the caller wants filled.
  CComPtr<IMavDBAdmin> admin = NewClient();
  ASSERT_EQ(admin->CreateDatabase(), S_OK);
  std::vector<MavDBFileRecord> records(3000, {u"D:\\Video", 0, 1, 1, Ticks(1), Ticks(2), 10, FALSE});
  ASSERT_EQ(admin->AddFiles(records.data(), static_cast<ULONG>(records.size()), nullptr), S_OK);
}

TEST_F(DbClientDatabaseFile, AMissingDatabaseIsNotFoundUntilItIsMade) {
  CComPtr<IMavDBAdmin> admin = NewClient();
  EXPECT_EQ(OpenFiles(admin), kNotFound);
  ASSERT_EQ(Lines().size(), 1u);
  EXPECT_NE(Lines()[0].find(m_databaseFile), std::string::npos) << Lines()[0];
  EXPECT_NE(Lines()[0].find("unable to open database file"), std::string::npos) << Lines()[0];
  EXPECT_NE(Lines()[0].find("0x80070002"), std::string::npos) << Lines()[0];
  // The administrative side too, without making the file.
  EXPECT_EQ(admin->AddFile(CComBSTR(u"D:\\"), 0, 1, 1, Ticks(0), Ticks(0), 1, false, nullptr), kNotFound);
  EXPECT_EQ(Lines().size(), 2u);
  EXPECT_FALSE(PathExists(m_databaseFile));

  EXPECT_EQ(admin->CreateDatabase(), S_OK);
  EXPECT_EQ(OpenFiles(admin), S_OK);
  EXPECT_EQ(admin->AddFile(CComBSTR(u"D:\\"), 0, 1, 1, Ticks(0), Ticks(0), 1, false, nullptr), S_OK);
  // Still two lines: the successful calls add none.
  EXPECT_EQ(Lines().size(), 2u);
}

TEST_F(DbClientDatabaseFile, FilesThatAreNotOurDatabaseAreRefused) {
  struct Case {
    const char* name;
    void (*make)(const std::string& path);
    HRESULT result;
    const char* reason;  // a part of the diagnostic line
    HRESULT created;     // what CreateDatabase then answers
  } cases[] = {
      {"a text file", [](const std::string& path) { WriteFileText(path, "DatabasePath is a text file\n"); }, kNotOurs,
       "file is not a database", kNotOurs},
      {"a truncated database",
       [](const std::string& path) {
         MakeFilledDatabase();
         ASSERT_EQ(truncate(path.c_str(), 3 * 4096), 0);
       },
       kDamaged, "malformed", kDamaged},
      {"a database cut inside its header",
       [](const std::string& path) {
         MakeFilledDatabase();
         ASSERT_EQ(truncate(path.c_str(), 50), 0);
       },
       kDamaged, "malformed", kDamaged},
      {"a database cut inside its first page",
       [](const std::string& path) {
         MakeFilledDatabase();
         ASSERT_EQ(truncate(path.c_str(), 1000), 0);
       },
       kDamaged, "malformed", kDamaged},
      {"another program's database",
       [](const std::string& path) {
         ExecuteSql(path, "CREATE TABLE files (name TEXT); INSERT INTO files VALUES ('x');");
       },
       kNotOurs, "not a video database: application_id 0", kNotOurs},
      {"another program's marked database",
       [](const std::string& path) { ExecuteSql(path, "PRAGMA application_id = 1234; CREATE TABLE t (x);"); }, kNotOurs,
       "not a video database: application_id 1234", kNotOurs},
      {"a later format of ours",
       [](const std::string& path) {
         MakeFilledDatabase();
         ExecuteSql(path, "PRAGMA user_version = 3;");
       },
       kNotOurs, "format 3, this client reads format 2", kNotOurs},
      {"ours with a table missing",
       [](const std::string& path) {
         MakeFilledDatabase();
         ExecuteSql(path, "DROP TABLE location_usage;");
       },
       kDamaged, "no such table", kDamaged},
      // An empty file is no database yet; making one in it is fine.
      {"an empty file", [](const std::string& path) { WriteFileText(path, ""); }, kNotOurs, "the file holds no tables",
       S_OK},
      {"a folder", [](const std::string& path) { MakeFolders(path); }, E_ACCESSDENIED, "not a regular file",
       E_ACCESSDENIED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = m_folder / (std::string(c.name) + ".db");
    SetDatabasePath(U16(path));
    c.make(path);
    std::string before = ReadBytes(path);
    size_t lines = Lines().size();

    CComPtr<IMavDBAdmin> admin = NewClient();
    EXPECT_EQ(OpenFiles(admin), c.result);
    ASSERT_EQ(Lines().size(), lines + 1);
    const std::string line = Lines().back();
    EXPECT_NE(line.find(path), std::string::npos) << line;
    EXPECT_NE(line.find(c.reason), std::string::npos) << line;
    char code[16];
    snprintf(code, sizeof code, "0x%08x", static_cast<unsigned>(c.result));
    EXPECT_NE(line.find(code), std::string::npos) << line;
    EXPECT_EQ(ReadBytes(path), before);

    // The administrative side refuses the same way and never makes its own database there,
    // except in an empty file.
    EXPECT_EQ(NewClient()->CreateDatabase(), c.created);
    EXPECT_EQ(Lines().size(), lines + (c.created == S_OK ? 1 : 2));
    if (c.created == S_OK) {
      EXPECT_EQ(OpenFiles(NewClient()), S_OK);
    } else {
      EXPECT_EQ(ReadBytes(path), before);
    }
  }
}

TEST_F(DbClientDatabaseFile, MakingItAgainKeepsTheDatabaseAsItIs) {
  CComPtr<IMavDBAdmin> admin = NewClient();
  ASSERT_EQ(admin->CreateDatabase(), S_OK);
  LONGLONG id = 0;
  ASSERT_EQ(admin->AddFile(CComBSTR(u"D:\\Video"), 0, 1, 1, Ticks(1), Ticks(2), 77, true, &id), S_OK);
  // S_FALSE is still a success code, so callers that must know whether a database was made have to
  // compare with S_OK. The same object and a new one answer alike.
  EXPECT_EQ(admin->CreateDatabase(), S_FALSE);
  EXPECT_EQ(NewClient()->CreateDatabase(), S_FALSE);
  CComPtr<IMvsFileEnum> files;
  ASSERT_EQ(NewClient()->ListFiles(&files), S_OK);
  std::vector<MvsFileInfo> listed = Drain(files);
  ASSERT_EQ(listed.size(), 1u);
  // The record added before the repeated calls is still there under its id, so nothing was
  // rebuilt.
  EXPECT_EQ(listed[0].fileId, id);
  EXPECT_EQ(listed[0].size, 77u);
  EXPECT_TRUE(Lines().empty());
}

TEST_F(DbClientDatabaseFile, TheFileIsMarkedAsOurs) {
  ASSERT_EQ(NewClient()->CreateDatabase(), S_OK);
  EXPECT_EQ(QueryNumber(m_databaseFile, "PRAGMA application_id"), 0x4D415644);  // "MAVD"
  EXPECT_EQ(QueryNumber(m_databaseFile, "PRAGMA user_version"), 2);
  // Counts only the five names listed, so the result is 5 only if each of them exists as a table.
  EXPECT_EQ(QueryNumber(m_databaseFile,
                        "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN "
                        "('locations', 'tracks', 'files', 'location_usage', 'track_usage')"),
            5);
  EXPECT_EQ(QueryNumber(m_databaseFile, "SELECT count(*) FROM sqlite_master WHERE type = 'trigger'"), 10);
}

TEST_F(DbClientDatabaseFile, DatabasePathNamesTheFile) {
  // A native path, and a Windows path on a drive of the test machine.
  std::string native = m_folder / "native.db";
  std::string driveFolder = m_folder / "volume";
  MakeFolders(driveFolder + "/db");
  std::string devices = mav::platform::MachineRoot() + "/dosdevices";
  MakeFolders(devices);
  unlink((devices + "/v:").c_str());
  ASSERT_EQ(symlink(driveFolder.c_str(), (devices + "/v:").c_str()), 0);
  struct Case {
    std::u16string configured;
    std::string file;
  } cases[] = {{U16(native), native},
               {u"V:\\db\\video.db", driveFolder + "/db/video.db"},
               {u"v:/db/Second.db", driveFolder + "/db/Second.db"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    SetDatabasePath(c.configured);
    CComPtr<IMavDBAdmin> admin = NewClient();
    ASSERT_EQ(admin->CreateDatabase(), S_OK);
    EXPECT_EQ(QueryNumber(c.file, "PRAGMA application_id"), 0x4D415644);
    CComBSTR path;
    ASSERT_EQ(admin->GetDatabasePath(&path), S_OK);
    EXPECT_EQ(std::u16string(path.m_str, path.Length()), c.configured);
  }
  EXPECT_FALSE(PathExists(m_databaseFile));

  // A folder on the way that is missing is not made.
  SetDatabasePath(u"V:\\missing\\video.db");
  EXPECT_EQ(NewClient()->CreateDatabase(), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(Lines().size(), 1u);
  EXPECT_FALSE(PathExists(driveFolder + "/missing"));
}

TEST_F(DbClientDatabaseFile, AnObjectKeepsTheFileItFirstUsed) {
  CComPtr<IMavDBAdmin> first = NewClient();
  ASSERT_EQ(first->CreateDatabase(), S_OK);
  std::string other = m_folder / "other.db";
  SetDatabasePath(U16(other));
  // The setting already names other.db, but this object has used its first file and must go on
  // with it.
  ASSERT_EQ(first->AddFile(CComBSTR(u"D:\\"), 0, 1, 1, Ticks(0), Ticks(0), 1, false, nullptr), S_OK);
  EXPECT_EQ(OpenFiles(first), S_OK);
  CComBSTR path;
  ASSERT_EQ(first->GetDatabasePath(&path), S_OK);
  EXPECT_EQ(U8(std::u16string(path.m_str, path.Length())), m_databaseFile);
  EXPECT_EQ(QueryNumber(m_databaseFile, "SELECT count(*) FROM files"), 1);
  // A new object reads the setting again.
  EXPECT_EQ(OpenFiles(NewClient()), kNotFound);
  EXPECT_EQ(NewClient()->GetDatabasePath(nullptr), E_POINTER);
}

// The default, MavVideo.db in the configuration folder, needs a process that has not worked
// out its configuration folder yet.
TEST_F(DbClientDatabaseFile, WithoutTheSettingItIsMavVideoDbInTheConfigurationFolder) {
  // The parent starts this same test again in a child process, which takes this branch. Its exit
  // code tells the parent which step failed: 2 making the database, 3 asking for the path, 4 a
  // different path.
  if (ChildRole() == "default") {
    CComPtr<IMavDBAdmin> admin = NewClient();
    if (admin->CreateDatabase() != S_OK) std::exit(2);
    CComBSTR path;
    if (admin->GetDatabasePath(&path) != S_OK) std::exit(3);
    std::exit(U8(std::u16string(path.m_str, path.Length())) == std::getenv("EXPECTED_DATABASE") ? 0 : 4);
  }
  std::string config = m_folder / "config";
  MakeFolders(config);
  // An empty text removes the setting, so the child has to fall back to the default.
  SetDatabasePath(u"");
  SetProductValue(u"ConfigPath", U16(config));  // without the separator, as administrators write it
  // The client joins folder and name with a backslash, so that is the text expected from it. The
  // file itself is opened further down with a forward slash.
  std::string expected = config + "\\MavVideo.db";
  EXPECT_EQ(RunChild(CurrentTestName(), "default", {{"EXPECTED_DATABASE", expected}}), 0);
  // Removed again because the value is stored in the test machine, not in this process.
  SetProductValue(u"ConfigPath", u"");
  EXPECT_EQ(QueryNumber(config + "/MavVideo.db", "PRAGMA application_id"), 0x4D415644);
}

}  // namespace
}  // namespace mav::test
