// One location's walk for the migration measurement, made so that it can stop before or inside
// any system call and be carried on from there by another thread. Each folder is opened once
// and listed with getdents64; its entries are looked up relative to it. What the walk was doing
// when a call did not come back is kept, so that the folder it asked is passed over and the
// rest walked on.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "migration/MigrationFileMeasurement.h"
#include "migration/MigrationNamePattern.h"

// Where the walk's system calls run. Either call may throw to stop the walk where it is; the
// walk then holds what it held before the call, and what the call was is kept.
class MigrationWalkGate {
 public:
  // Before a call that may block. folder, when not null, is the folder the call asks (the path
  // as the system writes it); null keeps the last one named.
  virtual void Enter(const std::string* folder) = 0;
  // After it. producedFd is a descriptor the call opened (else -1): a gate that throws closes it.
  virtual void Leave(int producedFd) = 0;

 protected:
  ~MigrationWalkGate() = default;
};

class MigrationWalk {
 public:
  // folder: the storage folder below the location, as the system writes it; key: what the
  // first call asks, the location's own folder. The tally starts from start.
  MigrationWalk(std::string folder, std::string key, const MigrationNamePattern& pattern,
                const MigrationFileTally& start, MigrationTallyObserver observer);
  ~MigrationWalk();
  MigrationWalk(const MigrationWalk&) = delete;
  MigrationWalk& operator=(const MigrationWalk&) = delete;

  // Walks on, and closes what it holds, until Done (or the gate throws).
  void Proceed(MigrationWalkGate& gate);
  bool Done() const;

  // Once the walk is over: false where the measurement fails (the folder cannot be reached or
  // opened, a matching entry has no size), with the reason and the entry (below the folder).
  bool Counted() const { return m_counted; }
  DWORD Failure() const { return m_failure; }
  const std::string& FailedAt() const { return m_failedAt; }
  const MigrationFileTally& Tally() const { return m_tally; }
  const std::vector<PassedOverFolder>& PassedOver() const { return m_passedOver; }

  // The folder that the next call asks: what a call that carries the walk on is keyed by.
  std::string NextFolder() const;

  // The call in flight did not come back within the bound, or the walk was stopped just before
  // it: its folder is passed over with ERROR_TIMEOUT, and with it every folder being listed on
  // a volume that stopped answering. *bufferInUse gets the listing buffer that the call may
  // still write to.
  void GiveUpInFlight(std::vector<char>* bufferInUse);
  // The next folder was refused (a call on it, or on a folder above it, is stuck): passed over,
  // or the walk fails when it has not reached its folder yet.
  void GiveUpNextFolder();

 private:
  enum class Phase { Start, Walking, Over };
  enum class Op {
    None,
    Reach,
    OpenRoot,
    StatRoot,
    ListRootFirst,
    List,
    Lookup,
    Open,
    StatChild,
    ListChildFirst,
    AdvanceParent,
    Close
  };

  // A folder on the way down: its descriptor (-1 once its listing ended early), which folder
  // it is, and what the last getdents64 gave of it.
  struct Level {
    int fd = -1;
    dev_t dev = 0;
    ino_t ino = 0;
    uint64_t serial = 0;
    size_t pathLength = 0;
    size_t next = 0;
    size_t filled = 0;
    bool ended = false;  // nothing more is listed: popped when it is the deepest
    std::vector<char> buffer;
  };

  template <class Call>
  auto Ask(MigrationWalkGate& gate, Op op, size_t level, const std::string* folder, Call call);
  // The level's path, for the gate, when it is not the folder named last.
  const std::string* Name(size_t level);
  void AppendName(const char* name);

  void Begin(MigrationWalkGate& gate);
  void Refill(MigrationWalkGate& gate, size_t top);
  void CountFile(MigrationWalkGate& gate, size_t top, const char* name);
  void Enter(MigrationWalkGate& gate, size_t top, const char* name);
  void CloseHeld(MigrationWalkGate& gate);
  void DropEnded();

  Level& Slot(size_t index);
  std::string Relative(size_t pathLength) const;
  void PassOver(size_t pathLength, DWORD error);
  void Fail(DWORD error, std::string at);
  void EndLevel(Level& level);  // no more listing; its descriptor to be closed
  void GiveUpDevice(dev_t device);
  void Suspect(dev_t device);
  bool DeviceStuck(dev_t device) const;
  void DropChild();

  std::string m_folder;
  // The folder as the first calls pass it to the kernel, in a buffer of its own that a call which
  // did not come back keeps (GiveUpInFlight).
  std::vector<char> m_folderBytes;
  std::string m_key;
  const MigrationNamePattern& m_pattern;
  MigrationTallyObserver m_observer;

  Phase m_phase = Phase::Start;
  std::string m_path;  // the folder being listed, or the subfolder being entered
  std::vector<Level> m_levels;
  size_t m_depth = 0;
  bool m_child = false;        // m_levels[m_depth] is a subfolder opened, not yet entered
  bool m_childListed = false;  // and its first listing read
  uint64_t m_serials = 0;
  uint64_t m_named = UINT64_MAX;  // the serial of the folder named to the gate last
  std::string m_namedPath;

  Op m_inFlight = Op::None;
  size_t m_inFlightLevel = 0;
  dev_t m_inFlightDevice = 0;  // of the descriptor being closed
  std::vector<std::pair<int, dev_t>> m_toClose;
  std::vector<dev_t> m_stuckDevices;
  std::vector<dev_t> m_suspectDevices;  // a subfolder opened from there did not answer

  bool m_counted = false;
  DWORD m_failure = ERROR_SUCCESS;
  std::string m_failedAt;
  MigrationFileTally m_tally;
  std::vector<PassedOverFolder> m_passedOver;
};
