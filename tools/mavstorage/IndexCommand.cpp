// mavstorage index: whether the index locations have room for the index files of every
// channel and of the events.
#include <iostream>

#include "Arguments.h"
#include "Command.h"
#include "CommandOpening.h"
#include "JsonWriter.h"
#include "LocationManager.h"
#include "Results.h"
#include "TextOutput.h"

namespace mavstorage {

namespace {

// With --json the object is written after a failure too, following the failure message, so a
// reader of standard output still gets an answer that carries the HRESULT.
int RunIndex(const std::vector<std::string>& words) {
  Arguments args(words, {{"--json", false}});
  args.Positional({}, 0);

  // The callback changes these by reference: after a failure step names the last step begun, and
  // the sizes are still 0 if the manager was not reached.
  std::string step;
  ULONGLONG available = 0;
  ULONGLONG required = 0;
  HRESULT hr = WithLocationManager(step, [&](IMavStorageLocationManager& manager) {
    step = "CheckIndexSpace";
    return manager.CheckIndexSpace(&available, &required);
  });

  if (FAILED(hr)) PrintFailure("index", step, hr);
  if (args.Has("--json")) {
    JsonWriter json(std::cout);
    BeginJsonAnswer(json, hr);
    json.Key("availableIndexBytes").Number(available);
    json.Key("requiredIndexBytes").Number(required);
    json.EndObject();
  } else if (SUCCEEDED(hr)) {
    std::cout << "available: " << FormatBytesExact(available) << '\n'
              << "required:  " << FormatBytesExact(required) << '\n';
    // With 16 channels and the default spaces, required is 16 * 100 + 100 = 1700 MiB; 1000 MiB
    // available leaves it 700 MiB short. The sizes are unsigned, so the difference is taken only
    // where required is the larger.
    if (available >= required)
      std::cout << "the index locations have room for the index\n";
    else
      std::cout << "the index locations are " << FormatBytesExact(required - available) << " short\n";
  }
  // The exit code follows the manager's result, not the comparison above: S_FALSE becomes 1, for
  // short.
  return ExitCodeFor(hr);
}

}  // namespace

const Command kIndexCommand = {
    "index", "index [--json]", "check that the index locations have room for the index",
    R"(Reads the settings through the location manager (Initialize(0, 0), so the default index
spaces: 100 MiB per channel and 100 MiB for the events) and asks it whether the index
locations have room for the index files (CheckIndexSpace).

  available  the free space of each index location's volume less the reserve, summed over
             the volumes that hold index locations (two on one volume count it once); a
             volume that cannot be read counts nothing
  required   the channels of the settings times the space per channel, plus the events'

The index locations are those the settings name as such; when they name none, every content
location is also an index location.

Options:
  --json   print {"availableIndexBytes", "requiredIndexBytes"}, result S_OK room, S_FALSE
           short, the sizes in bytes

Exit: 0 room, 1 short, 3 the settings or the database could not be read.)",
    RunIndex};

}  // namespace mavstorage
