/*
 * Checks the text that JsonWriter puts on a stream, byte for byte, and in most cases also feeds it
 * to a JSON parser. Written runs a small piece of writing code against a fresh writer and returns
 * what reached the stream, so each test only supplies calls and expected text. The two checks
 * complement each other: the exact text pins the escapes and the layout, and the parser shows that
 * the output is JSON a reader accepts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <sstream>
#include <utility>

#include "JsonWriter.h"
#include "ParsedJson.h"

namespace mavstorage {
namespace {

using mav::test::ParseJson;

// The inner block destroys the writer before the stream is read, so anything the writer puts out
// at its end is in the returned text.
std::string Written(const std::function<void(JsonWriter&)>& write) {
  std::ostringstream out;
  {
    JsonWriter json(out);
    write(json);
  }
  return out.str();
}

TEST(JsonWriter, EscapesWhatJsonMustAndKeepsValidUtf8AsItIs) {
  const struct {
    const char* why;
    // A string_view carries its own length, so the case with a NUL inside passes all three bytes.
    // A plain C string would end at the NUL.
    std::string_view in;
    std::string written;  // without the quotes
    std::string read;     // what a JSON reader makes of it
  } cases[] = {
      {"a quote", "say \"hi\"", R"(say \"hi\")", "say \"hi\""},
      {"a backslash", "C:\\Video", R"(C:\\Video)", "C:\\Video"},
      {"a slash stays", "a/b", "a/b", "a/b"},
      {"the named control characters", "\b\f\n\r\t", R"(\b\f\n\r\t)", "\b\f\n\r\t"},
      {"a NUL", std::string_view("a\0b", 3), R"(a\u0000b)", std::string("a\0b", 3)},
      {"other control characters", "\x01\x1F", R"(\u0001\u001f)", "\x01\x1F"},
      {"DEL", "\x7F", R"(\u007f)", "\x7F"},
      {"two-byte forms", "caf\xC3\xA9", "caf\xC3\xA9", "caf\xC3\xA9"},
      {"three-byte forms", "\xE2\x82\xAC", "\xE2\x82\xAC", "\xE2\x82\xAC"},
      {"four-byte forms", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"an invalid byte", "a\xFFz", R"(a\ufffdz)", "a\xEF\xBF\xBDz"},
      {"a cut sequence, one escape a byte", "\xE2\x82", R"(\ufffd\ufffd)", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"an overlong form", "\xC0\xAF", R"(\ufffd\ufffd)", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"an encoded surrogate", "\xED\xA0\x80", R"(\ufffd\ufffd\ufffd)", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string out = Written([&](JsonWriter& json) { json.String(c.in); });
    EXPECT_EQ(out, "\"" + c.written + "\"\n");
    EXPECT_EQ(ParseJson(out).get<std::string>(), c.read);
  }
}

TEST(JsonWriter, Utf16TextIsWrittenAsUtf8WithLoneSurrogatesAsTheReplacementCharacter) {
  // A pair, a lone high and a lone low surrogate, and the escapes UTF-8 text has.
  const std::pair<std::u16string, std::string> cases[] = {
      {u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
      {u"a\xD800", "a\xEF\xBF\xBD"},
      {u"\xDC00"
       "b",
       "\xEF\xBF\xBD"
       "b"},
      {u"\"\\\n", R"(\"\\\n)"},
  };
  for (const auto& [in, written] : cases) {
    SCOPED_TRACE(written);
    const std::u16string& text = in;  // a structured binding cannot be captured before C++20
    const std::string out = Written([&](JsonWriter& json) { json.String(text.c_str()); });
    EXPECT_EQ(out, "\"" + written + "\"\n");
    EXPECT_NO_THROW(ParseJson(out));
  }
  // A null pointer is written as an empty string, not as null. The cast picks the UTF-16 overload,
  // which a bare nullptr would not name.
  EXPECT_EQ(Written([](JsonWriter& json) { json.String(static_cast<const char16_t*>(nullptr)); }), "\"\"\n");
}

// The limits of the 64-bit types must not pass through a double, which would lose their last
// digits. JSON has no form for NaN or infinity, so both are written as null.
TEST(JsonWriter, NumbersReadBackAsTheSameValue) {
  const struct {
    std::function<void(JsonWriter&)> write;
    std::string written;
  } cases[] = {
      {[](JsonWriter& j) { j.Number(std::numeric_limits<uint64_t>::max()); }, "18446744073709551615"},
      {[](JsonWriter& j) { j.Number(std::numeric_limits<int64_t>::min()); }, "-9223372036854775808"},
      {[](JsonWriter& j) { j.Number(int32_t{-1}); }, "-1"},
      {[](JsonWriter& j) { j.Number(uint32_t{4294967295u}); }, "4294967295"},
      {[](JsonWriter& j) { j.Number(0.1); }, "0.1"},
      {[](JsonWriter& j) { j.Number(2.0); }, "2"},
      {[](JsonWriter& j) { j.Number(1e300); }, "1e+300"},
      {[](JsonWriter& j) { j.Number(std::nan("")); }, "null"},
      {[](JsonWriter& j) { j.Number(-std::numeric_limits<double>::infinity()); }, "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    const std::string out = Written(c.write);
    EXPECT_EQ(out, c.written + "\n");
    EXPECT_EQ(ParseJson(out).dump(), c.written);
  }
  // The sum is not exactly 0.3, and the exact comparison passes only if enough digits are written
  // to restore the same double.
  EXPECT_EQ(ParseJson(Written([](JsonWriter& j) { j.Number(0.1 + 0.2); })).get<double>(), 0.1 + 0.2);
}

// The calls chain, and the writer places commas and indentation itself. Empty objects and arrays
// stay on one line, and a quote in a key is escaped as it is in a value.
TEST(JsonWriter, NestsTwoSpacesALevelAndEndsTheDocumentWithALineBreak) {
  const std::string out = Written([](JsonWriter& json) {
    json.BeginObject();
    json.Key("a").BeginArray().Number(uint64_t{1}).Bool(false).Null().EndArray();
    json.Key("empty").BeginObject().EndObject();
    json.Key("none").BeginArray().EndArray();
    json.Key("k\"ey").String("v");
    json.EndObject();
  });
  EXPECT_EQ(out,
            "{\n"
            "  \"a\": [\n"
            "    1,\n"
            "    false,\n"
            "    null\n"
            "  ],\n"
            "  \"empty\": {},\n"
            "  \"none\": [],\n"
            "  \"k\\\"ey\": \"v\"\n"
            "}\n");
  // The parsed keys must come back in the order they were written, with the escaped quote
  // restored.
  EXPECT_EQ(mav::test::Keys(ParseJson(out)), (std::vector<std::string>{"a", "empty", "none", "k\"ey"}));
  EXPECT_EQ(Written([](JsonWriter&) {}), "") << "nothing written, no line break";
}

}  // namespace
}  // namespace mavstorage
