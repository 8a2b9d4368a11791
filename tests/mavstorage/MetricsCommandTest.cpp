// mavstorage metrics on a sample site: a text that Prometheus's own checker accepts, and the
// figures the other commands and the volume give.
#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>

#include "PrometheusText.h"
#include "SiteTest.h"

namespace mav::test {
namespace {

// The registry key that holds EventAllocation, the one value the allocation test below changes.
constexpr char kProductKey[] = "HKLM\\SOFTWARE\\Corvex\\MVSSuite\\7.4";
constexpr uint64_t kSampleReserve = 2048ull * 1048576;       // the sample site keeps 2048 MB free
constexpr uint64_t kSampleEventIndexBytes = 4ull * 1048576;  // the first event index track's file

// The samples of an exposition by series ("name{labels}"), and the metrics in the order
// their TYPE lines came. A series given twice, or a sample before its metric's TYPE line,
// fails the test.
struct Exposition {
  std::map<std::string, uint64_t> samples;
  std::vector<std::string> metrics;

  // TYPE lines are tried before other comment lines, since both begin with '#'. Each remaining
  // line must end in a space and a number: std::stoull throws on a line without digits, a blank
  // one included, and that fails the test too.
  explicit Exposition(const std::string& text) {
    std::istringstream in(text);
    std::string current;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("# TYPE ", 0) == 0) {
        // The name starts at offset 7, just after "# TYPE ", and ends at the next space: "# TYPE m
        // gauge" has that space at 8, so one character, "m", is taken.
        current = line.substr(7, line.find(' ', 7) - 7);
        metrics.push_back(current);
        continue;
      }
      if (line.rfind('#', 0) == 0) continue;
      // The value follows the last space, not the first, because a label value may hold spaces
      // itself, as the path Q:\say "hi" does below.
      const size_t space = line.rfind(' ');
      const std::string series = line.substr(0, space);
      // A series without labels has no '{'; find then gives npos and the whole series is compared
      // as the name.
      EXPECT_EQ(series.substr(0, series.find('{')), current) << line;
      EXPECT_TRUE(samples.emplace(series, std::stoull(line.substr(space + 1))).second) << "twice: " << line;
    }
  }
  // A missing series fails the test and yields 0, so the caller can go on. An expectation of 0
  // therefore cannot pass unnoticed on a series that was never printed.
  uint64_t At(const std::string& series) const {
    auto found = samples.find(series);
    EXPECT_NE(found, samples.end()) << series;
    return found == samples.end() ? 0 : found->second;
  }
};

// promtool's verdict on the text, or nothing when promtool is not installed.
std::optional<std::string> PromtoolProblems(const std::string& text, bool& passed) {
  // When promtool is missing, passed is left untouched, so callers set it beforehand and look at
  // the optional first.
  if (std::system("command -v promtool >/dev/null 2>&1") != 0) return std::nullopt;
  TempFolder folder;
  const std::string file = folder.path() + "/metrics.prom";
  WriteFileText(file, text);
  const std::string command = "promtool check metrics < '" + file + "' > '" + file + ".out' 2>&1";
  passed = std::system(command.c_str()) == 0;
  return ReadFileText(file + ".out");
}

// Series are looked up as whole strings, so the label order here must be the one metrics prints,
// and path must already be escaped. For D:\Content with id 3 the key ends in
// {path="D:\\Content",location_id="3",type="content"}.
std::string Location(const std::string& name, const std::string& path, int id, const std::string& type) {
  return name + "{path=\"" + path + "\",location_id=\"" + std::to_string(id) + "\",type=\"" + type + "\"}";
}

