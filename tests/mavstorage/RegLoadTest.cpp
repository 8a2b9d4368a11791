// mavstorage reg under load, as scripts run it: many `reg set` and `reg export` commands at
// once on one machine hive, none failing for the others.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ParsedJson.h"
#include "ToolRun.h"
#include "support/TestSupport.h"

namespace mav::test {
namespace {

class MavstorageRegLoad : public PrivateRootTest {};

// The setters share four branches, 16 values in each: setter 5 writes Value5 of Branch1. No two
// setters of a round write the same value, so a missing one is a lost write.
constexpr int kSetters = 64;
constexpr int kExporters = 32;
constexpr int kRounds = 2;
const std::string kKey = "HKLM\\SOFTWARE\\Corvex\\MVSSuite\\7.4\\Load";

TEST_F(MavstorageRegLoad, NoCommandFailsWithManySettersAndExportersAtOnce) {
  // Makes HKLM\SOFTWARE exist before the first exporter runs, as an export of a missing key ends
  // with an error.
  ASSERT_EQ(RunTool({"reg", "set", kKey, "Start", "--type", "REG_DWORD", "--data", "0"}).exitCode, 0);
  for (int round = 1; round <= kRounds; ++round) {
    std::vector<pid_t> setters, exporters;
    for (int i = 0; i < kSetters; ++i)
      setters.push_back(StartTool({"reg", "set", kKey + "\\Branch" + std::to_string(i % 4), "Value" + std::to_string(i),
                                   "--type", "REG_DWORD", "--data", std::to_string(round)}));
    for (int i = 0; i < kExporters; ++i) exporters.push_back(StartTool({"reg", "export", "HKLM\\SOFTWARE"}));
    // All of a round's commands are started before any is waited for, which puts up to 96 on the
    // hive together. Waiting for them all before the next round keeps a late set of round 1 from
    // overwriting round 2.
    for (int i = 0; i < kSetters; ++i) EXPECT_EQ(WaitChild(setters[i]), 0) << "reg set " << i << " of round " << round;
    for (int i = 0; i < kExporters; ++i)
      EXPECT_EQ(WaitChild(exporters[i]), 0) << "reg export " << i << " of round " << round;
  }
  // Every set stands.
  for (int i = 0; i < kSetters; ++i) {
    ToolResult query =
        RunTool({"reg", "query", kKey + "\\Branch" + std::to_string(i % 4), "Value" + std::to_string(i), "--json"});
    ASSERT_EQ(query.exitCode, 0) << query.err;
    const Json values = ParseJson(query.out).at("values");
    ASSERT_EQ(values.size(), 1u) << query.out;
    // The last round's number, 2, is what must remain.
    EXPECT_EQ(values.at(0).at("data").get<uint64_t>(), static_cast<uint64_t>(kRounds)) << query.out;
  }
}

}  // namespace
}  // namespace mav::test
