/*
 * Turns an HRESULT into what the commands show of it: hex text, a symbolic name, an exit code, the
 * head of a JSON answer, or a failure message on standard error. Names come from two fixed tables,
 * searched in order, and a code in neither is shown as bare hex digits. The text and JSON forms
 * share ResultText, so a result reads the same in both. Printing a failure also stores its code in
 * a variable of this process, which LastReportedFailure hands out later.
 */
#include "Results.h"

#include <cstdio>
#include <iostream>

#include "ClassLoadReport.h"
#include "Command.h"
#include "JsonWriter.h"
#include "dbclient/MavDBAdmin.h"

namespace mavstorage {

namespace {

// 64 bits hold both signed HRESULTs and unsigned Win32 codes without a change of value, so one
// struct serves both tables.
struct Named {
  int64_t code;
  const char* name;
};
// The # operator takes the argument as spelled, before macro expansion, so the name is the
// identifier and not its number.
#define MAV_NAMED(code) \
  { static_cast<int64_t>(code), #code }

// Searched before the Win32 table, so a code with a name in both gets the short one: 0x80070005 is
// shown as E_ACCESSDENIED, not as HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED).
const Named kResults[] = {
    MAV_NAMED(S_OK),
    MAV_NAMED(S_FALSE),
    MAV_NAMED(E_NOTIMPL),
    MAV_NAMED(E_NOINTERFACE),
    MAV_NAMED(E_POINTER),
    MAV_NAMED(E_ABORT),
    MAV_NAMED(E_FAIL),
    MAV_NAMED(E_UNEXPECTED),
    MAV_NAMED(E_BOUNDS),
    MAV_NAMED(E_ACCESSDENIED),
    MAV_NAMED(E_HANDLE),
    MAV_NAMED(E_OUTOFMEMORY),
    MAV_NAMED(E_INVALIDARG),
    MAV_NAMED(DISP_E_TYPEMISMATCH),
    MAV_NAMED(DISP_E_BADVARTYPE),
    MAV_NAMED(REGDB_E_READREGDB),
    MAV_NAMED(REGDB_E_CLASSNOTREG),
    MAV_NAMED(CLASS_E_NOAGGREGATION),
    MAV_NAMED(CLASS_E_CLASSNOTAVAILABLE),
    MAV_NAMED(CO_E_NOTINITIALIZED),
    MAV_NAMED(CO_E_DLLNOTFOUND),
    MAV_NAMED(CO_E_ERRORINDLL),
    MAV_NAMED(RPC_E_CHANGED_MODE),
};

// Win32 codes, shown inside HRESULT_FROM_WIN32(...) when no HRESULT name covers them.
const Named kWin32Errors[] = {
    MAV_NAMED(ERROR_INVALID_FUNCTION),
    MAV_NAMED(ERROR_FILE_NOT_FOUND),
    MAV_NAMED(ERROR_PATH_NOT_FOUND),
    MAV_NAMED(ERROR_TOO_MANY_OPEN_FILES),
    MAV_NAMED(ERROR_ACCESS_DENIED),
    MAV_NAMED(ERROR_INVALID_HANDLE),
    MAV_NAMED(ERROR_NOT_ENOUGH_MEMORY),
    MAV_NAMED(ERROR_BAD_FORMAT),
    MAV_NAMED(ERROR_INVALID_DATA),
    MAV_NAMED(ERROR_OUTOFMEMORY),
    MAV_NAMED(ERROR_NOT_SAME_DEVICE),
    MAV_NAMED(ERROR_WRITE_PROTECT),
    MAV_NAMED(ERROR_NOT_READY),
    MAV_NAMED(ERROR_SHARING_VIOLATION),
    MAV_NAMED(ERROR_LOCK_VIOLATION),
    MAV_NAMED(ERROR_HANDLE_DISK_FULL),
    MAV_NAMED(ERROR_NOT_SUPPORTED),
    MAV_NAMED(ERROR_BAD_NETPATH),
    MAV_NAMED(ERROR_UNEXP_NET_ERR),
    MAV_NAMED(ERROR_NETNAME_DELETED),
    MAV_NAMED(ERROR_FILE_EXISTS),
    MAV_NAMED(ERROR_INVALID_PARAMETER),
    MAV_NAMED(ERROR_BROKEN_PIPE),
    MAV_NAMED(ERROR_BUFFER_OVERFLOW),
    MAV_NAMED(ERROR_DISK_FULL),
    MAV_NAMED(ERROR_INSUFFICIENT_BUFFER),
    MAV_NAMED(ERROR_INVALID_NAME),
    MAV_NAMED(ERROR_MOD_NOT_FOUND),
    MAV_NAMED(ERROR_PROC_NOT_FOUND),
    MAV_NAMED(ERROR_DIR_NOT_EMPTY),
    MAV_NAMED(ERROR_BAD_PATHNAME),
    MAV_NAMED(ERROR_BUSY),
    MAV_NAMED(ERROR_ALREADY_EXISTS),
    MAV_NAMED(ERROR_FILENAME_EXCED_RANGE),
    MAV_NAMED(ERROR_FILE_TOO_LARGE),
    MAV_NAMED(ERROR_MORE_DATA),
    MAV_NAMED(ERROR_NO_MORE_ITEMS),
    MAV_NAMED(ERROR_DIRECTORY),
    MAV_NAMED(ERROR_NOT_OWNER),
    MAV_NAMED(ERROR_NOACCESS),
    MAV_NAMED(ERROR_BADDB),
    MAV_NAMED(ERROR_BADKEY),
    MAV_NAMED(ERROR_CANTOPEN),
    MAV_NAMED(ERROR_CANTREAD),
    MAV_NAMED(ERROR_CANTWRITE),
    MAV_NAMED(ERROR_REGISTRY_CORRUPT),
    MAV_NAMED(ERROR_REGISTRY_IO_FAILED),
    MAV_NAMED(ERROR_KEY_DELETED),
    MAV_NAMED(ERROR_NO_UNICODE_TRANSLATION),
    MAV_NAMED(ERROR_IO_DEVICE),
    MAV_NAMED(ERROR_NOT_FOUND),
    MAV_NAMED(ERROR_NETWORK_UNREACHABLE),
    MAV_NAMED(ERROR_HOST_UNREACHABLE),
    MAV_NAMED(ERROR_CANT_RESOLVE_FILENAME),
    MAV_NAMED(ERROR_TIMEOUT),
    MAV_NAMED(ERROR_XML_PARSE_ERROR),
    MAV_NAMED(ERROR_DATABASE_FAILURE),
};

#undef MAV_NAMED

// Set by PrintFailure alone.
HRESULT g_lastReportedFailure =
    S_OK;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables): one run, one thread

std::string ResultName(HRESULT result) {
  for (const Named& named : kResults)
    if (named.code == result) return named.name;
  // HRESULT_FROM_WIN32 puts the Win32 code in the low 16 bits under 0x8007. For 0x80070003 the
  // upper half matches and the rest is 3, ERROR_PATH_NOT_FOUND.
  if ((static_cast<uint32_t>(result) & 0xFFFF0000u) == 0x80070000u) {
    const int64_t code = static_cast<uint32_t>(result) & 0xFFFFu;
    for (const Named& named : kWin32Errors)
      if (named.code == code) return std::string("HRESULT_FROM_WIN32(") + named.name + ")";
  }
  // Empty means no known name; ResultText then leaves the name out.
  return {};
}

}  // namespace

std::string ResultCode(HRESULT result) {
  // The text is always ten characters and a NUL, so 16 bytes are enough.
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(result));
  return text;
}

std::string ResultText(HRESULT result) {
  std::string name = ResultName(result);
  return name.empty() ? ResultCode(result) : ResultCode(result) + " " + name;
}

int ExitCodeFor(HRESULT result) {
  // S_FALSE is a success code, so FAILED does not catch it and it needs its own test below.
  if (FAILED(result)) return kExitFailure;
  return result == S_FALSE ? kExitNegative : kExitSuccess;
}

JsonWriter& BeginJsonAnswer(JsonWriter& json, HRESULT result) {
  return json.BeginObject().Key("version").Number(kJsonShapeVersion).Key("result").String(ResultText(result));
}

void PrintJsonAnswer(HRESULT result) {
  JsonWriter json(std::cout);
  BeginJsonAnswer(json, result).EndObject();
}

void PrintFailure(const std::string& command, const std::string& what, HRESULT result) {
  // Stored before anything is printed, whatever the class load report then does.
  g_lastReportedFailure = result;
  std::cerr << "mavstorage " << command << ": " << what << ": " << ResultText(result) << '\n';
  PrintClassLoadReport(command, result);
}

HRESULT LastReportedFailure() { return g_lastReportedFailure; }

}  // namespace mavstorage
