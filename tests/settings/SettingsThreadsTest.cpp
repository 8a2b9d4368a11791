// Free-threaded use: readers on many threads while the document is reloaded, and objects
// made and used on many threads at once.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "SettingsTestSupport.h"

namespace {

using namespace mav::test;

// The macro must expand to a string literal, because the path is formed by joining two adjacent
// literals.
const std::string kFixture = MAV_SETTINGS_FIXTURES "/MAV.XML";

class SettingsThreadsTest : public SettingsTest {};

// Each thread of a free-threaded client enters the multithreaded apartment itself.
class ThreadCom {
 public:
  ThreadCom() : m_result(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~ThreadCom() {
    // S_FALSE, the answer on a thread that is already initialised, counts as success and needs its
    // own CoUninitialize; a failed call must not be balanced.
    if (SUCCEEDED(m_result)) CoUninitialize();
  }
  // A copy would uninitialise the apartment a second time for a single CoInitializeEx.
  ThreadCom(const ThreadCom&) = delete;
  ThreadCom& operator=(const ThreadCom&) = delete;

 private:
  HRESULT m_result;
};

// Derives the fields from the folder so that two documents differ nearly everywhere and a mixture
// shows. With u"D:\\First", 8 characters long, the name is "D:\First recorder" and the free space
// 8000; the content locations are the index locations reversed. The drive letters are the same for
// both.
SettingsValues Values(const std::u16string& folder, const std::vector<std::u16string>& locations, LONG channels) {
  SettingsValues values;
  values.name = folder + u" recorder";
  values.storageFolder = folder;
  values.driveLetters = u"DE";
  values.leaveSpaceFree = static_cast<ULONG>(folder.size() * 1000);
  values.indexLocations = locations;
  values.contentLocations = {locations.rbegin(), locations.rend()};
  values.channels = channels;
  return values;
}

// Writes the values as they stand, without escaping, so they must hold no markup characters such
// as & or <, and the name no double quote.
std::string Document(const SettingsValues& values) {
  std::string document = "<MAV><Recorder name=\"" + U8(values.name) + "\"><StorageFolder>" + U8(values.storageFolder) +
                         "</StorageFolder><LeaveSpaceFree>" + std::to_string(values.leaveSpaceFree) +
                         "</LeaveSpaceFree><DriveLetters>" + U8(values.driveLetters) +
                         "</DriveLetters><IndexLocations>";
  for (const auto& location : values.indexLocations) document += "<Location>" + U8(location) + "</Location>";
  document += "</IndexLocations><ContentLocations>";
  for (const auto& location : values.contentLocations) document += "<Location>" + U8(location) + "</Location>";
  document += "</ContentLocations></Recorder><Channels>";
  for (LONG i = 0; i < values.channels; ++i) document += "<Channel/>";
  return document + "</Channels></MAV>";
}

TEST_F(SettingsThreadsTest, ReadersSeeOneWholeDocumentWhileItIsReloaded) {
  const SettingsValues first = Values(u"D:\\First", {u"I:\\1", u"I:\\2"}, 4);
  const SettingsValues second = Values(u"E:\\Second folder", {u"J:\\1", u"J:\\2", u"J:\\3"}, 16);
  const std::string firstPath = Write(Document(first), "first.xml");
  const std::string secondPath = Write(Document(second), "second.xml");
  const std::string brokenPath = Write("<MAV><Recorder>", "broken.xml");

  CComPtr<IMAVSettings> settings = NewSettings();
  ASSERT_TRUE(settings);
  ASSERT_EQ(Load(settings, firstPath), S_OK);

  constexpr int kReloads = 300;
  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, absent{0}, mixed{0}, unexpectedResults{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 6; ++i) {
    readers.emplace_back([&] {
      ThreadCom com;
      // Each reader makes at least 50 rounds, even if the writer has finished before it starts,
      // and then goes on until the last reload is over.
      for (int round = 0; round < 50 || !done.load(); ++round) {
        CComPtr<IRecorderSettings> recorder;
        HRESULT hr = settings->get_Recorder(&recorder);
        // After a broken load there is no document until the next good one. How often a reader
        // meets that gap is a matter of timing, so it is counted but not checked.
        if (hr == E_UNEXPECTED) {
          ++absent;
          continue;
        }
        if (hr != S_OK) {
          ++unexpectedResults;
          continue;
        }
        SettingsValues seen = ReadRecorder(recorder);
        // The recorder carries no channel count, so it is filled in from the document whose folder
        // was seen. The comparison below then judges the recorder's own fields only.
        seen.channels = seen.storageFolder == first.storageFolder ? first.channels : second.channels;
        if (!(seen == first) && !(seen == second)) ++mixed;
        CComPtr<IChannels> channels;
        LONG count = 0;
        // A reload may fall between the two getters, so the channels may belong to the other
        // document or be absent. A count that is neither 4 nor 16 is wrong in any case.
        if (settings->get_Channels(&channels) == S_OK) {
          if (channels->get_Count(&count) != S_OK || (count != first.channels && count != second.channels)) ++mixed;
        }
        ++reads;
      }
    });
  }

  int broken = 0;
  std::thread writer([&] {
    ThreadCom com;
    for (int i = 0; i < kReloads; ++i) {
      // Of 300 rounds, 12 load the broken file: 24, 49 and so on up to 299. In the others, even
      // rounds load the first document and odd ones the second.
      if (i % 25 == 24) {
        if (Load(settings, brokenPath) != HRESULT_FROM_WIN32(ERROR_XML_PARSE_ERROR)) ++unexpectedResults;
        // A plain int is enough: the writer alone changes it, and it is read after the join.
        ++broken;
      } else if (Load(settings, i % 2 ? secondPath : firstPath) != S_OK) {
        ++unexpectedResults;
      }
    }
    done = true;
  });
  writer.join();
  for (auto& reader : readers) reader.join();

  EXPECT_EQ(mixed.load(), 0);
  EXPECT_EQ(unexpectedResults.load(), 0);
  EXPECT_GT(reads.load(), 0);
  // Only the failed loads wrote, one line each.
  EXPECT_EQ(NewLines().size(), static_cast<size_t>(broken));
}

TEST_F(SettingsThreadsTest, ObjectsAreMadeAndUsedOnManyThreadsAtOnce) {
  CComPtr<IMAVSettings> shared = NewSettings();
  ASSERT_EQ(Load(shared, kFixture), S_OK);
  CComPtr<IRecorderSettings> sharedRecorder;
  ASSERT_EQ(shared->get_Recorder(&sharedRecorder), S_OK);
  const SettingsValues expected = ReadAll(shared);

  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      ThreadCom com;
      for (int round = 0; round < 40; ++round) {
        CComPtr<IMAVSettings> own;
        // The order of the conditions matters: if creation fails, the null pointer is never passed
        // on to Load.
        if (own.CoCreateInstance(CLSID_MAVSettings, nullptr, CLSCTX_INPROC_SERVER) != S_OK ||
            Load(own, kFixture) != S_OK || !(ReadAll(own) == expected)) {
          ++wrong;
        }
        // Loading the shared object again and reading a part handed out before.
        if (Load(shared, kFixture) != S_OK) ++wrong;
        // This recorder was handed out before the threads began, so it must keep its values
        // however often the shared object is reloaded. The channel count is supplied because a
        // recorder has none.
        SettingsValues seen = ReadRecorder(sharedRecorder, expected.channels);
        if (!(seen == expected)) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_TRUE(NewLines().empty());
}

}  // namespace
