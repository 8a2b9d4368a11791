/*
 * Checks what CMavPrintRoot and ReportFailure deliver to the application log and to the video log
 * file. A test for the application log puts a recorder in place before it prints, then compares
 * the recorded entries. A test for the video log reads the file back and compares its last line
 * only, because the file is not emptied between these tests.
 */
#include <gtest/gtest.h>

#include <string>

#include "DiagTestSupport.h"
#include "diag/ReportFailure.h"
#include "support/TestSupport.h"
#include "videolog/MavPrintRoot.h"

using mav::test::RecordingAppLog;
using mav::test::ScopedAppLog;
using mav::test::U8;

namespace {

// The text of the last video log line after the time, process and thread prefix (and the
// host text when the line carries it).
std::string LastLogText() {
  auto lines = mav::test::LogLines();
  if (lines.empty()) return "";
  std::string line = lines.back();
  size_t tid = line.find(" tid ");
  // The search starts behind the five characters of " tid ", so it finds the space that ends the
  // thread number. In "pid 1 tid 2f plain" the match is at 5, the search starts at 10, the space
  // is at 12 and the text begins at 13.
  size_t text = line.find(' ', tid + 5) + 1;
  std::string rest = line.substr(text);
  const std::string host = "diag_tests ver 1.2.3.4 ";
  // Only some lines carry the host text, such as a process's first, so removing it keeps the
  // expectations independent of test order.
  return rest.compare(0, host.size(), host) == 0 ? rest.substr(host.size()) : rest;
}

TEST(MavPrintRoot, ApplicationLogGetsPositionAndText) {
  RecordingAppLog appLog;
  ScopedAppLog scoped(&appLog);
  XV::CMavPrintRoot(u"MavStorageConfigXml", 57).Printf(u"Commit %s %i", u"D:\\Video", 3);
  XV::CMavPrintRoot().Print(u"plain");
  auto entries = appLog.Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].line, 57);
  EXPECT_EQ(U8(entries[0].file), "MavStorageConfigXml");
  EXPECT_EQ(U8(entries[0].text), "Commit D:\\Video 3");
  EXPECT_EQ(entries[1].line, 0);
  EXPECT_FALSE(entries[1].hasFile);
}

TEST(MavPrintRoot, VideoLogGetsFileLineAndTextOrTheTextAlone) {
  XV::CMavPrintRoot(u"MavStorageConfigXml", 57).Print(u"with position");
  EXPECT_EQ(LastLogText(), "MavStorageConfigXml(57): with position\r\n");
  XV::CMavPrintRoot().Print(u"no position");
  EXPECT_EQ(LastLogText(), "no position\r\n");
}

TEST(MavPrintRoot, PrintfCutsAt511) {
  RecordingAppLog appLog;
  ScopedAppLog scoped(&appLog);
  std::u16string text(600, u'x');
  XV::CMavPrintRoot(u"File", 1).Printf(u"%s", text.c_str());
  auto entries = appLog.Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].text, std::u16string(511, u'x'));
}

// A field wider or more precise than the text's 512 units is formatted as far as they hold
// and cut at 511 like any other long text, never dropped.
TEST(MavPrintRoot, PrintfCutsAFieldWiderThanTheTextAt511) {
  const std::u16string longText(700, u'y');
  struct Case {
    const char16_t* format;
    const char16_t* argument;
    std::u16string expected;
  };
  // Each expected text totals 511 units: "at " takes 3 and leaves 508 for the y's; "head" takes 4
  // and leaves 507 for the literal space and the padding.
  const Case cases[] = {
      {u"%600s|", u"x", std::u16string(511, u' ')},
      {u"%-600s|", u"x", u"x" + std::u16string(510, u' ')},
      {u"at %.600s|", longText.c_str(), u"at " + std::u16string(508, u'y')},
      {u"%s %999999999s", u"head", u"head" + std::u16string(507, u' ')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.format));
    RecordingAppLog appLog;
    ScopedAppLog scoped(&appLog);
    // Only the last format uses the second argument; the others ignore it.
    XV::CMavPrintRoot(u"File", 1).Printf(c.format, c.argument, u"x");
    auto entries = appLog.Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].text, c.expected);
  }
}

TEST(ReportFailure, SuccessWritesNothing) {
  RecordingAppLog appLog;
  ScopedAppLog scoped(&appLog);
  EXPECT_EQ(XV::ReportFailure(10, S_OK, u"D:"), S_OK);
  // S_FALSE is a success code too, so it comes back unchanged and unlogged.
  EXPECT_EQ(XV::ReportFailure(10, S_FALSE, u"D:"), S_FALSE);
  EXPECT_TRUE(appLog.Entries().empty());
}

TEST(ReportFailure, FailureIsOneLineWithoutPosition) {
  RecordingAppLog appLog;
  {
    // The recorder is in place only within this block; the later report is checked through the
    // video log file.
    ScopedAppLog scoped(&appLog);
    EXPECT_EQ(XV::ReportFailure(412, HRESULT_FROM_WIN32(ERROR_NOT_READY), u"E:\\100%s"),
              HRESULT_FROM_WIN32(ERROR_NOT_READY));
  }
  auto entries = appLog.Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].line, 0);
  EXPECT_FALSE(entries[0].hasFile);
  // The subject is text, never a format: its "%s" survives as written.
  EXPECT_EQ(U8(entries[0].text), "MavStorageLocationManager(412): error E:\\100%s -> 0x80070015\r\n");

  XV::ReportFailure(413, E_FAIL, u"F:%n%s");
  EXPECT_EQ(LastLogText(), "MavStorageLocationManager(413): error F:%n%s -> 0x80004005\r\n");
}

}  // namespace
