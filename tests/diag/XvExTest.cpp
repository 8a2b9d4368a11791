#include <gtest/gtest.h>

#include <regex>

#include "DiagTestSupport.h"
#include "diag/XvEx.h"
#include "support/TestSupport.h"

using mav::test::RecordingAppLog;
using mav::test::ScopedAppLog;
using mav::test::U8;

namespace {

HRESULT Returns(HRESULT result) { return result; }

TEST(XvEx, SuccessPassesTheCheckAndFailureRaises) {
  RecordingAppLog appLog;
  ScopedAppLog scoped(&appLog);
  EXPECT_EQ(XV_CHECK(S_OK), S_OK);
  EXPECT_EQ(XV_CHECK(Returns(S_FALSE)), S_FALSE);
  EXPECT_TRUE(appLog.Entries().empty());

  // The XV_CHECK must stay exactly two lines below this one, because GetLine is compared with that
  // position; a line added between them fails the test.
  const int line = __LINE__ + 2;
  try {
    XV_CHECK( Returns( REGDB_E_CLASSNOTREG ) );
    FAIL() << "no error raised";
  } catch (const _com_error& error) {
    EXPECT_EQ(error.Error(), REGDB_E_CLASSNOTREG);
    const auto& raised = dynamic_cast<const XV::XvEx2&>(error);
    EXPECT_EQ(U8(raised.GetFile()), "XvExTest");
    // The text is the call as written, its macros expanded.
    EXPECT_EQ(U8(raised.GetExpression()), "Returns( ((HRESULT)0x80040154L) )");
    EXPECT_EQ(raised.GetLine(), line);
  }
}

// File and line stand inside the text, so PrintFile and PrintLine give none. The expression passed
// in does not appear in the text at all.
TEST(XvEx, WritesItsExactLineToTheApplicationLogWithoutPosition) {
  RecordingAppLog appLog;
  ScopedAppLog scoped(&appLog);
  try {
    throw XV::XvEx2(u"MavStorageLocationManager", 123, u"m_pSettings.CoCreateInstance( CLSID_MAVSettings )",
                    REGDB_E_CLASSNOTREG);
  } catch (const XV::CMavPrintRoot& root) {
    EXPECT_EQ(root.PrintFile(), nullptr);
    EXPECT_EQ(root.PrintLine(), 0);
  }
  auto entries = appLog.Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].line, 0);
  EXPECT_FALSE(entries[0].hasFile);
  EXPECT_EQ(U8(entries[0].text), "MavStorageLocationManager(123): exception  -> 0x80040154\r\n");
}

TEST(XvEx, ConstantFailuresKeepTheirExpandedText) {
  RecordingAppLog appLog;
  ScopedAppLog scoped(&appLog);
  struct Case {
    HRESULT result;
    const char* expression;
    const char* resultText;
  };
  auto raise = [](int which) {
    if (which == 0) XV_CHECK(E_OUTOFMEMORY);
    XV_CHECK( HRESULT_FROM_WIN32( ERROR_HANDLE_DISK_FULL ) );
  };
  const Case cases[] = {{E_OUTOFMEMORY, "((HRESULT)0x8007000EL)", "0x8007000e"},
                        {HRESULT_FROM_WIN32(39), "HRESULT_FROM_WIN32( 39L )", "0x80070027"}};
  for (int which = 0; which < 2; ++which) {
    try {
      raise(which);
      FAIL();
    } catch (const XV::XvEx& error) {
      EXPECT_EQ(error.Error(), cases[which].result);
      EXPECT_EQ(U8(error.GetExpression()), cases[which].expression);
      EXPECT_NE(U8(error.GetMessage()).find(std::string("-> ") + cases[which].resultText + "\r\n"), std::string::npos);
    }
  }
  EXPECT_EQ(appLog.Entries().size(), 2u);
}

TEST(XvEx, CopiesCarryTheWholeMessage) {
  RecordingAppLog appLog;
  ScopedAppLog scoped(&appLog);
  XV::XvEx2 original(u"MavContext", 164, u"m_pObjTracker.CoCreateInstance( __uuidof( MavSrvObjTracker ) )",
                     REGDB_E_CLASSNOTREG);
  XV::XvEx copy(original);  // NOLINT(performance-unnecessary-copy-initialization): the copy is under test
  EXPECT_EQ(copy.Error(), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(copy.GetLine(), 164);
  EXPECT_EQ(copy.GetFile(), original.GetFile());
  EXPECT_EQ(copy.GetExpression(), original.GetExpression());
  EXPECT_EQ(U8(copy.GetMessage()), "MavContext(164): exception  -> 0x80040154\r\n");
  EXPECT_EQ(appLog.Entries().size(), 1u);  // copying does not print again
}

TEST(XvEx, WithoutApplicationLogTheLineGoesToTheVideoLog) {
  mav::test::StartFreshLog();
  try {
    XV_CHECK(Returns(REGDB_E_CLASSNOTREG));
  } catch (const _com_error&) {
  }
  auto lines = mav::test::LogLines();
  ASSERT_FALSE(lines.empty());
  std::regex expected(
      R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} pid [0-9a-f]+ tid [0-9a-f]+ (diag_tests ver 1\.2\.3\.4 )?)"
      R"(XvExTest\(\d+\): exception  -> 0x80040154\r\n)");
  EXPECT_TRUE(std::regex_match(lines.back(), expected)) << lines.back();

  XV::XvEx2(u"MavStorageLocationManager", 123,  // NOLINT(bugprone-unused-raii): building one writes its line
            u"m_pSettings.CoCreateInstance( CLSID_MAVSettings )", REGDB_E_CLASSNOTREG);
  const std::string exact = "MavStorageLocationManager(123): exception  -> 0x80040154\r\n";
  lines = mav::test::LogLines();
  ASSERT_GE(lines.back().size(), exact.size());
  EXPECT_EQ(lines.back().substr(lines.back().size() - exact.size()), exact);
}

}  // namespace