class MavstorageMetrics : public SiteTest {
 protected:
  // Every test that takes its text from here also has promtool check it where that is installed;
  // elsewhere the text is returned unchecked.
  std::string Metrics() {
    ToolResult run = RunTool({"metrics"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    bool passed = false;
    if (auto problems = PromtoolProblems(run.out, passed)) {
      EXPECT_TRUE(passed) << *problems << run.out;
    }
    return run.out;
  }
};

TEST_F(MavstorageMetrics, PromtoolAcceptsTheText) {
  bool passed = false;
  // The empty text only finds out whether promtool is there; its verdict is ignored. Without the
  // skip this test would pass having checked nothing, as Metrics() accepts a missing promtool.
  if (!PromtoolProblems("", passed)) GTEST_SKIP() << "promtool is missing (Debian's prometheus package)";
  Metrics();
}

TEST_F(MavstorageMetrics, GivesTheFiguresOfTheSampleSite) {
  const Exposition text(Metrics());
  // The order is compared as well as the names. The first five metrics have a sample for each
  // location and the other seven one for the whole site, so four locations make 4 * 5 + 7 = 27
  // samples.
  EXPECT_EQ(text.metrics, (std::vector<std::string>{
                              "mavstorage_location_usable_bytes", "mavstorage_location_free_bytes",
                              "mavstorage_location_volume_available_bytes", "mavstorage_location_volume_total_bytes",
                              "mavstorage_location_volume_failed", "mavstorage_index_available_bytes",
                              "mavstorage_index_required_bytes", "mavstorage_index_capacity_bytes",
                              "mavstorage_event_index_bytes", "mavstorage_event_index_allowed_bytes",
                              "mavstorage_event_allocation_percent", "mavstorage_database_waiting_files"}));
  // Every location has one sample of each of the five, labelled as 'locations' names it.
  EXPECT_EQ(text.samples.size(), 4u * 5 + 7);
  Json locations = RunJson({"locations"});
  struct statvfs volume {};
  ASSERT_EQ(statvfs(Site().c_str(), &volume), 0);
  // statvfs counts f_blocks in units of f_frsize, not f_bsize; the cast makes the product 64 bits
  // wide whatever the type of f_blocks.
  const uint64_t total = static_cast<uint64_t>(volume.f_blocks) * volume.f_frsize;
  for (const Json& location : locations.at("locations")) {
    const std::string path = location.at("path").get<std::string>();
    std::string escaped;
    // Only backslashes are doubled, which is enough while no listed path holds a quote or a line
    // feed.
    for (char c : path) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
    const int id = location.at("locationId").get<int>();
    const std::string type = location.at("type").get<int>() == 2 ? "index" : "content";
    // The sample site's folders and its drive all lie on the test's volume.
    EXPECT_EQ(text.At(Location("mavstorage_location_volume_total_bytes", escaped, id, type)), total) << path;
    EXPECT_EQ(text.At(Location("mavstorage_location_volume_failed", escaped, id, type)), 0u) << path;
    // Free and available space may change between the two readings, as other programs write to the
    // volume, so they are only required to be above zero.
    EXPECT_GT(text.At(Location("mavstorage_location_volume_available_bytes", escaped, id, type)), 0u) << path;
    EXPECT_GT(text.At(Location("mavstorage_location_free_bytes", escaped, id, type)), 0u) << path;
  }
  // Written out by hand, so that one label does not depend on what the locations command reported.
  EXPECT_EQ(text.samples.count(Location("mavstorage_location_volume_failed", "D:\\\\Content", 3, "content")), 1u);

  EXPECT_EQ(text.At("mavstorage_index_required_bytes"), 1782579200u);
  // The subtraction is unsigned, so the test's volume must be larger than the 2048 MB reserve.
  EXPECT_EQ(text.At("mavstorage_index_capacity_bytes"), total - kSampleReserve);
  EXPECT_EQ(text.At("mavstorage_event_index_bytes"), kSampleEventIndexBytes);
  EXPECT_EQ(text.At("mavstorage_event_allocation_percent"), 10u);
  // On a 12 GiB volume the capacity is 10 GiB and a tenth of it, 1 GiB, is allowed. Multiplying
  // before dividing matters for the rounding: 1999 * 10 / 100 is 199, but 1999 / 100 * 10 is 190.
  EXPECT_EQ(text.At("mavstorage_event_index_allowed_bytes"), (total - kSampleReserve) * 10 / 100);
  EXPECT_EQ(text.At("mavstorage_database_waiting_files"), 0u);  // a database file keeps no queue
}

TEST_F(MavstorageMetrics, TheJsonHasTheSameFigures) {
  const Exposition text(Metrics());
  // This is a second run of the tool, so only figures that do not move with the volume's free
  // space are compared.
  Json json = RunJson({"metrics"});
  EXPECT_EQ(json.at("result").get<std::string>(), "0x00000000 S_OK");
  EXPECT_EQ(json.at("locations").size(), 4u);
  EXPECT_EQ(json.at("requiredIndexBytes").get<uint64_t>(), text.At("mavstorage_index_required_bytes"));
  EXPECT_EQ(json.at("indexCapacityBytes").get<uint64_t>(), text.At("mavstorage_index_capacity_bytes"));
  EXPECT_EQ(json.at("eventIndexBytes").get<uint64_t>(), kSampleEventIndexBytes);
  EXPECT_EQ(json.at("allowedEventIndexBytes").get<uint64_t>(), text.At("mavstorage_event_index_allowed_bytes"));
  EXPECT_EQ(json.at("locations").at(0).at("volumeFailed").get<bool>(), false);
}

TEST_F(MavstorageMetrics, TheEventAllocationIsTheRegistrysLimitedShare) {
  // A share below 5 is raised to 5 and one above 95 lowered to 95, while 40 lies between and is
  // kept.
  const struct {
    const char* registry;
    uint64_t percent;
  } cases[] = {{"3", 5}, {"40", 40}, {"200", 95}};
  for (const auto& c : cases) {
    // Stops the test if the value cannot be set, since metrics would then answer for the previous
    // case's share.
    ASSERT_EQ(
        RunTool({"reg", "set", kProductKey, "EventAllocation", "--type", "REG_DWORD", "--data", c.registry}).exitCode,
        0);
    const Exposition text(Metrics());
    EXPECT_EQ(text.At("mavstorage_event_allocation_percent"), c.percent) << c.registry;
    EXPECT_EQ(text.At("mavstorage_event_index_allowed_bytes"),
              c.percent * text.At("mavstorage_index_capacity_bytes") / 100)
        << c.registry;
  }
}

TEST_F(MavstorageMetrics, AnUnreadableLocationIsMarkedAndItsLabelEscaped) {
  EditSettings(R"(</ContentLocations>)", "<Location>Q:\\say \"hi\"</Location></ContentLocations>");
  // Metrics() expects exit 0, so one unreadable location must not make the whole command fail.
  const Exposition text(Metrics());
  const std::string path = "Q:\\\\say \\\"hi\\\"";
  EXPECT_EQ(text.At(Location("mavstorage_location_volume_failed", path, 5, "content")), 1u);
  // The figures of a failed volume are still printed, as 0: At() would fail the test if the series
  // were left out.
  EXPECT_EQ(text.At(Location("mavstorage_location_volume_total_bytes", path, 5, "content")), 0u);
  EXPECT_EQ(text.At(Location("mavstorage_location_usable_bytes", path, 5, "content")), 0u);
}

TEST(MavstorageMetricsWithoutComponents, FailsWithNothingOnStandardOutput) {
  TempFolder root;
  // The root is a new folder in which setup was never run, so the components are not registered
  // there.
  ToolResult run = RunTool({"metrics"}, {{"MAV_ROOT", root.path()}});
  EXPECT_EQ(run.exitCode, 3);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("0x80040154"), std::string::npos) << run.err;
  ToolResult json = RunTool({"metrics", "--json"}, {{"MAV_ROOT", root.path()}});
  EXPECT_EQ(json.exitCode, 3);
  // With --json the failure is told on standard output as a result, while the exit code stays 3.
  EXPECT_EQ(ParseJson(json.out).at("result").get<std::string>(), "0x80040154 REGDB_E_CLASSNOTREG");
  EXPECT_EQ(RunTool({"metrics", "extra"}).exitCode, 2);
}

// Both escape backslashes and line feeds, but only label values, which stand in quotes, escape the
// quote. Backslash, quote and line feed thus become six characters as a label and five as help;
// tabs and UTF-8 bytes pass unchanged.
TEST(PrometheusTextEscapes, LabelValuesAndHelp) {
  const struct {
    const char* raw;
    const char* label;
    const char* help;
  } cases[] = {
      {"D:\\Video", "D:\\\\Video", "D:\\\\Video"},
      {"say \"hi\"", "say \\\"hi\\\"", "say \"hi\""},
      {"two\nlines", "two\\nlines", "two\\nlines"},
      {"\\\"\n", "\\\\\\\"\\n", "\\\\\"\\n"},
      {"caf\xc3\xa9\ttab", "caf\xc3\xa9\ttab", "caf\xc3\xa9\ttab"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mavstorage::PrometheusLabelValue(c.raw), c.label) << c.raw;
    EXPECT_EQ(mavstorage::PrometheusHelpText(c.raw), c.help) << c.raw;
  }
  std::ostringstream out;
  mavstorage::PrometheusText text(out);
  // Metric() has to come first: the Sample() calls are given no name and print the one it set. The
  // sample without labels gets no braces.
  text.Metric("m", "gauge", "a\nb");
  text.Sample({{"path", "x\"y"}, {"id", "1"}}, 7);
  text.Sample(8);
  EXPECT_EQ(out.str(), "# HELP m a\\nb\n# TYPE m gauge\nm{path=\"x\\\"y\",id=\"1\"} 7\nm 8\n");
}

}  // namespace
}  // namespace mav::test
