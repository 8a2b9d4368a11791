/*
 * Runs the feasibility check behind a progress line and turns its verdict into JSON members, text
 * and an exit code. The check writes to locals that reach the verdict only on success; the exit
 * code therefore needs the HRESULT as well as the verdict.
 */
#include "FeasibilityVerdict.h"

#include <iostream>

#include "Command.h"
#include "LocationManager.h"
#include "MigrationNames.h"
#include "ProgressLine.h"
#include "Results.h"
#include "TextOutput.h"
#include "platform/WideString.h"

namespace mavstorage {

HRESULT CheckFeasibilityShowingProgress(IMavStorageMigrationManager* manager, FeasibilityVerdict& verdict) {
  HRESULT hr = E_UNEXPECTED;
  LONG code = FeasibilityNotDetermined;
  CComBSTR message;
  ProgressLine progress(std::cerr, "checking...", ProgressLine::StandardErrorIsTerminal());
  progress.Run([&] {
    // An apartment belongs to the thread that enters it, so it is entered here on the worker; if
    // that fails, the manager is not asked.
    ComApartment apartment;
    hr = apartment.Result();
    if (SUCCEEDED(hr)) hr = manager->CheckFeasibility(&code, &message);
  });
  if (SUCCEEDED(hr)) {
    verdict.messageCode = code;
    // A null BSTR stands for an empty string, and a std::u16string must not be built from null.
    verdict.message = message.m_str ? message.m_str : u"";
  }
  return hr;
}

void WriteVerdictMembers(JsonWriter& json, const FeasibilityVerdict& verdict) {
  json.Key("messageCode").Number(verdict.messageCode);
  json.Key("message").String(verdict.message.c_str());
}

void PrintVerdict(std::ostream& out, const FeasibilityVerdict& verdict) {
  out << "feasibility: " << FeasibilityCodeText(verdict.messageCode) << '\n';
  if (!verdict.message.empty())
    out << "message:     " << PrintableText(mav::platform::Utf16ToUtf8(verdict.message)) << '\n';
  else if (verdict.messageCode == FeasibilityOk)
    out << "the migration can be carried out\n";
}

int VerdictExitCode(HRESULT result, const FeasibilityVerdict& verdict) {
  if (FAILED(result)) return kExitFailure;
  return verdict.messageCode == FeasibilityOk ? kExitSuccess : kExitNegative;
}

}  // namespace mavstorage
