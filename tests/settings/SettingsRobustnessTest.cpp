// Documents no one should write: damaged, cut short, noise, huge, absurdly deep. Each load
// either succeeds or fails with its HRESULT and one diagnostic line; nothing crashes.
#include <fcntl.h>
#include <unistd.h>

#include <random>
#include <string>

#include "SettingsTestSupport.h"

namespace {

using namespace mav::test;

const std::string kFixture = MAV_SETTINGS_FIXTURES "/MAV.XML";
const HRESULT kParseError = HRESULT_FROM_WIN32(ERROR_XML_PARSE_ERROR);
const HRESULT kWrongShape = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
// 16777216 bytes, the number that the message about a file that is too large must show.
constexpr size_t kLimit = 16u * 1024 * 1024;

// One settings object serves all loads of a test, so every document meets whatever the previous
// one left behind.
class SettingsRobustnessTest : public SettingsTest {
 protected:
  void SetUp() override {
    SettingsTest::SetUp();
    m_settings = NewSettings();
    ASSERT_TRUE(m_settings);
  }

  // Loads the bytes; a failure must be one of the document failures, with one line.
  HRESULT Try(const std::string& bytes) {
    // Only two codes are accepted for a failure, so a damaged document reported as, say, a file
    // error fails the test too.
    HRESULT hr = Load(m_settings, Write(bytes, "damaged.xml"));
    if (SUCCEEDED(hr)) {
      EXPECT_EQ(hr, S_OK);
      EXPECT_TRUE(NewLines().empty());
      // The values are not compared, as damage may have changed them; the point is that each
      // getter still works on what was accepted.
      ReadAll(m_settings);
    } else {
      EXPECT_TRUE(hr == kParseError || hr == kWrongShape) << std::hex << hr;
      OneLine();
    }
    return hr;
  }

  CComPtr<IMAVSettings> m_settings;
};

TEST_F(SettingsRobustnessTest, EveryCutOfTheSampleFailsCleanly) {
  std::string sample = ReadFileText(kFixture);
  // The end of the root's end tag, which is 6 characters long. From this length on the document is
  // complete, and anything after it in the sample may be missing.
  size_t whole = sample.rfind("</MAV>") + 6;
  for (size_t length = 0; length <= sample.size(); ++length) {
    SCOPED_TRACE(length);
    HRESULT hr = Try(sample.substr(0, length));
    EXPECT_EQ(SUCCEEDED(hr), length >= whole);
    // Stops at the first failure, since one fault would otherwise be reported again for thousands
    // of lengths.
    if (::testing::Test::HasFailure()) break;
  }
}

TEST_F(SettingsRobustnessTest, RandomDamageToTheSampleNeverCrashes) {
  std::string sample = ReadFileText(kFixture);
  // The seed is fixed and the generator's sequence is laid down by the C++ standard, so a failing
  // round fails again in the next run.
  std::mt19937 random(20240611);
  // NOLINTNEXTLINE(bugprone-string-constructor): the literal's terminator is one more NUL
  const std::string kTroublesome = std::string("<>&;/\"'![]?=-#x\0\xFF\xC3\xED\r\n", 22);
  for (int round = 0; round < 1500; ++round) {
    std::string damaged = sample;
    int changes = 1 + static_cast<int>(random() % 6);
    // Erasing can use up the whole text, and a remainder by a size of 0 would be undefined.
    for (int i = 0; i < changes && !damaged.empty(); ++i) {
      size_t at = random() % damaged.size();
      switch (random() % 4) {
        case 0:
          damaged[at] = kTroublesome[random() % kTroublesome.size()];
          break;
        case 1:
          damaged[at] = static_cast<char>(random());
          break;
        case 2:
          damaged.insert(at, 1, kTroublesome[random() % kTroublesome.size()]);
          break;
        default:
          // Takes out 1 to 16 bytes; erase stops at the end of the string by itself.
          damaged.erase(at, 1 + random() % 16);
          break;
      }
    }
    SCOPED_TRACE(round);
    // The result is ignored, because some damage, such as a changed letter in a value, leaves a
    // valid document.
    Try(damaged);
    if (::testing::Test::HasFailure()) break;
  }
}

TEST_F(SettingsRobustnessTest, NoiseIsNeverASettingsDocument) {
  std::mt19937 random(7);
  for (int round = 0; round < 300; ++round) {
    // Lengths run from 0 to 4095, so an empty file can be among them.
    std::string noise(random() % 4096, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    SCOPED_TRACE(round);
    EXPECT_TRUE(FAILED(Try(noise)));
    if (::testing::Test::HasFailure()) break;
  }
}

TEST_F(SettingsRobustnessTest, AFileAboveTheLimitIsRefusedUnread) {
  // Sparse files: reading the larger one would take minutes and more memory than there is.
  for (off_t size : {static_cast<off_t>(kLimit) + 1, static_cast<off_t>(64) << 30}) {
    std::string path = m_folder / "huge.xml";
    int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // Sets the length without writing data. The sizes are one byte over the limit and 64 GiB.
    ASSERT_EQ(ftruncate(fd, size), 0);
    close(fd);
    EXPECT_EQ(Load(m_settings, path), HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE));
    std::u16string line = OneLine();
    EXPECT_NE(line.find(U16(std::to_string(size)) + u" bytes, more than the 16777216 accepted: " + U16(path)),
              std::u16string::npos)
        << U8(line);
    CComPtr<IRecorderSettings> recorder;
    EXPECT_EQ(m_settings->get_Recorder(&recorder), E_UNEXPECTED);
  }
}

TEST_F(SettingsRobustnessTest, ADocumentOfExactlyTheLimitIsRead) {
  std::string head = "<MAV><Recorder><StorageFolder>D:\\Video</StorageFolder></Recorder><!-- ";
  std::string tail = " --></MAV>";
  // The padding sits in a comment and holds no hyphen, so it can neither end the comment early nor
  // change a value. With one byte more the file would be refused.
  std::string document = head + std::string(kLimit - head.size() - tail.size(), 'x') + tail;
  ASSERT_EQ(document.size(), kLimit);
  ASSERT_EQ(Try(document), S_OK);
  EXPECT_EQ(ReadAll(m_settings).storageFolder, u"D:\\Video");
}

TEST_F(SettingsRobustnessTest, DeepAndWideDocumentsAreWalkedWithoutRecursion) {
  // A walk that called itself for each level would need 200000 nested calls and could exhaust the
  // stack.
  const int kDepth = 200000;
  std::string open, close;
  for (int i = 0; i < kDepth; ++i) {
    open += "<a>";
    close += "</a>";
  }
  EXPECT_EQ(Try("<MAV><Recorder/><Deep>" + open + "text" + close + "</Deep></MAV>"), S_OK);
  // The error sits at the deepest level, so the check has to get all the way down to find it.
  EXPECT_EQ(Try("<MAV><Recorder/><Deep>" + open + "&bogus;" + close + "</Deep></MAV>"), kParseError);
  EXPECT_EQ(Try("<MAV><Recorder><StorageFolder>" + open + close + "</StorageFolder></Recorder></MAV>"), kWrongShape);

  std::string attributes;
  for (int i = 0; i < 100000; ++i) attributes += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
  EXPECT_EQ(Try("<MAV><Recorder/><Wide" + attributes + "/></MAV>"), S_OK);
  // The name repeats one from the middle of the list. Comparing every pair of 100000 names would
  // take about 5 billion steps.
  EXPECT_EQ(Try("<MAV><Recorder/><Wide" + attributes + " a77777=\"again\"/></MAV>"), kParseError);
}

}  // namespace
