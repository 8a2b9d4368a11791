// Location ids: one id per path, paths compared as Windows compares them.
#include "DbClientTestSupport.h"

namespace mav::test {
namespace {

using DbClientLocationIds = DbClientTest;

LONG GetId(IMvsFilesG2* files, const WCHAR* path, bool create, HRESULT expected) {
  LONG id = -1;
  EXPECT_EQ(files->GetLocationId(CComBSTR(path), &id, create), expected) << U8(path);
  return id;
}

std::u16string PathOf(IMavDBAdmin* admin, LONG id) {
  CComBSTR path;
  EXPECT_EQ(admin->GetLocationPath(id, &path), S_OK);
  return path ? std::u16string(path.m_str, path.Length()) : u"";
}

TEST_F(DbClientLocationIds, TheSamePathGetsTheSameIdInAnyAsciiCase) {
  LONG id = GetId(m_files, u"D:\\Video", true, S_OK);
  EXPECT_GT(id, 0);
  EXPECT_EQ(GetId(m_files, u"D:\\Video", true, S_OK), id);
  EXPECT_EQ(GetId(m_files, u"d:\\VIDEO", true, S_OK), id);
  EXPECT_EQ(GetId(m_files, u"d:\\video", false, S_OK), id);
  // The path keeps the spelling it was first given.
  EXPECT_EQ(PathOf(m_admin, id), u"D:\\Video");

  // Another connection, and another object, see the same row.
  CComPtr<IMavDBClient> client;
  ASSERT_EQ(NewClient().QueryInterface(&client), S_OK);
  CComPtr<IMvsFilesG2> other;
  ASSERT_EQ(client->GetMvsFilesG2(&other), S_OK);
  EXPECT_EQ(GetId(other, u"D:\\VIDEO", false, S_OK), id);
  EXPECT_EQ(QueryNumber(m_databaseFile, "SELECT count(*) FROM locations"), 1);
}

TEST_F(DbClientLocationIds, ANewPathGetsANewIdOnlyWithCreate) {
  LONG first = GetId(m_files, u"D:\\Video", true, S_OK);
  EXPECT_EQ(GetId(m_files, u"E:\\Other", false, S_FALSE), 0);
  EXPECT_EQ(GetId(m_files, u"E:\\Other", false, S_FALSE), 0);  // asking made nothing
  LONG second = GetId(m_files, u"E:\\Other", true, S_OK);
  EXPECT_GT(second, 0);
  EXPECT_NE(second, first);
  // Only ASCII letters fold, as in Windows paths; a path is not normalised otherwise.
  LONG accented = GetId(m_files, u"D:\\Vid\u00e9o", true, S_OK);
  EXPECT_NE(GetId(m_files, u"D:\\VID\u00c9O", true, S_OK), accented);
  EXPECT_NE(GetId(m_files, u"D:\\Video\\", true, S_OK), first);
  EXPECT_NE(GetId(m_files, u"/srv/rec1", true, S_OK), first);
  EXPECT_EQ(PathOf(m_admin, accented), u"D:\\Vid\u00e9o");
  EXPECT_EQ(QueryNumber(m_databaseFile, "SELECT count(*) FROM locations"), 6);
}

TEST_F(DbClientLocationIds, BadArgumentsAreRefused) {
  const WCHAR loneHigh[] = {u'D', u':', 0xD800, u'x', 0};
  const WCHAR loneLow[] = {u'D', u':', 0xDC00, 0};
  const WCHAR highAtEnd[] = {u'D', u':', 0xD83D, 0};
  struct Case {
    const char* name;
    const WCHAR* path;
    bool nullId;
    HRESULT result;
  } cases[] = {
      {"null path", nullptr, false, E_INVALIDARG},
      {"lone high surrogate", loneHigh, false, E_INVALIDARG},
      {"lone low surrogate", loneLow, false, E_INVALIDARG},
      {"high surrogate at the end", highAtEnd, false, E_INVALIDARG},
      {"null id", u"D:\\Video", true, E_POINTER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool create : {false, true}) {
      CComBSTR path(c.path);
      LONG id = 7;
      EXPECT_EQ(m_files->GetLocationId(path, c.nullId ? nullptr : &id, create), c.result);
      if (!c.nullId) {
        EXPECT_EQ(id, 0);
      }
    }
  }
  // A pair of surrogates is a character like any other, and an empty text a path as the
  // settings give it.
  const WCHAR pair[] = {u'D', u':', 0xD83D, 0xDE00, 0};
  EXPECT_GT(GetId(m_files, pair, true, S_OK), 0);
  LONG empty = GetId(m_files, u"", true, S_OK);
  EXPECT_GT(empty, 0);
  EXPECT_EQ(GetId(m_files, u"", false, S_OK), empty);
  EXPECT_EQ(PathOf(m_admin, empty), u"");
  EXPECT_EQ(QueryNumber(m_databaseFile, "SELECT count(*) FROM locations"), 2);
}

TEST_F(DbClientLocationIds, AnUnknownIdHasNoPath) {
  CComBSTR path;
  EXPECT_EQ(m_admin->GetLocationPath(42, &path), S_FALSE);
  EXPECT_FALSE(path);
  EXPECT_EQ(m_admin->GetLocationPath(42, nullptr), E_POINTER);
}

}  // namespace
}  // namespace mav::test
