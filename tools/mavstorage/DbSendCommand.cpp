// mavstorage db send: hands the database server the file records that wait in the local
// queue, so that an administrator need not wait for the recorder's next addition after an
// outage, and tells how many still wait.
#include <iostream>

#include "Arguments.h"
#include "Command.h"
#include "CommandOpening.h"
#include "JsonWriter.h"
#include "Results.h"
#include "TextOutput.h"
#include "WaitingRecords.h"
#include "platform/WideString.h"

namespace mavstorage {

namespace {

int RunSend(const std::vector<std::string>& words) {
  Arguments args(words, {{"--json", false}});
  args.Positional({}, 0);

  std::string step;
  CComBSTR databasePath;
  uint64_t before = 0;
  ULONGLONG after = 0;
  bool sendTried = false;
  const HRESULT hr = WithDatabaseAdmin(step, [&](IMavDBAdmin& admin) {
    step = "GetDatabasePath";
    HRESULT result = admin.GetDatabasePath(&databasePath);
    if (SUCCEEDED(result)) result = ReadWaitingFiles(admin, before, step);
    if (FAILED(result)) return result;
    step = "SendWaitingFiles";
    sendTried = true;
    return admin.SendWaitingFiles(&after);
  });
  // What still waits is known after the call, whatever it answered; the queue may also have
  // grown meanwhile from a recorder's additions, which were not sent.
  const uint64_t waiting = sendTried ? after : before;
  const uint64_t sent = before > waiting ? before - waiting : 0;
  if (FAILED(hr)) {
    PrintFailure("db send", step, hr);
    PrintWaitingAfterFailure("db send", waiting);
  }

  if (args.Has("--json")) {
    JsonWriter json(std::cout);
    BeginJsonAnswer(json, hr);
    json.Key("databasePath").String(databasePath.m_str);
    json.Key("sentFiles").Number(sent);
    json.Key("waitingFiles").Number(waiting);
    json.EndObject();
  } else if (SUCCEEDED(hr)) {
    std::cout << "database: "
              << PrintableText(mav::platform::Utf16ToUtf8(databasePath.m_str ? databasePath.m_str : u""))
              << "\nsent:     " << sent << "\nwaiting:  " << waiting << '\n';
    if (hr == S_FALSE)
      std::cerr << "mavstorage db send: the database server did not take every record (the lines above say why); "
                   "they wait in the local queue\n";
  }
  return ExitCodeFor(hr);
}

}  // namespace

const Command kDbSendCommand = {"db send", "db send [--json]",
                                "send the records waiting in the local queue to the database server",
                                R"(A database server that does not answer takes no file records: the recorder and
'db add-file' keep them in the local queue beside the registry, in their order, and each
addition the server takes sends them first. This command sends them now, and prints how many
left the queue ("sent") and how many still wait. A record the server has already (an
addition whose answer was lost) is stored once. A record the server refuses for what it
holds is set apart in the queue's file, never sent again, and named in the video log: it
counts as sent, no longer as waiting. On a database file nothing ever waits.

Options:
  --json   print {"databasePath", "sentFiles", "waitingFiles"}

Exit: 0 none waits any more, 1 some still wait (the server did not answer or took only
part), 3 a failure (the queue or the database component could not be opened).)",
                                RunSend};

}  // namespace mavstorage
