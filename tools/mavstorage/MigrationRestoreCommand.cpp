// mavstorage migration restore: the stored layout that the last changing `migration commit`
// replaced brought back from its backup, the two swapped in one registry transaction.
#include <iostream>

#include "Arguments.h"
#include "Command.h"
#include "Consent.h"
#include "Results.h"
#include "StoredLayoutBackup.h"
#include "config/MavStorageConfigReg.h"
#include "platform/RegKey.h"
#include "platform/RegistryTransaction.h"

namespace mavstorage {

namespace {

// One reading of both layouts. When hasBackup is false neither list was read, so an empty stored
// then says nothing about the registry.
struct Layouts {
  bool hasBackup = false;
  std::vector<RegistryValue> stored;
  std::vector<RegistryValue> backup;
};

// Both layouts as the thread's transaction sees them.
LSTATUS ReadLayouts(Layouts& layouts) {
  CRegKey backup;
  LSTATUS status = backup.Open(HKEY_LOCAL_MACHINE, kStorageConfigBackupKey, KEY_READ);
  layouts.hasBackup = status == ERROR_SUCCESS;
  // A missing backup is an answer, not a failure: the caller gets success with hasBackup false.
  // Any other error skips both reads and is returned.
  if (status == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
  if (status == ERROR_SUCCESS) status = ReadRegistryValues(backup, layouts.backup);
  if (status == ERROR_SUCCESS) status = ReadLayoutValues(kStorageConfigKey, layouts.stored);
  return status;
}

// hasBackup is compared too, so a backup that appeared or vanished counts as a change even where
// the lists are equal.
bool SameLayouts(const Layouts& a, const Layouts& b) {
  return a.hasBackup == b.hasBackup && SameValues(a.stored, b.stored) && SameValues(a.backup, b.backup);
}

HRESULT FromWin32(LSTATUS status) { return HRESULT_FROM_WIN32(static_cast<unsigned long>(status)); }

// Reads the two layouts, shows them and asks, then reads them again inside a write transaction and
// swaps them there. No transaction is held open while the question waits for its answer, which is
// why the second reading has to be compared with the first.
int RunRestore(const std::vector<std::string>& words) {
  Arguments args(words, {{"--yes", false}});
  args.Positional({}, 0);
  const bool ask = NeedsAsking(args.Has("--yes"), "restoring the stored layout");

  Layouts shown;
  // One transaction around both reads, so that the layout and the backup shown belong together.
  LSTATUS status = RegRunReadTransaction(HKEY_LOCAL_MACHINE, [&] { return ReadLayouts(shown); });
  if (status != ERROR_SUCCESS) {
    PrintFailure("migration restore", "reading the stored layout and its backup", FromWin32(status));
    return kExitFailure;
  }
  if (!shown.hasBackup) {
    std::cerr << "mavstorage migration restore: there is no backup of the stored layout (a migration commit that "
                 "changes the layout keeps one)\n";
    return kExitNegative;
  }
  // Swapping equal layouts would change nothing, so this ends in success before any question or
  // write.
  if (SameValues(shown.stored, shown.backup)) {
    std::cout << "the stored layout is the backup already: nothing changes\n";
    return kExitSuccess;
  }
  if (ask) {
    std::cerr << "This puts the backup in place of the stored layout, the registry's record of where the recordings "
                 "are:\n\n";
    PrintLayoutChange(std::cerr, shown.stored, shown.backup, "stored now", "after the restore");
    std::cerr << "\nThe layout replaced becomes the backup.\n";
    if (!AskToGoOn("Restore the stored layout from the backup?")) {
      std::cerr << "mavstorage migration restore: nothing was written; the stored layout is as it was\n";
      return kExitNegative;
    }
  }

  Layouts found;
  bool changedMeanwhile = false;
  // Tells a transaction that never started from one that failed inside, since both come back as an
  // error status; it only picks the step named in the message.
  bool began = false;
  status = RegRunTransaction(HKEY_LOCAL_MACHINE, [&]() -> LSTATUS {
    began = true;
    // The swap uses this reading, not the one shown. With --yes the two are not compared, and what
    // is stored at this moment is what gets swapped.
    LSTATUS result = ReadLayouts(found);
    // The backup can vanish between the two readings. Going on would replace the stored layout
    // with the empty list that ReadLayouts leaves in that case.
    if (result == ERROR_SUCCESS && !found.hasBackup) result = ERROR_FILE_NOT_FOUND;
    // What was shown before asking is what is swapped, or nothing is.
    changedMeanwhile = result == ERROR_SUCCESS && ask && !SameLayouts(found, shown);
    // An error return ends the body before the first write. The message afterwards is chosen by
    // the flag, not by this code.
    if (changedMeanwhile) return ERROR_CANCELLED;
    // Both layouts are already in memory, so overwriting the stored one first loses nothing: its
    // old values are written to the backup key from found.stored. If the first replacement fails,
    // the second is not tried.
    if (result == ERROR_SUCCESS) result = ReplaceLayoutValues(kStorageConfigKey, found.backup);
    if (result == ERROR_SUCCESS) result = ReplaceLayoutValues(kStorageConfigBackupKey, found.stored);
    return result;
  });
  // Tested before status, which is an error in this case too. The closing line and the failure
  // exit below then serve both branches.
  if (changedMeanwhile) {
    std::cerr << "mavstorage migration restore: the stored layout or its backup changed after they were shown: run it "
                 "again\n";
  } else if (status != ERROR_SUCCESS) {
    PrintFailure("migration restore",
                 began ? "swapping the stored layout and its backup" : "opening the machine registry for writing",
                 FromWin32(status));
  }
  if (status != ERROR_SUCCESS) {
    std::cerr << "mavstorage migration restore: nothing was written; the stored layout is as it was\n";
    return kExitFailure;
  }
  std::cout << "restored the stored layout from the backup:\n\n";
  // Printed from the reading that was swapped, so with --yes it shows what was really replaced.
  PrintLayoutChange(std::cout, found.stored, found.backup, "before", "stored now");
  std::cout << "\nthe layout replaced is the backup now: 'mavstorage migration restore' again brings it back\n";
  return kExitSuccess;
}

}  // namespace

// The options in this help text name no --json, so WritesOwnJson is false for this command.
const Command kMigrationRestoreCommand = {
    "migration restore", "migration restore [--yes]", "bring back the stored layout the last commit replaced",
    R"(Puts the backup that 'migration commit' keeps (the registry key StorageConfigBackup beside
the stored layout's, the values the stored layout had before the last commit that changed
it) in place of the stored layout, value for value, and keeps the layout it replaces as the
backup, both in one transaction of the registry: restoring again undoes the restore. Then
prints the values before and now. No file is moved; run 'migration plan' to see what the
restored layout means for the recordings.

It asks first: on standard error it shows both layouts, then asks; what it writes is what it
showed, or nothing. Without a terminal on standard input it asks nothing and refuses (exit
2) unless --yes is given.

Options:
  --yes    restore without asking

Exit: 0 restored (or the backup is the stored layout already), 1 there is no backup, or not
confirmed, 2 no --yes and no terminal to ask on, 3 the registry failed.)",
    RunRestore};

}  // namespace mavstorage
