#include "HivePool.h"

#include <unistd.h>

#include <map>
#include <mutex>

#include "platform/Paths.h"

namespace mav::platform::registry {

namespace {

struct Pool {
  std::mutex lock;
  std::shared_ptr<Hive> current[2];  // by kind, for the root of the last call
  // Every hive still alive, so that going back to an earlier root finds the hive (and the
  // connection) that its handles still use, never a second one for the same file.
  std::map<std::string, std::weak_ptr<Hive>> alive;
};

// Never destroyed, so that code running at exit still finds its hives.
Pool& ThePool() {
  static auto* pool = new Pool;
  return *pool;
}

}  // namespace

std::string HivePath(HiveKind kind) {
  std::string folder = MachineRoot() + "/registry/";
  if (kind == HiveKind::Machine) return folder + "machine.db";
  return folder + "user-" + std::to_string(getuid()) + ".db";
}

std::shared_ptr<Hive> CurrentHive(HiveKind kind) {
  std::string path = HivePath(kind);
  Pool& pool = ThePool();
  std::lock_guard<std::mutex> hold(pool.lock);
  std::shared_ptr<Hive>& slot = pool.current[kind == HiveKind::Machine ? 0 : 1];
  if (slot && slot->path() == path) return slot;
  for (auto it = pool.alive.begin(); it != pool.alive.end();) it = it->second.expired() ? pool.alive.erase(it) : ++it;
  std::shared_ptr<Hive> hive = pool.alive[path].lock();
  if (!hive) {
    hive = std::make_shared<Hive>(kind, path);
    pool.alive[path] = hive;
  }
  slot = hive;
  return slot;
}

}  // namespace mav::platform::registry
