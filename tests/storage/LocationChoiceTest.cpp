// How the location manager weighs its locations and chooses one for a new file, with the
// volumes' figures and the random draws fixed through the volume seam.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <initializer_list>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "LocationManagerTestSupport.h"
#include "SpaceTestSupport.h"
#include "support/AppLogRecorder.h"
#include "support/TestSupport.h"
#include "support/VolumeSeam.h"

using namespace mav::test;

namespace {

constexpr HRESULT kDiskFull = static_cast<HRESULT>(0x80070027);
constexpr ULONGLONG kHold = 300000000;  // 30 s in ticks
// Without index locations every location holds both (type 3), and is a candidate for index
// tracks only: the choices here ask for track type 1.
constexpr LONG kTrack = 1;

struct Choice {
  HRESULT result;
  LONG locationId;
  std::string path;
};

class LocationChoice : public ::testing::Test {
 protected:
  // 1000 GiB volumes with a 10 % reserve: usable is what is available beyond 100 GiB.
  void AddVolume(const std::string& path, ULONGLONG usableGiB) {
    m_seam.SetFigures(path, {(usableGiB + 100) * kGiB, 1000 * kGiB, (usableGiB + 100) * kGiB});
  }

  void Start(const Recorder& recorder) {
    WriteSettings(recorder);
    m_manager = NewManager();
    ASSERT_EQ(m_manager->Initialize(0, 0), S_OK);
  }

  // Content locations a, b, ... below VolumePath(site) on volumes with these usable GiB, the
  // manager started on them; their paths in that order.
  std::vector<std::string> StartOnVolumes(const std::string& site, std::initializer_list<ULONGLONG> usableGiB) {
    Recorder recorder;
    char name = 'a';
    for (ULONGLONG gib : usableGiB) {
      recorder.contentLocations.push_back(VolumePath(site + "/" + name++));
      AddVolume(recorder.contentLocations.back(), gib);
    }
    Start(recorder);
    return recorder.contentLocations;
  }

  // Weights are due 30 us after the last weighing; calls back to back can come sooner, so
  // each call here waits that long to see its own weighing.
  Choice Select(LONG streamType, LONG trackType) {
    std::this_thread::sleep_for(std::chrono::microseconds(40));
    Choice choice{};
    BSTR path = nullptr;
    choice.locationId = -1;
    choice.result = m_manager->SelectStorageLocation(streamType, trackType, 0, &choice.locationId, &path);
    if (path) choice.path = U8(path);
    SysFreeString(path);
    return choice;
  }

  // The lines that name a volume the choice could not read.
  std::vector<std::u16string> ProbeLines() const {
    std::vector<std::u16string> lines;
    for (const auto& entry : m_appLog.Entries())
      if (entry.text.rfind(u"Problem reading volume ", 0) == 0) lines.push_back(entry.text);
    return lines;
  }

  // Paths of the locations in the manager's order (ascending location id).
  std::vector<std::string> Order() {
    std::vector<std::string> paths;
    for (const auto& figures : ReadFigures(m_manager)) paths.push_back(figures.path);
    return paths;
  }

