// mavstorage reg: values of every type written and read back through the program, the
// default value, the roots, the JSON shape, missing keys and values, and refused data.
#include <gtest/gtest.h>

#include "ParsedJson.h"
#include "ToolRun.h"
#include "platform/RegKey.h"
#include "support/TestSupport.h"

namespace mav::test {
namespace {

// Adds nothing to PrivateRootTest. Most tests go through RunTool on both sides; two use CRegKey
// directly on one side, so the tool and this test program must see the same registry.
class MavstorageReg : public PrivateRootTest {};

// A std::string rather than a char array, so that tests can append a subkey with +.
const std::string kKey = "HKLM\\SOFTWARE\\Corvex\\MVSSuite\\7.4";

// The exit code is checked with EXPECT, so a wrong one is reported and the output is still parsed.
// Queries that fail must print JSON too: ParseJson throws on anything that is not exactly one
// value.
Json QueryJson(const std::vector<std::string>& words, int expectedExit = 0) {
  std::vector<std::string> all = {"reg", "query"};
  all.insert(all.end(), words.begin(), words.end());
  all.push_back("--json");
  ToolResult run = RunTool(all);
  EXPECT_EQ(run.exitCode, expectedExit) << run.err;
  return ParseJson(run.out);
}

// One value to store and what must come back. Only one of text and number is compared, chosen by
// the type; the other is left "" or 0.
struct ValueCase {
  const char* type;
  std::string data;  // as given to --data
  // What query --json gives back: a string, or a number for a DWORD.
  std::string text;
  // 64 bits wide, so 4294967295 is compared without turning negative or being cut.
  uint64_t number;
};

// Every case reuses the name "Value" and deletes it at the end of its pass. The checks for exactly
// one value in the key rely on that.
TEST_F(MavstorageReg, EveryTypeRoundTripsThroughSetQueryAndDelete) {
  // The DWORD cases cover both ends of the 32-bit range and hexadecimal input: "0x10" comes back
  // as the number 16. Binary digits are taken in either case and come back in lower case, so
  // "00FF7f10" reads "00ff7f10". Empty strings and empty binary data are values in their own
  // right, not missing ones.
  const ValueCase cases[] = {
      {"REG_SZ", "D:\\Video\\Index", "D:\\Video\\Index", 0},
      {"REG_SZ", "", "", 0},
      // Quotes, backslashes, control characters, non-ASCII and a character beyond the BMP
      // must survive the JSON escaping.
      {"REG_SZ", "a \"quoted\" \\ line\nnext\ttab\x01\x1f end \xc3\xa9 \xf0\x9f\x8e\xa5",
       "a \"quoted\" \\ line\nnext\ttab\x01\x1f end \xc3\xa9 \xf0\x9f\x8e\xa5", 0},
      {"REG_EXPAND_SZ", "%MAV_ROOT%\\config", "%MAV_ROOT%\\config", 0},
      {"REG_DWORD", "0", "", 0},
      {"REG_DWORD", "4294967295", "", 4294967295u},
      {"REG_DWORD", "0x10", "", 16},
      {"REG_BINARY", "", "", 0},
      {"REG_BINARY", "00FF7f10", "00ff7f10", 0},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.data);
    ToolResult set = RunTool({"reg", "set", kKey, "Value", "--type", c.type, "--data", c.data});
    ASSERT_EQ(set.exitCode, 0) << set.err;

    Json one = QueryJson({kKey, "Value"});
    EXPECT_EQ(one.at("result").get<std::string>(), "0x00000000 S_OK");
    ASSERT_EQ(one.at("values").size(), 1u);
    const Json& value = one.at("values").at(0);
    // Json keeps members in the order written, so this fixes their order as well as their names.
    EXPECT_EQ(Keys(value), (std::vector<std::string>{"name", "type", "data"}));
    EXPECT_EQ(value.at("name").get<std::string>(), "Value");
    EXPECT_EQ(value.at("type").get<std::string>(), c.type);
    // A DWORD comes back as a JSON number and the rest as strings; asking for the wrong kind would
    // throw. The type is made a std::string so that the text is compared, not the pointer.
    if (std::string(c.type) == "REG_DWORD")
      EXPECT_EQ(value.at("data").get<uint64_t>(), c.number);
    else
      EXPECT_EQ(value.at("data").get<std::string>(), c.text);

    // The whole key lists the same value.
    Json all = QueryJson({kKey});
    ASSERT_EQ(all.at("values").size(), 1u);
    EXPECT_EQ(all.at("values").at(0).at("type").get<std::string>(), c.type);

    ToolResult removed = RunTool({"reg", "delete", kKey, "Value"});
    EXPECT_EQ(removed.exitCode, 0) << removed.err;
    // The deleted value is told by exit code 1 and the result text, while "values" is still there
    // as an empty array.
    Json gone = QueryJson({kKey, "Value"}, 1);
    EXPECT_EQ(gone.at("result").get<std::string>(), "0x80070002 HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)");
    EXPECT_EQ(gone.at("values").size(), 0u);
  }
}

// Reads through CRegKey what the tool wrote, so a mistake shared by reg set and reg query cannot
// cancel itself out.
TEST_F(MavstorageReg, StoresTheBytesTheRegistryReadersExpect) {
  ASSERT_EQ(RunTool({"reg", "set", kKey, "Text", "--data", "ab"}).exitCode, 0);
  // The type name is accepted in lower case. The four bytes all differ, so a wrong byte order
  // would show, as 0x04030201 for instance.
  ASSERT_EQ(RunTool({"reg", "set", kKey, "Number", "--type", "reg_dword", "--data", "0x01020304"}).exitCode, 0);

  CRegKey key;
  ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Corvex\\MVSSuite\\7.4", KEY_READ), ERROR_SUCCESS);
  WCHAR text[8] = {};
  // Goes in as the room in the buffer, counted in characters, and comes out as the length read.
  DWORD chars = 8;
  ASSERT_EQ(key.QueryStringValue(u"Text", text, &chars), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(text), u"ab");
  EXPECT_EQ(chars, 3u);  // with its NUL
  DWORD number = 0;
  ASSERT_EQ(key.QueryDWORDValue(u"Number", number), ERROR_SUCCESS);
  EXPECT_EQ(number, 0x01020304u);
}

// The reverse direction: CRegKey stores raw bytes under any type, and the query must list them all
// instead of failing on the first odd one.
TEST_F(MavstorageReg, ShowsValuesThatOtherWritersLeftMalformed) {
  CRegKey key;
  ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Odd"), ERROR_SUCCESS);
  const char odd[] = {'a', 0, 'b', 0, 'c'};  // two units and a stray byte, no NUL
  // The five bytes are the UTF-16 units for "a" and "b" and half of a third. The query drops the
  // half unit and needs no terminator, giving "ab".
  ASSERT_EQ(key.SetValue(u"Unterminated", REG_SZ, odd, sizeof odd), ERROR_SUCCESS);
  const BYTE shortDword[] = {1, 2, 3};
  // Three bytes cannot make a DWORD, so the data is shown as the hex string "010203" in place of a
  // number, still under the type REG_DWORD.
  ASSERT_EQ(key.SetValue(u"Short", REG_DWORD, shortDword, sizeof shortDword), ERROR_SUCCESS);
  const BYTE qword[] = {1, 0, 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(key.SetValue(u"Wide", REG_QWORD, qword, sizeof qword), ERROR_SUCCESS);
  // Only the first two bytes of qword are stored, hence "0100". A type without a known name is
  // shown by its number in eight hex digits.
  ASSERT_EQ(key.SetValue(u"Strange", 0x1234, qword, 2), ERROR_SUCCESS);

  Json json = QueryJson({"HKLM\\SOFTWARE\\Odd"});
  std::map<std::string, std::pair<std::string, std::string>> seen;
  // Reading every data member as a string is itself a check: a number for the short DWORD would
  // throw here. The map makes the order of the values irrelevant.
  for (const Json& value : json.at("values"))
    seen[value.at("name").get<std::string>()] = {value.at("type").get<std::string>(),
                                                 value.at("data").get<std::string>()};
  EXPECT_EQ(seen.at("Unterminated"), std::make_pair(std::string("REG_SZ"), std::string("ab")));
  EXPECT_EQ(seen.at("Short"), std::make_pair(std::string("REG_DWORD"), std::string("010203")));
  EXPECT_EQ(seen.at("Wide"), std::make_pair(std::string("REG_QWORD"), std::string("0100000000000000")));
  EXPECT_EQ(seen.at("Strange"), std::make_pair(std::string("0x00001234"), std::string("0100")));

  ToolResult text = RunTool({"reg", "query", "HKLM\\SOFTWARE\\Odd"});
  EXPECT_EQ(text.exitCode, 0);
  EXPECT_NE(text.out.find("Short"), std::string::npos);
}

// Each spelling is written and then read by the other, which shows that both reach one value. JSON
// gives its name as "", the text listing as "(Default)".
TEST_F(MavstorageReg, AtSignAndEmptyNameAreTheDefaultValue) {
  ASSERT_EQ(RunTool({"reg", "set", kKey, "@", "--data", "first"}).exitCode, 0);
  Json json = QueryJson({kKey, ""});
  ASSERT_EQ(json.at("values").size(), 1u);
  EXPECT_EQ(json.at("values").at(0).at("name").get<std::string>(), "");
  EXPECT_EQ(json.at("values").at(0).at("data").get<std::string>(), "first");

  ASSERT_EQ(RunTool({"reg", "set", kKey, "", "--data", "second"}).exitCode, 0);
  EXPECT_EQ(QueryJson({kKey, "@"}).at("values").at(0).at("data").get<std::string>(), "second");
  EXPECT_NE(RunTool({"reg", "query", kKey}).out.find("(Default)"), std::string::npos);

  ASSERT_EQ(RunTool({"reg", "delete", kKey, "@"}).exitCode, 0);
  EXPECT_EQ(RunTool({"reg", "query", kKey, ""}).exitCode, 1);
}

TEST_F(MavstorageReg, RootsHaveShortAndLongNamesInAnyCase) {
  ASSERT_EQ(RunTool({"reg", "set", "hkey_current_user\\Software\\Corvex", "Who", "--data", "user"}).exitCode, 0);
  // Differs from the write in the form of the root and in the case of both the path and the value
  // name.
  EXPECT_EQ(QueryJson({"HKCU\\SOFTWARE\\corvex", "who"}).at("values").at(0).at("data").get<std::string>(), "user");

  // HKEY_CLASSES_ROOT is the merged view: a class written there lands in the machine's
  // classes while the user has none.
  ASSERT_EQ(RunTool({"reg", "set", "HKCR\\CLSID\\{1}", "", "--data", "class"}).exitCode, 0);
  EXPECT_EQ(QueryJson({"HKEY_LOCAL_MACHINE\\Software\\Classes\\CLSID\\{1}", "@"})
                .at("values")
                .at(0)
                .at("data")
                .get<std::string>(),
            "class");
  // A single trailing backslash after the root means the root itself; it does not count as an
  // empty component.
  Json root = QueryJson({"HKCR\\"});
  EXPECT_EQ(root.at("subkeys").size(), 1u);
  EXPECT_EQ(root.at("subkeys").at(0).get<std::string>(), "CLSID");

  // An unknown root, or none, is a usage error with exit code 2, distinct from the 1 of a key that
  // is not there.
  EXPECT_EQ(RunTool({"reg", "query", "HKXY\\Software"}).exitCode, 2);
  EXPECT_EQ(RunTool({"reg", "query", "Software\\Corvex"}).exitCode, 2);
}

// Exit code 1 means that the key or value is absent, for query, delete and export alike; 3 means
// that the registry itself returned another error.
TEST_F(MavstorageReg, MissingKeysAnswerOneAndBadPathsThree) {
  Json missing = QueryJson({"HKLM\\SOFTWARE\\Nowhere"}, 1);
  EXPECT_EQ(missing.at("result").get<std::string>(), "0x80070002 HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)");
  EXPECT_EQ(missing.at("subkeys").size(), 0u);
  EXPECT_EQ(RunTool({"reg", "query", "HKLM\\SOFTWARE\\Nowhere", "Name"}).exitCode, 1);
  EXPECT_EQ(RunTool({"reg", "delete", "HKLM\\SOFTWARE\\Nowhere"}).exitCode, 1);
  EXPECT_EQ(RunTool({"reg", "delete", "HKLM\\SOFTWARE\\Nowhere", "Name"}).exitCode, 1);
  EXPECT_EQ(RunTool({"reg", "export", "HKLM\\SOFTWARE\\Nowhere"}).exitCode, 1);

  // An empty component is a path the registry refuses, not a missing key.
  ToolResult bad = RunTool({"reg", "query", "HKLM\\SOFTWARE\\\\Corvex", "--json"});
  // With --json the failure is reported twice: as the result in the JSON on the output, and in the
  // error text.
  EXPECT_EQ(bad.exitCode, 3);
  EXPECT_EQ(ParseJson(bad.out).at("result").get<std::string>(), "0x800700a1 HRESULT_FROM_WIN32(ERROR_BAD_PATHNAME)");
  EXPECT_NE(bad.err.find("0x800700a1 HRESULT_FROM_WIN32(ERROR_BAD_PATHNAME)"), std::string::npos) << bad.err;
}

TEST_F(MavstorageReg, DeletingAKeyTakesItsSubtree) {
  // Neither A nor B is created beforehand: setting a value makes the missing keys on its path.
  ASSERT_EQ(RunTool({"reg", "set", kKey + "\\A\\B", "x", "--data", "1"}).exitCode, 0);
  ASSERT_EQ(RunTool({"reg", "set", kKey + "\\A", "y", "--data", "2"}).exitCode, 0);
  ASSERT_EQ(RunTool({"reg", "set", kKey, "kept", "--data", "3"}).exitCode, 0);
  EXPECT_EQ(QueryJson({kKey}).at("subkeys").at(0).get<std::string>(), "A");

  // Named in lower case although it was created as "A", since key names ignore case here too.
  ToolResult removed = RunTool({"reg", "delete", kKey + "\\a", "--yes"});
  EXPECT_EQ(removed.exitCode, 0) << removed.err;
  EXPECT_EQ(RunTool({"reg", "query", kKey + "\\A\\B"}).exitCode, 1);
  Json left = QueryJson({kKey});
  EXPECT_EQ(left.at("subkeys").size(), 0u);
  EXPECT_EQ(left.at("values").at(0).at("name").get<std::string>(), "kept");

  // A hive is never deleted whole.
  EXPECT_EQ(RunTool({"reg", "delete", "HKLM"}).exitCode, 2);
  // The refusal must also leave the contents alone: "kept" is still the one value.
  EXPECT_EQ(QueryJson({kKey}).at("values").size(), 1u);
}

TEST_F(MavstorageReg, ExportShowsTheWholeSubtree) {
  ASSERT_EQ(RunTool({"reg", "set", kKey, "ConfigPath", "--data", "/srv/site/config/"}).exitCode, 0);
  ASSERT_EQ(RunTool({"reg", "set", kKey + "\\Sub", "Count", "--type", "REG_DWORD", "--data", "16"}).exitCode, 0);
  ASSERT_EQ(RunTool({"reg", "set", "HKCU\\Software\\Mine", "Line", "--data", "one\ntwo"}).exitCode, 0);

  ToolResult subtree = RunTool({"reg", "export", "HKLM\\SOFTWARE\\Corvex"});
  ASSERT_EQ(subtree.exitCode, 0) << subtree.err;
  const std::string& out = subtree.out;
  // The line break at the end of the pattern keeps it from matching the longer line for Sub. The
  // rising offsets then show each value listed below its own key, and the parent before its
  // subkey.
  const size_t top = out.find("HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvex\\MVSSuite\\7.4\n");
  const size_t config = out.find("ConfigPath  REG_SZ  /srv/site/config/");
  const size_t sub = out.find("HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvex\\MVSSuite\\7.4\\Sub\n");
  const size_t count = out.find("Count  REG_DWORD  0x00000010 (16)");
  ASSERT_NE(top, std::string::npos) << out;
  EXPECT_LT(top, config);
  EXPECT_LT(config, sub);
  EXPECT_LT(sub, count);
  EXPECT_EQ(out.find("HKEY_CURRENT_USER"), std::string::npos);

  // Everything: both hives, and a line break in a value cannot start a line of its own.
  ToolResult everything = RunTool({"reg", "export"});
  ASSERT_EQ(everything.exitCode, 0) << everything.err;
  EXPECT_NE(everything.out.find("Count  REG_DWORD"), std::string::npos);
  // The pattern holds a backslash and an n between the words, then a real line break at the end.
  EXPECT_NE(everything.out.find("Line  REG_SZ  one\\ntwo\n"), std::string::npos) << everything.out;
}

// Covers a sign, a leading space, a prefix without digits, and 4294967296, one past the largest
// DWORD. Binary data needs whole pairs of hex digits and takes no 0x. The last two cases are
// refused for the type name, whatever the data.
TEST_F(MavstorageReg, RefusesDataThatDoesNotFitItsType) {
  const std::pair<const char*, const char*> cases[] = {
      {"REG_DWORD", "abc"},     {"REG_DWORD", "-1"},  {"REG_DWORD", "4294967296"},
      {"REG_DWORD", ""},        {"REG_DWORD", "0x"},  {"REG_DWORD", " 1"},
      {"REG_BINARY", "abc"},    {"REG_BINARY", "zz"}, {"REG_BINARY", "0x00"},
      {"REG_MULTI_SZ", "text"}, {"DWORD", "1"},
  };
  for (const auto& [type, data] : cases) {
    SCOPED_TRACE(std::string(type) + " '" + data + "'");
    ToolResult run = RunTool({"reg", "set", kKey, "Refused", "--type", type, "--data", data});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("usage: mavstorage reg set"), std::string::npos) << run.err;
  }
  // None of the refused commands may have stored anything under the name they all share.
  EXPECT_EQ(RunTool({"reg", "query", kKey, "Refused"}).exitCode, 1);
}

// The setting is passed to this one run only, so the query afterwards works normally and shows
// that nothing was written.
TEST_F(MavstorageReg, AReadOnlyRegistryIsAFailureWithItsName) {
  ToolResult run = RunTool({"reg", "set", kKey, "Name", "--data", "x"}, {{"MAV_REGISTRY_READONLY", "machine"}});
  EXPECT_EQ(run.exitCode, 3);
  EXPECT_NE(run.err.find("0x80070005 E_ACCESSDENIED"), std::string::npos) << run.err;
  EXPECT_EQ(RunTool({"reg", "query", kKey, "Name"}).exitCode, 1);
}

}  // namespace
}  // namespace mav::test
