// How mavstorage shows an HRESULT and turns it into its exit code.
#pragma once

#include <string>

#include "platform/WinError.h"

namespace mavstorage {

// "0x%08x" alone, as the JSON "result" field has it.
std::string ResultCode(HRESULT result);
// The code and its name where known: "0x80040154 REGDB_E_CLASSNOTREG",
// "0x80070003 HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)".
std::string ResultText(HRESULT result);
// 0 for S_OK (and other success codes but S_FALSE), 1 for S_FALSE, 3 for a failure.
int ExitCodeFor(HRESULT result);
// Prints "mavstorage <command>: <what>: <ResultText>" on standard error, and for a class that
// is not registered or does not load, why and what mends it.
void PrintFailure(const std::string& command, const std::string& what, HRESULT result);

}  // namespace mavstorage
