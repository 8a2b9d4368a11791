// `mavstorage migration commit` killed with SIGKILL at random moments while another process
// reads the stored layout in a loop: every read, and the registry after every kill, finds the
// layout from before the commit or the one after it, never an emptied or a mixed one.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>
#include <sstream>

#include "SiteTest.h"
#include "platform/RegKey.h"
#include "platform/RegistryTransaction.h"

namespace mav::test {
namespace {

constexpr const char16_t* kStorageConfigKey = u"SOFTWARE\\Corvex\\MVSSuite\\7.4\\StorageConfig";

// About 5 s here, 20 s under the sanitizers.
constexpr int kRounds = 300;

// Every value of the stored layout's key as "name=data" lines, read in one read transaction
// as the migration manager reads it; "" when the key is missing or empty.
std::string StoredSnapshot() {
  std::string text;
  LSTATUS status = RegRunReadTransaction(HKEY_LOCAL_MACHINE, [&]() -> LSTATUS {
    text.clear();
    CRegKey key;
    LSTATUS opened = key.Open(HKEY_LOCAL_MACHINE, kStorageConfigKey, KEY_READ);
    if (opened == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
    if (opened != ERROR_SUCCESS) return opened;
    for (DWORD i = 0;; ++i) {
      char16_t name[256];
      DWORD nameLength = 256;
      DWORD type = REG_NONE;
      BYTE data[2048];
      DWORD size = sizeof data;
      LSTATUS got = RegEnumValueW(key, i, name, &nameLength, nullptr, &type, data, &size);
      if (got == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
      if (got != ERROR_SUCCESS) return got;
      text += U8(std::u16string(name, nameLength)) + "=";
      if (type == REG_SZ && size % 2 == 0) {
        std::u16string value(reinterpret_cast<const char16_t*>(data), size / 2);
        text += U8(value.substr(0, value.find(u'\0')));
      } else if (type == REG_DWORD && size == 4) {
        DWORD value = 0;
        std::copy(data, data + 4, reinterpret_cast<BYTE*>(&value));
        text += std::to_string(value);
      } else {
        text += "<type " + std::to_string(type) + ", " + std::to_string(size) + " bytes>";
      }
      text += "\n";
    }
  });
  if (status != ERROR_SUCCESS) return "<read failed: " + std::to_string(status) + ">";
  return text;
}

class MavstorageMigrationCommitKill : public SiteTest {
 protected:
  void SetUp() override {
    // The reader works in the parent's site, which it is given.
    if (ChildRole().empty()) SiteTest::SetUp();
  }
};

// The reader: until the stop file appears, reads the stored layout and counts how often it
// was each of the two layouts; anything else fails it. The counts go to the report file.
void ReadUntilStopped() {
  const std::string layouts[2] = {std::getenv("MAV_TEST_LAYOUT_A"), std::getenv("MAV_TEST_LAYOUT_B")};
  const std::string stop = std::getenv("MAV_TEST_STOP");
  long seen[2] = {0, 0};
  long other = 0;
  std::string firstOther;
  while (!PathExists(stop)) {
    const std::string stored = StoredSnapshot();
    if (stored == layouts[0]) {
      ++seen[0];
    } else if (stored == layouts[1]) {
      ++seen[1];
    } else if (other++ == 0) {
      firstOther = stored;
    }
  }
  std::ofstream(std::getenv("MAV_TEST_REPORT")) << seen[0] << " " << seen[1] << " " << other << "\n";
  EXPECT_EQ(other, 0) << "the reader saw a layout that is neither, first:\n" << firstOther;
}

TEST_F(MavstorageMigrationCommitKill, AKilledCommitLeavesTheOldLayoutOrTheNewOneForEveryReader) {
  if (ChildRole() == "reader") {
    ReadUntilStopped();
    return;
  }
  // Two settings layouts that differ in most values: A as init made it, B without the index
  // location, without one of the content locations and with another reserve.
  const std::string settingsPath = Site() + "/config/MAV.XML";
  std::string settings[2];
  settings[0] = ReadFileText(settingsPath);
  EditSettings(R"(\s*<IndexLocations>[\s\S]*?</IndexLocations>)", "");
  EditSettings("<LeaveSpaceFree>2048<", "<LeaveSpaceFree>1024<");
  EditSettings(R"(\s*<Location>D:\\Content</Location>)", "");
  settings[1] = ReadFileText(settingsPath);
  ASSERT_FALSE(HasFatalFailure());

  // The layouts the two store, and how long a whole run of the tool takes here.
  std::string layouts[2];
  std::vector<double> runSeconds;
  for (int which : {1, 0, 1, 0, 1}) {
    WriteFileText(settingsPath, settings[which]);
    const auto start = std::chrono::steady_clock::now();
    ToolResult commit = RunTool({"migration", "commit", "--yes"});
    runSeconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    ASSERT_EQ(commit.exitCode, 0) << commit.err;
    layouts[which] = StoredSnapshot();
  }
  std::sort(runSeconds.begin(), runSeconds.end());
  const double commitSeconds = runSeconds[runSeconds.size() / 2];
  ASSERT_NE(layouts[0], layouts[1]);
  ASSERT_NE(layouts[0].find("IndexLocation0="), std::string::npos) << layouts[0];
  ASSERT_NE(layouts[1].find("LeaveSpaceFree=1024\nLocation0="), std::string::npos) << layouts[1];
  ASSERT_EQ(layouts[1].find("Location2="), std::string::npos) << layouts[1];

  TempFolder exchange;
  const std::string stop = exchange / "stop";
  const std::string report = exchange / "report";
  pid_t reader = SpawnChild(CurrentTestName(), "reader",
                            {{"MAV_TEST_LAYOUT_A", layouts[0]},
                             {"MAV_TEST_LAYOUT_B", layouts[1]},
                             {"MAV_TEST_STOP", stop},
                             {"MAV_TEST_REPORT", report}});
  ASSERT_GT(reader, 0);
  // However the loop below ends, the reader is stopped and its verdict taken.
  struct ReaderStop {
    const std::string& stop;
    pid_t reader;
    int exitCode = -1;
    int Stop() {
      if (reader > 0) {
        WriteFileText(stop, "");
        exitCode = WaitChild(reader);
        reader = -1;
      }
      return exitCode;
    }
    ~ReaderStop() { Stop(); }
  } readerStop{stop, reader};

  const unsigned seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  // Kills spread over a whole run of the tool, and a little past it.
  std::uniform_int_distribution<int> pause(0, static_cast<int>(commitSeconds * 1.25e6));
  int killedBefore = 0;  // the old layout stayed
  int killedAfter = 0;   // the new layout was in place
  for (int round = 0; round < kRounds && !HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string before = StoredSnapshot();
    const int from = before == layouts[0] ? 0 : 1;
    ASSERT_EQ(before, layouts[from]);
    WriteFileText(settingsPath, settings[1 - from]);
    const pid_t commit = StartTool({"migration", "commit", "--yes"});
    usleep(static_cast<useconds_t>(pause(random)));
    ::kill(commit, SIGKILL);
    const int exitCode = WaitChild(commit);
    const std::string after = StoredSnapshot();
    if (after == layouts[from]) {
      EXPECT_EQ(exitCode, 128 + SIGKILL) << "a commit that ended by itself stored nothing";
      ++killedBefore;
    } else if (after == layouts[1 - from]) {
      ++killedAfter;
    } else {
      ADD_FAILURE() << "after a kill (exit " << exitCode << ") the stored layout is neither the old one:\n"
                    << layouts[from] << "nor the new one:\n"
                    << layouts[1 - from] << "but:\n"
                    << after;
    }
  }

  EXPECT_EQ(readerStop.Stop(), 0) << "the reader saw a layout that is neither";
  std::istringstream counts(ReadFileText(report));
  long seen[2] = {0, 0};
  long other = -1;
  counts >> seen[0] >> seen[1] >> other;
  EXPECT_EQ(other, 0);
  EXPECT_GT(seen[0], 0);
  EXPECT_GT(seen[1], 0);
  // The kills fell on both sides of the moment the commit took effect.
  EXPECT_GT(killedBefore, 0);
  EXPECT_GT(killedAfter, 0);
  RecordProperty("killedBefore", killedBefore);
  RecordProperty("killedAfter", killedAfter);
}

}  // namespace
}  // namespace mav::test
