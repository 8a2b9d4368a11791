// The words of `migration set` that mavstorage reads itself: PATH:TYPE split at the last
// colon, and negative numbers, which are words and not options.
#include <gtest/gtest.h>

#include "Arguments.h"
#include "Command.h"
#include "LocationArgument.h"

namespace mavstorage {
namespace {

// Splitting at the last colon lets a path hold colons of its own: "D::3" gives "D:" and 3, while
// "D:3" gives plain "D". The rows also pin both ends of the type's range and show that the path
// comes back unaltered, spaces and trailing backslashes included.
TEST(MavstorageLocationArgument, SplitsAtTheLastColon) {
  struct Case {
    const char* word;
    const char* path;
    LONG type;
  };
  const Case cases[] = {
      {"D::3", "D:", 3},
      {"\\\\server\\share:1", "\\\\server\\share", 1},
      {"/srv/video:2", "/srv/video", 2},
      {"D:\\Video\\Index:2", "D:\\Video\\Index", 2},
      {"D:\\:3", "D:\\", 3},  // trailing backslashes are the manager's to cut
      {"a:b:c:1", "a:b:c", 1},
      {"D:3", "D", 3},
      {" :1", " ", 1},  // a path of one space is a path
      {"::3", ":", 3},
      {"D::0", "D:", 0},
      {"D::-1", "D:", -1},  // any LONG is carried through
      {"D::2147483647", "D:", 2147483647},
      {"D::-2147483648", "D:", INT32_MIN},
      {"D::0x3", "D:", 3},  // numbers as everywhere in mavstorage
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    const LocationArgument location = ParseLocationArgument(c.word);
    EXPECT_EQ(location.path, c.path);
    EXPECT_EQ(location.type, c.type);
  }
}

// Each row pairs a refused word with a fragment its message must hold. No colon, an empty path and
// an empty type each get their own wording; spaces, plus signs and trailing letters count as bad
// numbers, as does 2147483648, one past the largest type.
TEST(MavstorageLocationArgument, RefusesWhatIsNotPathColonTypeNamingTheWord) {
  struct Case {
    const char* word;
    const char* says;
  };
  const Case cases[] = {
      {"D", "must be PATH:TYPE"},
      {"", "must be PATH:TYPE"},
      {":3", "has no path"},
      {"D:", "has no type"},
      {"D::", "has no type"},
      {"D:x", "must be a number"},
      {"D:3x", "must be a number"},
      {"D: 3", "must be a number"},
      {"D:+3", "must be a number"},
      {"D::2147483648", "must be a number from -2147483648 to 2147483647"},
      {"D::-2147483649", "must be a number"},
      {"D::99999999999999999999", "must be a number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    try {
      ParseLocationArgument(c.word);
      // Reached only if nothing was thrown. It records a failure without ending the test, so the
      // remaining words are still tried.
      ADD_FAILURE() << "accepted";
    } catch (const UsageError& error) {
      const std::string message = error.what();
      EXPECT_NE(message.find(c.says), std::string::npos) << message;
      // The message must quote the word as given; for the empty word that means a bare pair of
      // quotes.
      EXPECT_NE(message.find(std::string("'") + c.word + "'"), std::string::npos) << message;
    }
  }
}

TEST(MavstorageArguments, TakeANegativeNumberAsAWordAndRepeatTheLastName) {
  Arguments args({"", "-1", "D::-2", "--json"}, {{"--json", false}});
  EXPECT_TRUE(args.Has("--json"));
  // Three names but only two required: the last may be absent or repeated. The empty word still
  // counts as one and keeps its place.
  const auto& words = args.RepeatingPositional({"FOLDER", "LEAVE_SPACE_FREE", "PATH:TYPE"}, 2);
  EXPECT_EQ(words, (std::vector<std::string>{"", "-1", "D::-2"}));
  EXPECT_THROW(args.Positional({"FOLDER", "LEAVE_SPACE_FREE"}, 2), UsageError) << "one word too many";

  // One word where two are required: the error names the first one absent.
  Arguments few({"Video"}, {});
  try {
    few.RepeatingPositional({"FOLDER", "LEAVE_SPACE_FREE", "PATH:TYPE"}, 2);
    ADD_FAILURE() << "accepted";
  } catch (const UsageError& error) {
    EXPECT_STREQ(error.what(), "missing LEAVE_SPACE_FREE");
  }
  Arguments many({"a", "b", "c", "d", "e"}, {});
  // Five words against three names: the three beyond the second all fall under PATH:TYPE.
  EXPECT_EQ(many.RepeatingPositional({"FOLDER", "LEAVE_SPACE_FREE", "PATH:TYPE"}, 2).size(), 5u);
  // The constructor itself throws here, before any words are asked for.
  EXPECT_THROW(Arguments({"-v"}, {}), UsageError) << "a dash and no digit is an option";
}

}  // namespace
}  // namespace mavstorage
