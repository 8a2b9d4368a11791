// mavstorage metrics: the storage figures in Prometheus's text format, for node_exporter's
// textfile collector: each location's space and volume, the index space and the event
// allocation.
#include <iostream>
#include <set>
#include <vector>

#include "Arguments.h"
#include "Command.h"
#include "CommandOpening.h"
#include "DatabaseAdmin.h"
#include "EventAllocation.h"
#include "JsonWriter.h"
#include "LocationManager.h"
#include "LocationVolumes.h"
#include "PrometheusText.h"
#include "Results.h"
#include "VolumeSpace.h"
#include "WaitingRecords.h"
#include "platform/WideString.h"

namespace mavstorage {

namespace {

// Index is the bit worth 2 in a location's type: type 2 (index) and type 3 (index and content)
// pass a test with it, type 1 (content) does not.
constexpr LONG kIndexBit = 2;
constexpr ULONG kLargestPercentage = 100;  // a larger reserve is in megabytes
constexpr uint64_t kMegabyte = 1048576;

// One location's figures, copied out of the manager's list because that list belongs to the
// callback in ReadFigures and is gone by the time the writers run. The volume and its number come
// from the volume lookup, the rest from the list, and failed joins both sources.
struct LocationFigures {
  LONG locationId = 0;
  std::string path;
  LONG type = 0;
  uint64_t usableBytes = 0;
  uint64_t freeBytes = 0;
  VolumeSpace volume;
  size_t volumeNumber = 0;  // one number, one volume's space (LookUpLocationVolumes)
  // More than the reverse of volume.readable: it is also true when the volume reads well but the
  // manager holds a failure time for the location.
  bool failed = false;
};

// What both writers print. The zeros count: after a failure RunMetrics puts a fresh Figures in
// place, and the JSON then shows no locations and zero figures.
struct Figures {
  std::vector<LocationFigures> locations;
  uint64_t indexAvailable = 0;
  uint64_t indexRequired = 0;
  uint64_t indexCapacity = 0;
  uint64_t eventIndexBytes = 0;
  uint64_t eventIndexAllowed = 0;
  ULONG eventAllocationPercent = 0;
  uint64_t waitingFiles = 0;
};

// The bytes to keep free on a volume. Up to and including 100 the setting is a percentage, above
// that megabytes: of 2000000000 bytes, 10 keeps 200000000 and 100 keeps the whole volume, while
// 101 keeps 101 * 1048576 = 105906176. Multiplying before dividing matters, since leaveSpaceFree /
// 100 on its own would be 0 for every percentage below 100.
uint64_t Reserve(uint64_t totalBytes, ULONG leaveSpaceFree) {
  return leaveSpaceFree <= kLargestPercentage ? totalBytes * leaveSpaceFree / 100 : leaveSpaceFree * kMegabyte;
}

// The index capacity as the location manager sums it for the event allocation: each volume
// that holds an index location once, less its reserve.
uint64_t IndexCapacity(const std::vector<LocationFigures>& locations, ULONG leaveSpaceFree) {
  uint64_t capacity = 0;
  std::set<size_t> counted;
  for (const LocationFigures& location : locations) {
    // Type 3 locations count here as well as type 2. An unreadable volume has no size to add, and
    // is skipped before its number is noted.
    if ((location.type & kIndexBit) == 0 || !location.volume.readable) continue;
    // The second member of insert's result is true when the number was not in the set yet. Two
    // index locations on one volume of 1000 GB with a 10 percent reserve so add 900 GB, not 1800.
    const bool first = counted.insert(location.volumeNumber).second;
    const uint64_t reserve = Reserve(location.volume.totalBytes, leaveSpaceFree);
    // A reserve in megabytes can be larger than a small volume; the unsigned subtraction would
    // then wrap to a huge capacity, so such a volume adds nothing.
    if (first && location.volume.totalBytes > reserve) capacity += location.volume.totalBytes - reserve;
  }
  return capacity;
}

// Asks the database component for the count of waiting file records. The step is named before the
// opening and then handed on to ReadWaitingFiles, so that a failure can be reported with the
// action it belongs to. The component is released on return.
HRESULT ReadWaiting(uint64_t& waiting, std::string& step) {
  step = "opening the database component";
  CComPtr<IMavDBAdmin> admin;
  const HRESULT hr = OpenDatabaseAdmin(admin);
  return FAILED(hr) ? hr : ReadWaitingFiles(*admin, waiting, step);
}

// Gathers the figures inside one use of the location manager. The first call that fails ends the
// callback with its HRESULT, and step names the call. The figures may be half filled by then, so
// the caller must drop them on a failure.
HRESULT ReadFigures(Figures& figures, std::string& step) {
  return WithLocationManager(step, [&](IMavStorageLocationManager& manager) {
    ULONG leaveSpaceFree = 0;
    CComBSTR storageFolder;
    LocationDataList list;
    step = "GetStorageLocationData";
    HRESULT hr = manager.GetStorageLocationData(&leaveSpaceFree, &storageFolder, list.CountOut(), list.ItemsOut());
    if (FAILED(hr)) return hr;
    step = "CheckIndexSpace";
    if (FAILED(hr = manager.CheckIndexSpace(&figures.indexAvailable, &figures.indexRequired))) return hr;
    if (FAILED(hr = ReadEventIndexBytes(figures.eventIndexBytes, step))) return hr;

    // Every location's volume at once: those on a server that stopped answering cost one bound.
    std::vector<const WCHAR*> paths;
    // A location without a path still gets an entry, an empty one, because volumes[i] is matched
    // with list[i] by position below; leaving it out would give later locations the wrong volume.
    // The pointers are borrowed from list, which must outlive the lookup.
    for (ULONG i = 0; i < list.size(); ++i) paths.push_back(list[i].path ? list[i].path : u"");
    const std::vector<LocationVolume> volumes = LookUpLocationVolumes(paths);
    for (ULONG i = 0; i < list.size(); ++i) {
      const StorageLocationData& entry = list[i];
      LocationFigures location;
      location.locationId = entry.locationId;
      location.path = entry.path ? mav::platform::Utf16ToUtf8(entry.path) : std::string();
      location.type = entry.type;
      location.usableBytes = entry.usableBytes;
      location.freeBytes = entry.freeBytes;
      location.volume = volumes[i].space;
      location.volumeNumber = volumes[i].number;
      const FILETIME& failure = entry.lastFailureTime;
      // A FILETIME is one 64-bit value in two halves, so both must be zero for no failure to be on
      // record.
      location.failed = !location.volume.readable || failure.dwLowDateTime != 0 || failure.dwHighDateTime != 0;
      figures.locations.push_back(std::move(location));
    }
    // Needs the finished list with its volume numbers, so it comes after the loop.
    figures.indexCapacity = IndexCapacity(figures.locations, leaveSpaceFree);
    figures.eventAllocationPercent = mav::storage::EventAllocationPercent();
    // The percentage of the capacity just summed: 10 percent of 900000000000 bytes allows
    // 90000000000. The product is computed in 64 bits because indexCapacity is.
    figures.eventIndexAllowed = figures.eventAllocationPercent * figures.indexCapacity / 100;
    // Read last, but it weighs as much as the others: if the waiting count fails, the whole answer
    // fails.
    return ReadWaiting(figures.waitingFiles, step);
  });
}

// Prints a complete set of figures in two tables: first the metrics with one sample per location,
// then the totals without labels. RunMetrics calls it after a success only, so zeros here are real
// figures or unreadable volumes.
void WriteText(const Figures& figures) {
  PrometheusText out(std::cout);
  struct LocationMetric {
    const char* name;
    const char* help;
    uint64_t (*value)(const LocationFigures&);
  };
  // The lambdas capture nothing and so convert to the plain function pointer of LocationMetric;
  // one that captured a variable would not compile here.
  const LocationMetric perLocation[] = {
      {"mavstorage_location_usable_bytes", "What the recorder may still fill on the location, after the reserve.",
       [](const LocationFigures& l) { return l.usableBytes; }},
      {"mavstorage_location_free_bytes", "The free space of the location's volume less the reserve.",
       [](const LocationFigures& l) { return l.freeBytes; }},
      {"mavstorage_location_volume_available_bytes",
       "What the recorder's user may write on the location's volume (0 when it could not be read).",
       [](const LocationFigures& l) { return l.volume.availableBytes; }},
      {"mavstorage_location_volume_total_bytes", "The size of the location's volume (0 when it could not be read).",
       [](const LocationFigures& l) { return l.volume.totalBytes; }},
      {"mavstorage_location_volume_failed", "1 when the location's volume could not be read, else 0.",
       [](const LocationFigures& l) { return static_cast<uint64_t>(l.failed ? 1 : 0); }},
  };
  // Metrics outside, locations inside: the text format wants the samples of one metric together
  // under its header. With no locations the headers are written without samples.
  for (const LocationMetric& metric : perLocation) {
    out.Metric(metric.name, "gauge", metric.help);
    for (const LocationFigures& location : figures.locations)
      out.Sample({{"path", location.path},
                  {"location_id", std::to_string(location.locationId)},
                  {"type", LocationTypeText(location.type)}},
                 metric.value(location));
  }
  const std::pair<const char*, const char*> totals[] = {
      {"mavstorage_index_available_bytes", "The free space of the index locations' volumes less the reserve."},
      {"mavstorage_index_required_bytes", "The index space the channels and the events need."},
      {"mavstorage_index_capacity_bytes", "The size of the index locations' volumes less the reserve."},
      {"mavstorage_event_index_bytes", "The bytes of the event index files in the video database."},
      {"mavstorage_event_index_allowed_bytes", "The share of the index capacity the event index files may take."},
      {"mavstorage_event_allocation_percent", "That share as a percentage of the index capacity."},
      {"mavstorage_database_waiting_files",
       "The file records waiting in the local queue for the database server, not yet on it."},
  };
  // Matched with totals by position, so a new total needs its value at the same place in both
  // arrays. The loop below takes its bound from totals, and a shorter values array would be read
  // past its end.
  const uint64_t values[] = {figures.indexAvailable,  figures.indexRequired,     figures.indexCapacity,
                             figures.eventIndexBytes, figures.eventIndexAllowed, figures.eventAllocationPercent,
                             figures.waitingFiles};
  for (size_t i = 0; i < std::size(totals); ++i) {
    out.Metric(totals[i].first, "gauge", totals[i].second);
    out.Sample(values[i]);
  }
}

// Writes the same figures as one JSON document, after a failure too, when the result tells the
// failure from real zeros. BeginJsonAnswer leaves the object open for the members here, and the
// last EndObject closes it.
void WriteJson(HRESULT result, const Figures& figures) {
  JsonWriter json(std::cout);
  BeginJsonAnswer(json, result);
  json.Key("locations").BeginArray();
  for (const LocationFigures& location : figures.locations) {
    json.BeginObject();
    json.Key("locationId").Number(location.locationId);
    json.Key("path").String(location.path);
    // The type goes out as its number here, while the Prometheus label carries LocationTypeText's
    // words.
    json.Key("type").Number(location.type);
    json.Key("usableBytes").Number(location.usableBytes);
    json.Key("freeBytes").Number(location.freeBytes);
    json.Key("volumeAvailableBytes").Number(location.volume.availableBytes);
    json.Key("volumeTotalBytes").Number(location.volume.totalBytes);
    json.Key("volumeFailed").Bool(location.failed);
    json.EndObject();
  }
  json.EndArray();
  json.Key("availableIndexBytes").Number(figures.indexAvailable);
  json.Key("requiredIndexBytes").Number(figures.indexRequired);
  json.Key("indexCapacityBytes").Number(figures.indexCapacity);
  json.Key("eventIndexBytes").Number(figures.eventIndexBytes);
  json.Key("allowedEventIndexBytes").Number(figures.eventIndexAllowed);
  json.Key("eventAllocationPercent").Number(figures.eventAllocationPercent);
  json.Key("waitingFiles").Number(figures.waitingFiles);
  json.EndObject();
}

// Reads everything before it prints anything, so that a failure halfway cannot leave part of an
// answer on standard output.
int RunMetrics(const std::vector<std::string>& words) {
  Arguments args(words, {{"--json", false}});
  args.Positional({}, 0);

  std::string step;
  Figures figures;
  const HRESULT hr = ReadFigures(figures, step);
  if (FAILED(hr)) {
    PrintFailure("metrics", step, hr);
    // A late failure, such as in ReadWaiting, leaves the locations and index figures already
    // filled; they are thrown away rather than shown beside a failed result.
    figures = Figures();
  }
  // With --json a document is written whatever the result; without it a failure leaves standard
  // output empty.
  if (args.Has("--json"))
    WriteJson(hr, figures);
  else if (SUCCEEDED(hr))
    WriteText(figures);
  return FAILED(hr) ? kExitFailure : kExitSuccess;
}

}  // namespace

// The help is a raw string: line breaks and quotes print as typed, and a closing parenthesis
// directly followed by a quote would end it. It repeats the metric names of WriteText and the keys
// of WriteJson by hand, so a change there has to be made here too.
const Command kMetricsCommand = {
    "metrics", "metrics [--json]", "print the storage figures for Prometheus",
    R"(Reads the settings through the location manager (Initialize(0, 0)) and prints, in the
Prometheus text exposition format (version 0.0.4), one gauge per figure:

  per location, labelled path, location_id and type (index, content, index+content):
  mavstorage_location_usable_bytes            usable, as 'locations' shows it
  mavstorage_location_free_bytes              free, as 'locations' shows it
  mavstorage_location_volume_available_bytes  what this user may write on the volume
  mavstorage_location_volume_total_bytes      the volume's size
  mavstorage_location_volume_failed           1 when the volume could not be read (or
                                              the location is claimed and not ready): its
                                              figures are then 0

  mavstorage_index_available_bytes      available, as 'index' shows it (CheckIndexSpace)
  mavstorage_index_required_bytes       required, as 'index' shows it
  mavstorage_index_capacity_bytes       the index locations' volumes less the reserve
  mavstorage_event_index_bytes          the event index files in the video database
  mavstorage_event_index_allowed_bytes  the share of the capacity they may take
  mavstorage_event_allocation_percent   that share, the registry's "EventAllocation"
                                        (10 when absent, limited to 5..95)
  mavstorage_database_waiting_files     the file records waiting in the local queue for
                                        the database server (0 on a database file), as
                                        'db list' tells them

The manager refuses a new event index file when the event index files and the events'
100 MiB exceed the allowed bytes. Label values escape backslash, quote and line feed.

Options:
  --json   print the same figures: {"locations": [{"locationId", "path", "type",
           "usableBytes", "freeBytes", "volumeAvailableBytes", "volumeTotalBytes",
           "volumeFailed"}], "availableIndexBytes", "requiredIndexBytes",
           "indexCapacityBytes", "eventIndexBytes", "allowedEventIndexBytes",
           "eventAllocationPercent", "waitingFiles"}, result as "0x%08x", type the number
           (1 content, 2 index, 3 both)

A failure prints nothing on standard output (with --json: the document with its result and
empty figures), so a collector's file is only replaced by a whole answer.

Exit: 0 printed, 3 the settings or the database could not be read.)",
    RunMetrics};

}  // namespace mavstorage
