// The verdict of the migration manager's feasibility check (CheckFeasibility), asked while a
// progress line shows on a terminal that the walk of the folders goes on, and how mavstorage
// prints it.
#pragma once

#include <ostream>
#include <string>

#include "JsonWriter.h"
#include "MavStorageMgr.h"

namespace mavstorage {

struct FeasibilityVerdict {
  LONG messageCode = FeasibilityNotDetermined;  // kept on a failure
  std::u16string message;
};

// The check runs on a worker thread; this one shows "checking... N s" on standard error
// when that is a terminal and the check takes longer than a second.
HRESULT CheckFeasibilityShowingProgress(IMavStorageMigrationManager* manager, FeasibilityVerdict& verdict);

// The members "messageCode" and "message".
void WriteVerdictMembers(JsonWriter& json, const FeasibilityVerdict& verdict);

void PrintVerdict(std::ostream& out, const FeasibilityVerdict& verdict);

// 0 feasible, 1 any other verdict, 3 a failure.
int VerdictExitCode(HRESULT result, const FeasibilityVerdict& verdict);

}  // namespace mavstorage
