// How mavstorage shows an HRESULT and turns it into its exit code.
#pragma once

#include <string>

#include "platform/WinError.h"

namespace mavstorage {

class JsonWriter;

// The shape of the --json answers; it goes up when a field changes meaning or goes away, or an
// exit code does (2: locations, check, migration check and drive add answer as docs/mavstorage.md says;
// 3: db add-file may queue a record, setup refuses a role that may only read).
constexpr int kJsonShapeVersion = 3;

// "0x%08x" alone.
std::string ResultCode(HRESULT result);
// The code and its name where known: "0x80040154 REGDB_E_CLASSNOTREG",
// "0x80070003 HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)".
std::string ResultText(HRESULT result);
// 0 for S_OK (and other success codes but S_FALSE), 1 for S_FALSE, 3 for a failure.
int ExitCodeFor(HRESULT result);
// Opens a command's JSON answer: the object with "version" and "result" (ResultText) first,
// as every --json answer has them. The command adds its own members and closes the object.
JsonWriter& BeginJsonAnswer(JsonWriter& json, HRESULT result);
// The whole answer of a command that has nothing to tell but its result, on standard output.
void PrintJsonAnswer(HRESULT result);

// Prints "mavstorage <command>: <what>: <ResultText>" on standard error, and for a class that
// is not registered or does not load, why and what mends it.
void PrintFailure(const std::string& command, const std::string& what, HRESULT result);
// The result PrintFailure printed last in this process, S_OK before it has printed one.
HRESULT LastReportedFailure();

}  // namespace mavstorage
