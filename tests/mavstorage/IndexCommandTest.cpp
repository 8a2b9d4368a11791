// mavstorage index on a sample site: the index space the settings need against what the
// index locations offer.
#include <gtest/gtest.h>

#include "SiteTest.h"

namespace mav::test {
namespace {

// 16 channels at the default 100 MiB each, and 100 MiB for the events.
constexpr uint64_t kSampleSiteRequired = 16 * 104857600ull + 104857600ull;

class MavstorageIndex : public SiteTest {};

TEST_F(MavstorageIndex, RequiresTheDefaultSpaceForEveryChannelAndTheEvents) {
  ToolResult run = RunTool({"index", "--json"});
  Json json = ParseJson(run.out);
  EXPECT_EQ(Keys(json), (std::vector<std::string>{"version", "result", "availableIndexBytes", "requiredIndexBytes"}));
  // The requirement comes from the settings alone, so it can be compared with a fixed number on
  // whatever machine runs the test.
  EXPECT_EQ(json.at("requiredIndexBytes").get<uint64_t>(), kSampleSiteRequired);
  // 16 * 104857600 is 1677721600, and the events' 104857600 makes 1782579200. The literal pins the
  // sum, so a slip in the constant's formula can't pass unnoticed. In GiB it is about 1.66, which
  // the text form prints as 1.7.
  EXPECT_EQ(kSampleSiteRequired, 1782579200u);
  // The answer follows the free space of the folder the test runs in.
  const uint64_t available = json.at("availableIndexBytes").get<uint64_t>();
  // Exactly the required space still counts as room. The JSON result and the exit code have to
  // agree on this one comparison, whichever way it falls.
  const bool room = available >= kSampleSiteRequired;
  EXPECT_EQ(json.at("result").get<std::string>(), room ? "0x00000000 S_OK" : "0x00000001 S_FALSE");
  EXPECT_EQ(run.exitCode, room ? 0 : 1) << run.err;
  EXPECT_GT(available, 0u) << "the index folder's volume answers";

  ToolResult text = RunTool({"index"});
  EXPECT_EQ(text.exitCode, run.exitCode) << text.err;
  EXPECT_NE(text.out.find("required:  1.7 GiB (1782579200 bytes)\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("available: "), std::string::npos) << text.out;
}

TEST_F(MavstorageIndex, AnIndexLocationThatCannotBeReadOffersNothing) {
  // `[\s\S]` matches line breaks as well, which `.` does not, and the lazy `*?` stops at the first
  // closing tag.
  EditSettings(R"(<IndexLocations>[\s\S]*?</IndexLocations>)",
               "<IndexLocations><Location>Q:\\Index</Location></IndexLocations>");
  Json json = RunJson({"index"}, 1);
  EXPECT_EQ(json.at("result").get<std::string>(), "0x00000001 S_FALSE");
  EXPECT_EQ(json.at("availableIndexBytes").get<uint64_t>(), 0u);
  EXPECT_EQ(json.at("requiredIndexBytes").get<uint64_t>(), kSampleSiteRequired);

  ToolResult text = RunTool({"index"});
  EXPECT_EQ(text.exitCode, 1);
  // With nothing available the shortfall is the whole requirement, so the figure is the same as in
  // the required line.
  EXPECT_NE(text.out.find("1.7 GiB (1782579200 bytes) short"), std::string::npos) << text.out;
}

TEST(MavstorageIndexWithoutComponents, IsAFailure) {
  TempFolder root;
  // An empty root has no registered components. The command still prints a JSON answer on this
  // failure, with exit code 3, while the two malformed command lines below end with 2.
  ToolResult run = RunTool({"index", "--json"}, {{"MAV_ROOT", root.path()}});
  EXPECT_EQ(run.exitCode, 3);
  EXPECT_EQ(ParseJson(run.out).at("result").get<std::string>(), "0x80040154 REGDB_E_CLASSNOTREG");
  EXPECT_EQ(RunTool({"index", "extra"}).exitCode, 2);
  EXPECT_EQ(RunTool({"index", "--json=1"}).exitCode, 2);
}

}  // namespace
}  // namespace mav::test
