#include "platform/RegistryTransaction.h"

#include "HivePool.h"

using mav::platform::registry::CurrentHive;
using mav::platform::registry::HiveKind;
using mav::platform::registry::HiveStore;
using mav::platform::registry::Transaction;

namespace {

LSTATUS RunOnHive(HKEY root, Transaction transaction, const std::function<LSTATUS()>& body) {
  HiveKind kind;
  if (root == HKEY_LOCAL_MACHINE) {
    kind = HiveKind::Machine;
  } else if (root == HKEY_CURRENT_USER) {
    kind = HiveKind::User;
  } else {
    return ERROR_INVALID_HANDLE;
  }
  if (!body) return ERROR_INVALID_PARAMETER;
  // The calls inside body resolve their keys to this same hive object while the root stays
  // put, and join the transaction Run holds for this thread.
  return CurrentHive(kind)->Run(transaction, [&](HiveStore&) { return body(); });
}

}  // namespace

LSTATUS RegRunTransaction(HKEY root, const std::function<LSTATUS()>& body) {
  return RunOnHive(root, Transaction::Write, body);
}

LSTATUS RegRunReadTransaction(HKEY root, const std::function<LSTATUS()>& body) {
  // The classes root is a view of both hives: one read of each.
  if (root == HKEY_CLASSES_ROOT)
    return RunOnHive(HKEY_LOCAL_MACHINE, Transaction::Read,
                     [&] { return RunOnHive(HKEY_CURRENT_USER, Transaction::Read, body); });
  return RunOnHive(root, Transaction::Read, body);
}
