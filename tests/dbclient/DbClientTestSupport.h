// What the database client's tests share: the component registered in the test machine, a
// fixture with COM, a private folder, the database path set and the application log
// recording, and small helpers for times, records and enumerators.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "dbclient/MavDBAdmin.h"
#include "platform/ComPtr.h"
#include "support/AppLogRecorder.h"
#include "support/TestSupport.h"

namespace mav::test {

// The registry's "DatabasePath"; an empty text removes it.
void SetDatabasePath(const std::u16string& path);
// A string value under HKLM\SOFTWARE\Corvex\MVSSuite\7.4; an empty text removes it.
void SetProductValue(const WCHAR* name, const std::u16string& text);
// A REG_DWORD under the same key; 0 removes it.
void SetProductNumber(const WCHAR* name, DWORD value);

FILETIME Ticks(ULONGLONG ticks);
ULONGLONG TicksOf(const FILETIME& time);

// Walks the enumerator from where it stands to its end, checking the contract on the way.
std::vector<MvsFileInfo> Drain(IMvsFileEnum* files);
std::vector<LONGLONG> IdsOf(const std::vector<MvsFileInfo>& files);

// A new instance of the class through the registry.
CComPtr<IMavDBAdmin> NewClient();

// One number from a query on the database file, read with SQLite directly.
long long QueryNumber(const std::string& databaseFile, const std::string& sql);
// Runs SQL on the database file directly, as another program would.
void ExecuteSql(const std::string& databaseFile, const std::string& sql);

// COM, a private folder holding the database file that "DatabasePath" names (not made yet),
// and the application log recording for each test.
class DbClientMachine : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The texts of the diagnostic lines so far, in UTF-8.
  std::vector<std::string> Lines() const;

  TempFolder m_folder;
  std::string m_databaseFile;  // native path, the one "DatabasePath" names
  RecordingAppLog m_appLog;

 private:
  ScopedAppLog m_scopedAppLog{&m_appLog};
  bool m_comInitialized = false;
};

// The same with the database made and open, through both interfaces of one client object.
class DbClientTest : public DbClientMachine {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Adds one file, failing the test when it cannot; returns its id.
  LONGLONG Add(const std::u16string& location, ULONGLONG size, bool isProtected = false, ULONGLONG start = 0,
               LONG channel = 0, LONG streamType = MavStm_Event, LONG trackType = MavTrk_EventIndex);
  LONG LocationId(const std::u16string& path);
  void ExpectUsage(const std::u16string& path, ULONGLONG recorderBytes, ULONGLONG protectedBytes);

  CComPtr<IMavDBAdmin> m_admin;
  CComPtr<IMvsFilesG2> m_files;
};

}  // namespace mav::test