  ScopedDefaultPercentages m_defaults;
  VolumeSeam m_seam;
  RecordingAppLog m_appLog;
  ScopedAppLog m_scopedLog{&m_appLog};
  CComPtr<IMavStorageLocationManager> m_manager;
};

TEST_F(LocationChoice, WeightsFollowUsableSpaceAndChoicesFollowTheWeights) {
  const std::string large = VolumePath("weights/large");
  const std::string small = VolumePath("weights/small");
  AddVolume(large, 300);
  AddVolume(small, 100);
  Recorder recorder;
  recorder.contentLocations = {large, small};
  Start(recorder);
  EXPECT_EQ(m_seam.Calls(large), 1);  // weighed at the end of Initialize
  LocationFigures largeFigures = FiguresOf(m_manager, large);
  LocationFigures smallFigures = FiguresOf(m_manager, small);
  EXPECT_EQ(largeFigures.weight, 0.75);
  EXPECT_EQ(smallFigures.weight, 0.25);
  EXPECT_EQ(largeFigures.usableBytes, 300 * kGiB);
  EXPECT_EQ(smallFigures.freeBytes, 100 * kGiB);

  // 10000 choices with real draws. The large one's count is binomial: mean 7500, standard
  // deviation sqrt(10000 * 0.75 * 0.25) = 43.3. Accepting 7500 +- 5 deviations (7284..7716)
  // fails a correct choice less than once in a million runs.
  constexpr int kChoices = 10000;
  std::map<std::string, int> chosen;
  for (int i = 0; i < kChoices; ++i) {
    Choice choice = Select(1, kTrack);
    ASSERT_EQ(choice.result, S_OK);
    ++chosen[choice.path];
    ASSERT_EQ(choice.locationId, (choice.path == large ? largeFigures : smallFigures).locationId);
  }
  EXPECT_EQ(chosen[large] + chosen[small], kChoices);
  EXPECT_GE(chosen[large], 7284);
  EXPECT_LE(chosen[large], 7716);
  // Each choice weighs both volumes again and probes the one it takes.
  EXPECT_EQ(m_seam.Calls(large) + m_seam.Calls(small), 2 + kChoices * 3);
}

TEST_F(LocationChoice, ADrawPicksTheLocationWhoseWeightItFallsIn) {
  const std::string paths[] = {VolumePath("draws/a"), VolumePath("draws/b"), VolumePath("draws/c")};
  for (const auto& path : paths) AddVolume(path, 100);
  Recorder recorder;
  recorder.contentLocations = {paths[0], paths[1], paths[2]};
  Start(recorder);
  const std::vector<std::string> order = Order();
  ASSERT_EQ(order.size(), 3u);
  AddVolume(order[0], 200);  // weights 0.5, 0.25, 0.25 in the manager's order

  struct Case {
    uint32_t draw;
    size_t expected;
  };
  const Case cases[] = {
      {0u, 0},          {0x7FFFFFFFu, 0},  // up to half the total weight: the first
      {0x80000000u, 1}, {0xBFFFFFFFu, 1},  // up to three quarters: the second
      {0xC0000000u, 2}, {0xFFFFFFFFu, 2},  // the largest draw: the last
  };
  for (const Case& c : cases) {
    m_seam.QueueDraws({c.draw});
    Choice choice = Select(1, kTrack);
    EXPECT_EQ(choice.result, S_OK);
    EXPECT_EQ(choice.path, order[c.expected]) << std::hex << c.draw;
  }
  EXPECT_EQ(m_seam.DrawsLeft(), 0u);

  // With the first one unreadable, the walk starts at the second: weights 0.5 and 0.5 (the
  // unreadable one keeps a share of its own, 200 / 200 = 1, but is not eligible).
  m_seam.Fail(order[0], EIO);
  const Case withoutFirst[] = {{0u, 1}, {0x7FFFFFFFu, 1}, {0x80000000u, 2}, {0xFFFFFFFFu, 2}};
  for (const Case& c : withoutFirst) {
    m_seam.QueueDraws({c.draw});
    Choice choice = Select(1, kTrack);
    EXPECT_EQ(choice.result, S_OK);
    EXPECT_EQ(choice.path, order[c.expected]) << std::hex << c.draw;
  }
  EXPECT_EQ(FiguresOf(m_manager, order[0]).weight, 1.0);
  EXPECT_EQ(FiguresOf(m_manager, order[1]).weight, 0.5);
  EXPECT_TRUE(ProbeLines().empty());  // an unreadable one is never probed
}

TEST_F(LocationChoice, TheSmallestDrawTakesTheFirstEvenWithoutWeight) {
  const std::string paths[] = {VolumePath("zero/a"), VolumePath("zero/b")};
  Recorder recorder;
  recorder.contentLocations = {paths[0], paths[1]};
  AddVolume(paths[0], 100);
  AddVolume(paths[1], 100);
  Start(recorder);
  const std::vector<std::string> order = Order();
  AddVolume(order[0], 0);  // full: weight 0
  m_seam.QueueDraws({0u});
  EXPECT_EQ(Select(1, kTrack).path, order[0]);  // a sum of 0 reaches a draw of 0
  EXPECT_EQ(FiguresOf(m_manager, order[0]).weight, 0.0);
  m_seam.QueueDraws({1u});
  EXPECT_EQ(Select(1, kTrack).path, order[1]);
}

TEST_F(LocationChoice, AFailedProbeTurnsToAnotherLocationForThatCallOnly) {
  StartOnVolumes("probe", {100, 100});
  const std::vector<std::string> order = Order();
  const std::string& first = order[0];
  const std::string& second = order[1];

  // The first weighs well and fails its probe; the second pass of the same call takes the other.
  m_seam.Script(first, {0, EIO});
  m_seam.QueueDraws({0u, 0u});
  Choice choice = Select(1, kTrack);
  EXPECT_EQ(choice.result, S_OK);
  EXPECT_EQ(choice.path, second);
  EXPECT_EQ(m_seam.DrawsLeft(), 0u);
  auto lines = ProbeLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(U8(lines[0]), "Problem reading volume " + first + " (0x0000045d).");
  auto entries = m_appLog.Entries();
  EXPECT_EQ(U8(entries.back().file), "MavStorageLocationManager");
  EXPECT_GT(entries.back().line, 0);
  EXPECT_EQ(FiguresOf(m_manager, first).lastFailureTicks, 0u);  // the list was not marked

  // So the next call takes it again.
  m_seam.QueueDraws({0u});
  choice = Select(1, kTrack);
  EXPECT_EQ(choice.result, S_OK);
  EXPECT_EQ(choice.path, first);
  EXPECT_EQ(FiguresOf(m_manager, first).selectionCount, 1u);
  EXPECT_EQ(FiguresOf(m_manager, second).selectionCount, 0u);
}

TEST_F(LocationChoice, AnUnreadableVolumeIsPassedOverWhileItsFailureIsRecent) {
  StartOnVolumes("hold", {300, 100});
  const std::vector<std::string> order = Order();
  const std::string& first = order[0];
  const std::string& second = order[1];

  m_seam.Fail(first, EIO);
  const ULONGLONG before = NowTicks();
  m_seam.QueueDraws({0u});  // would take the first
  EXPECT_EQ(Select(1, kTrack).path, second);
  const LocationFigures failed = FiguresOf(m_manager, first);
  EXPECT_GE(failed.lastFailureTicks, before);
  EXPECT_LE(failed.lastFailureTicks, NowTicks());
  auto entries = m_appLog.Entries();
  ASSERT_FALSE(entries.empty());
  EXPECT_TRUE(IsVolumeErrorLine(entries.back().text, first, HRESULT_FROM_WIN32(ERROR_IO_DEVICE)))
      << U8(entries.back().text);

  // Readable again, it is still passed over: its mark is neither refreshed nor cleared by the
  // measurements that now succeed, and it is younger than 30 s.
  m_seam.Heal(first);
  for (int i = 0; i < 20; ++i) {
    m_seam.QueueDraws({0u});
    Choice choice = Select(1, kTrack);
    EXPECT_EQ(choice.result, S_OK);
    EXPECT_EQ(choice.path, second);
    LocationFigures held = FiguresOf(m_manager, first);
    EXPECT_EQ(held.lastFailureTicks, failed.lastFailureTicks);
    ASSERT_LT(NowTicks() - held.lastFailureTicks, kHold) << "the test ran too slowly to show the hold";
  }
  EXPECT_TRUE(ProbeLines().empty());
  // It is measured meanwhile, so its figures are current.
  AddVolume(first, 50);
  Select(1, kTrack);
  EXPECT_EQ(FiguresOf(m_manager, first).usableBytes, 50 * kGiB);
}

TEST_F(LocationChoice, AllVolumesUnreadableIsDiskFullAfterOneProbeEach) {
  struct Case {
    const char* name;
    int locations;
    bool weighingFails;  // unreadable from the start, or only when probed
    int callsEach;       // statvfs calls each volume gets in the call
    size_t probeLines;
  };
  const Case cases[] = {
      {"one location, never weighed", 1, false, 1, 1},
      {"three, readable when weighed", 3, false, 2, 3},
      {"three, unreadable when weighed", 3, true, 1, 0},  // none eligible, nothing probed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> paths;
    Recorder recorder;
    for (int i = 0; i < c.locations; ++i) {
      paths.push_back(VolumePath(std::string("unreadable/") + c.name + "/" + std::to_string(i)));
      AddVolume(paths.back(), 100);
      recorder.contentLocations.push_back(paths.back());
    }
    Start(recorder);
    const size_t linesBefore = ProbeLines().size();
    std::map<std::string, int> before;
    for (const auto& path : paths) {
      before[path] = m_seam.Calls(path);
      if (c.weighingFails)
        m_seam.Fail(path, EIO);
      else
        m_seam.Script(path, {c.locations > 1 ? 0 : EIO, EIO});
    }
    Choice choice = Select(1, kTrack);
    EXPECT_EQ(choice.result, kDiskFull);
    EXPECT_EQ(choice.path, "");
    for (const auto& path : paths) EXPECT_EQ(m_seam.Calls(path) - before[path], c.callsEach) << path;
    EXPECT_EQ(ProbeLines().size() - linesBefore, c.probeLines);
  }
}

TEST_F(LocationChoice, ALonelyLocationIsChosenWithoutWeights) {
  const std::string only = VolumePath("lonely/only");
  m_seam.SetFigures(only, {0, 1000 * kGiB, 0});  // full, too
  Recorder recorder;
  recorder.contentLocations = {only};
  Start(recorder);
  EXPECT_EQ(FiguresOf(m_manager, only).weight, 0.0);
  for (ULONG i = 1; i <= 3; ++i) {
    Choice choice = Select(1, kTrack);
    EXPECT_EQ(choice.result, S_OK);
    EXPECT_EQ(choice.path, only);
    EXPECT_EQ(choice.locationId, FiguresOf(m_manager, only).locationId);
    EXPECT_EQ(FiguresOf(m_manager, only).selectionCount, i);  // nothing weighs it, nothing resets it
  }
  EXPECT_EQ(m_seam.Calls(only), 3);  // the probes only
  EXPECT_EQ(FiguresOf(m_manager, only).weight, 0.0);

  // The outputs are optional.
  EXPECT_EQ(m_manager->SelectStorageLocation(1, kTrack, 0, nullptr, nullptr), S_OK);
  EXPECT_EQ(FiguresOf(m_manager, only).selectionCount, 4u);
}

TEST_F(LocationChoice, FullVolumesEverywhereGiveUndefinedWeightsAndStillAChoice) {
  const std::vector<std::string> volumes = StartOnVolumes("nothing", {0, 0});
  const std::string& a = volumes[0];
  const std::string& b = volumes[1];
  EXPECT_TRUE(std::isnan(FiguresOf(m_manager, a).weight));
  EXPECT_TRUE(std::isnan(FiguresOf(m_manager, b).weight));
  const std::vector<std::string> order = Order();
  for (uint32_t draw : {0u, 0x80000000u, 0xFFFFFFFFu}) {
    m_seam.QueueDraws({draw});
    Choice choice = Select(1, kTrack);
    EXPECT_EQ(choice.result, S_OK);
    EXPECT_EQ(choice.path, order[0]);  // no sum reaches the draw: the first eligible
  }
}

TEST_F(LocationChoice, TheTrackTypeChoosesBetweenIndexAndContentLocations) {
  struct Case {
    LONG trackType;
    HRESULT allBoth;      // every location type 3
    const char* indexed;  // with an index location: which one is taken
  };
  const Case cases[] = {{0, kDiskFull, "content"},
                        {1, S_OK, "index"},
                        {2, S_OK, "index"},
                        {3, kDiskFull, "content"},
                        {-1, kDiskFull, "content"}};
  const std::string both1 = VolumePath("tracks/both1");
  const std::string both2 = VolumePath("tracks/both2");
  const std::string index = VolumePath("tracks/index");
  const std::string content = VolumePath("tracks/content");
  for (const auto& path : {both1, both2, index, content}) AddVolume(path, 100);

  Recorder allBoth;
  allBoth.contentLocations = {both1, both2};
  Start(allBoth);
  for (const Case& c : cases) {
    Choice choice = Select(1, c.trackType);
    EXPECT_EQ(choice.result, c.allBoth) << "track " << c.trackType;
    if (c.allBoth == S_OK) {
      EXPECT_TRUE(choice.path == both1 || choice.path == both2) << choice.path;
    }
  }

  Recorder split;
  split.indexLocations = {index};
  split.contentLocations = {content};
  Start(split);
  for (const Case& c : cases) {
    Choice choice = Select(1, c.trackType);
    EXPECT_EQ(choice.result, S_OK) << "track " << c.trackType;
    EXPECT_EQ(choice.path, std::string(c.indexed) == "index" ? index : content) << "track " << c.trackType;
  }
}

TEST_F(LocationChoice, NoLocationsIsUnexpected) {
  auto fresh = NewManager();
  EXPECT_EQ(fresh->SelectStorageLocation(1, 0, 0, nullptr, nullptr), E_UNEXPECTED);  // before Initialize
  Start(Recorder{});
  LONG id = 7;
  BSTR path = nullptr;
  EXPECT_EQ(m_manager->SelectStorageLocation(1, 0, 0, &id, &path), E_UNEXPECTED);
  EXPECT_EQ(path, nullptr);
  EXPECT_EQ(id, 7);
}

TEST_F(LocationChoice, AChoiceCountsOnTheChosenEntryUntilTheNextWeighing) {
  StartOnVolumes("count", {100, 100});
  const std::vector<std::string> order = Order();
  for (int round = 0; round < 3; ++round) {
    m_seam.QueueDraws({0xFFFFFFFFu});
    Choice choice = Select(1, kTrack);
    ASSERT_EQ(choice.result, S_OK);
    EXPECT_EQ(choice.path, order[1]);
    EXPECT_EQ(FiguresOf(m_manager, order[1]).selectionCount, 1u);  // each choice weighs first: from 0
    EXPECT_EQ(FiguresOf(m_manager, order[0]).selectionCount, 0u);
  }
}

}  // namespace
