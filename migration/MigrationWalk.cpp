#include "migration/MigrationWalk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/BlockingCall.h"
#include "platform/SystemCalls.h"

using mav::platform::Sys;
using mav::platform::Win32ErrorFromErrno;

namespace {

constexpr size_t kBufferBytes = 32 * 1024;  // what glibc's readdir asks for at a time

bool IsDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

}  // namespace

MigrationWalk::MigrationWalk(std::string folder, std::string key, const MigrationNamePattern& pattern,
                             const MigrationFileTally& start, MigrationTallyObserver observer)
    : m_folder(std::move(folder)),
      m_key(std::move(key)),
      m_pattern(pattern),
      m_observer(std::move(observer)),
      m_tally(start) {
  // Subfolders are joined with one slash: "D:\" with no storage folder is a folder with one.
  while (m_folder.size() > 1 && m_folder.back() == '/') m_folder.pop_back();
}

MigrationWalk::~MigrationWalk() {
  for (size_t i = 0; i < m_levels.size(); ++i)
    if (m_levels[i].fd >= 0) Sys().close(m_levels[i].fd);
  for (const auto& held : m_toClose) Sys().close(held.first);
}

bool MigrationWalk::Done() const { return m_phase == Phase::Over && m_toClose.empty(); }

template <class Call>
auto MigrationWalk::Ask(MigrationWalkGate& gate, Op op, size_t level, const std::string* folder, Call call) {
  m_inFlight = op;
  m_inFlightLevel = level;
  gate.Enter(folder);
  // Once the call is made, nothing of the walk is touched until Leave says it is still ours:
  // the caller may have taken it over meanwhile.
  const auto result = call();
  const int error = errno;
  gate.Leave(op == Op::Open || op == Op::OpenRoot ? static_cast<int>(result) : -1);
  m_inFlight = Op::None;
  errno = error;
  return result;
}

const std::string* MigrationWalk::Name(size_t level) {
  const Level& named = m_levels[level];
  if (m_named == named.serial) return nullptr;
  m_named = named.serial;
  m_namedPath.assign(m_path, 0, named.pathLength);
  return &m_namedPath;
}

void MigrationWalk::AppendName(const char* name) {
  if (m_path.back() != '/') m_path += '/';
  m_path += name;
}

MigrationWalk::Level& MigrationWalk::Slot(size_t index) {
  if (m_levels.size() <= index) m_levels.resize(index + 1);
  Level& level = m_levels[index];
  if (level.buffer.empty()) level.buffer.resize(kBufferBytes);
  level.fd = -1;
  level.next = level.filled = 0;
  level.ended = false;
  level.serial = ++m_serials;
  return level;
}

void MigrationWalk::Proceed(MigrationWalkGate& gate) {
  if (m_phase == Phase::Start) Begin(gate);
  while (m_phase == Phase::Walking) {
    DropEnded();
    CloseHeld(gate);
    if (m_depth == 0) {
      m_phase = Phase::Over;
      break;
    }
    const size_t top = m_depth - 1;
    Level& level = m_levels[top];
    m_path.resize(level.pathLength);
    if (level.next == level.filled) {
      Refill(gate, top);
      continue;
    }
    const auto* entry = reinterpret_cast<const struct dirent64*>(level.buffer.data() + level.next);
    level.next += entry->d_reclen;
    const char* name = entry->d_name;
    if (IsDotOrDotDot(name)) continue;
    if (m_pattern.Matches(name, std::strlen(name))) {
      CountFile(gate, top, name);
      continue;
    }
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      // The file system keeps no types in its listings: the entry's own status, links not
      // followed, says whether it is a folder.
      struct stat st;
      const int fd = level.fd;
      if (Ask(gate, Op::Lookup, top, Name(top), [&] { return Sys().fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW); }) !=
          0) {
        const DWORD error = Win32ErrorFromErrno(errno);
        AppendName(name);
        PassOver(m_path.size(), error);
        continue;
      }
      type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
    }
    if (type == DT_DIR) Enter(gate, top, name);
  }
  if (m_phase == Phase::Over) CloseHeld(gate);
}

void MigrationWalk::Begin(MigrationWalkGate& gate) {
  // Reachable: its status reads (links followed) and there is an entry of any kind.
  struct stat st;
  // What a call passes is read before it is handed over: the caller may take the walk back and
  // end it while a call that did not come back is still in the kernel.
  m_folderBytes.assign(m_folder.c_str(), m_folder.c_str() + m_folder.size() + 1);
  const char* folder = m_folderBytes.data();
  if (Ask(gate, Op::Reach, 0, nullptr, [&] { return Sys().stat(folder, &st); }) != 0)
    return Fail(Win32ErrorFromErrno(errno), {});
  m_path = m_folder;
  Level& root = Slot(0);
  root.pathLength = m_path.size();
  const int fd =
      Ask(gate, Op::OpenRoot, 0, Name(0), [&] { return Sys().open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0); });
  if (fd < 0) return Fail(Win32ErrorFromErrno(errno), {});
  root.fd = fd;
  m_depth = 1;
  if (Ask(gate, Op::StatRoot, 0, nullptr, [&] { return Sys().fstat(fd, &st); }) != 0)
    return Fail(Win32ErrorFromErrno(errno), {});
  root.dev = st.st_dev;
  root.ino = st.st_ino;
  char* buffer = root.buffer.data();
  const ssize_t got =
      Ask(gate, Op::ListRootFirst, 0, nullptr, [&] { return Sys().getdents64(fd, buffer, kBufferBytes); });
  if (got < 0) return Fail(Win32ErrorFromErrno(errno), {});
  root.filled = static_cast<size_t>(got);
  if (got == 0) EndLevel(root);
  m_counted = true;
  m_phase = Phase::Walking;
}

void MigrationWalk::Refill(MigrationWalkGate& gate, size_t top) {
  Level& level = m_levels[top];
  const int fd = level.fd;
  char* buffer = level.buffer.data();
  const ssize_t got = Ask(gate, Op::List, top, Name(top), [&] { return Sys().getdents64(fd, buffer, kBufferBytes); });
  if (got > 0) {
    level.next = 0;
    level.filled = static_cast<size_t>(got);
    return;
  }
  // A listing that fails part-way keeps what it gave.
  if (got < 0) PassOver(level.pathLength, Win32ErrorFromErrno(errno));
  EndLevel(level);
}

void MigrationWalk::CountFile(MigrationWalkGate& gate, size_t top, const char* name) {
  // The size as file_size reads it: a link is followed, and only a regular file has one.
  struct stat st;
  const int fd = m_levels[top].fd;
  const int read = Ask(gate, Op::Lookup, top, Name(top), [&] { return Sys().fstatat(fd, name, &st, 0); });
  if (read != 0 || !S_ISREG(st.st_mode)) {
    const DWORD error = read != 0             ? Win32ErrorFromErrno(errno)
                        : S_ISDIR(st.st_mode) ? static_cast<DWORD>(ERROR_DIRECTORY)
                                              : static_cast<DWORD>(ERROR_INVALID_FUNCTION);
    AppendName(name);
    return Fail(error, Relative(m_path.size()));
  }
  ++m_tally.files;
  m_tally.bytes += static_cast<uint64_t>(st.st_size);
  if (m_observer) m_observer(m_tally);
}

void MigrationWalk::Enter(MigrationWalkGate& gate, size_t top, const char* name) {
  Level& child = Slot(m_depth);
  Level& parent = m_levels[top];
  AppendName(name);
  child.pathLength = m_path.size();
  // Below a folder that did not answer, nothing is asked again while it is stuck.
  if (mav::platform::FolderStuck(m_path)) return PassOver(child.pathLength, ERROR_TIMEOUT);

  const int parentFd = parent.fd;
  const int fd = Ask(gate, Op::Open, top, Name(m_depth),
                     [&] { return Sys().openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0); });
  if (fd < 0) return PassOver(child.pathLength, Win32ErrorFromErrno(errno));
  child.fd = fd;
  child.dev = parent.dev;  // until its own is read
  m_child = true;
  m_childListed = false;
  struct stat st;
  if (Ask(gate, Op::StatChild, m_depth, nullptr, [&] { return Sys().fstat(fd, &st); }) != 0) {
    const DWORD error = Win32ErrorFromErrno(errno);
    DropChild();
    return PassOver(child.pathLength, error);
  }
  child.dev = st.st_dev;
  child.ino = st.st_ino;
  // A folder already on the way down (a bind mount of a folder above, a loop) is counted there.
  for (size_t i = 0; i < m_depth; ++i) {
    if (m_levels[i].dev == child.dev && m_levels[i].ino == child.ino) return DropChild();
  }
  if (DeviceStuck(child.dev)) {
    DropChild();
    return PassOver(child.pathLength, ERROR_TIMEOUT);
  }
  char* buffer = child.buffer.data();
  const ssize_t got =
      Ask(gate, Op::ListChildFirst, m_depth, nullptr, [&] { return Sys().getdents64(fd, buffer, kBufferBytes); });
  if (got < 0) {
    const DWORD error = Win32ErrorFromErrno(errno);
    DropChild();
    return PassOver(child.pathLength, error);
  }
  child.filled = static_cast<size_t>(got);
  m_childListed = true;

  // The parent steps on before the subfolder is entered, so that a listing at its end gives its
  // descriptor back first: the walk then holds no more descriptors than its listings need.
  if (parent.next == parent.filled) {
    char* parentBuffer = parent.buffer.data();
    const ssize_t more = Ask(gate, Op::AdvanceParent, top, Name(top),
                             [&] { return Sys().getdents64(parentFd, parentBuffer, kBufferBytes); });
    if (more > 0) {
      parent.next = 0;
      parent.filled = static_cast<size_t>(more);
    } else {
      if (more < 0) PassOver(parent.pathLength, Win32ErrorFromErrno(errno));
      EndLevel(parent);
      CloseHeld(gate);
    }
  }
  m_child = false;
  ++m_depth;
  if (got == 0) EndLevel(m_levels[m_depth - 1]);
}

void MigrationWalk::CloseHeld(MigrationWalkGate& gate) {
  while (!m_toClose.empty()) {
    const int fd = m_toClose.back().first;
    m_inFlightDevice = m_toClose.back().second;
    m_toClose.pop_back();
    Ask(gate, Op::Close, 0, nullptr, [&] { return Sys().close(fd); });
  }
}

void MigrationWalk::DropEnded() {
  while (m_depth > 0 && m_levels[m_depth - 1].ended) --m_depth;
}

void MigrationWalk::EndLevel(Level& level) {
  level.ended = true;
  level.next = level.filled = 0;
  if (level.fd >= 0) m_toClose.emplace_back(level.fd, level.dev);
  level.fd = -1;
}

void MigrationWalk::DropChild() {
  if (m_child) {
    Level& child = m_levels[m_depth];
    if (child.fd >= 0) m_toClose.emplace_back(child.fd, child.dev);
    child.fd = -1;
  }
  m_child = false;
  m_childListed = false;
}

std::string MigrationWalk::Relative(size_t pathLength) const {
  size_t from = m_folder.size();
  if (from < pathLength && m_path[from] == '/') ++from;
  return from < pathLength ? m_path.substr(from, pathLength - from) : std::string();
}

void MigrationWalk::PassOver(size_t pathLength, DWORD error) { m_passedOver.push_back({Relative(pathLength), error}); }

void MigrationWalk::Fail(DWORD error, std::string at) {
  DropChild();
  for (size_t i = 0; i < m_depth; ++i) EndLevel(m_levels[i]);
  m_depth = 0;
  m_counted = false;
  m_failure = error;
  m_failedAt = std::move(at);
  m_phase = Phase::Over;
}

bool MigrationWalk::DeviceStuck(dev_t device) const {
  return std::find(m_stuckDevices.begin(), m_stuckDevices.end(), device) != m_stuckDevices.end();
}

void MigrationWalk::GiveUpDevice(dev_t device) {
  if (!DeviceStuck(device)) m_stuckDevices.push_back(device);
  for (size_t i = 0; i < m_depth; ++i) {
    Level& level = m_levels[i];
    if (level.dev != device || level.ended) continue;
    PassOver(level.pathLength, ERROR_TIMEOUT);
    EndLevel(level);
  }
}

void MigrationWalk::Suspect(dev_t device) {
  // A subfolder that does not answer may be a mount of its own; a second one from the same
  // volume says the volume itself stopped answering.
  if (std::find(m_suspectDevices.begin(), m_suspectDevices.end(), device) != m_suspectDevices.end())
    return GiveUpDevice(device);
  m_suspectDevices.push_back(device);
}

void MigrationWalk::GiveUpInFlight(std::vector<char>* bufferInUse) {
  const Op op = m_inFlight;
  const size_t at = m_inFlightLevel;
  m_inFlight = Op::None;
  switch (op) {
    case Op::None:
      break;
    case Op::Reach:
    case Op::OpenRoot:
      *bufferInUse = std::move(m_folderBytes);
      Fail(ERROR_TIMEOUT, {});
      break;
    case Op::StatRoot:
      Fail(ERROR_TIMEOUT, {});
      break;
    case Op::ListRootFirst:
      *bufferInUse = std::move(m_levels[0].buffer);
      Fail(ERROR_TIMEOUT, {});
      break;
    case Op::List:
    case Op::AdvanceParent:
      *bufferInUse = std::move(m_levels[at].buffer);
      GiveUpDevice(m_levels[at].dev);
      break;
    case Op::Lookup:
      GiveUpDevice(m_levels[at].dev);
      break;
    case Op::Open:
      PassOver(m_levels[m_depth].pathLength, ERROR_TIMEOUT);
      Suspect(m_levels[at].dev);
      break;
    case Op::StatChild:
      PassOver(m_levels[m_depth].pathLength, ERROR_TIMEOUT);
      DropChild();
      Suspect(m_levels[m_depth - 1].dev);
      break;
    case Op::ListChildFirst: {
      *bufferInUse = std::move(m_levels[m_depth].buffer);
      const dev_t device = m_levels[m_depth].dev;
      PassOver(m_levels[m_depth].pathLength, ERROR_TIMEOUT);
      DropChild();
      GiveUpDevice(device);
      break;
    }
    case Op::Close:
      GiveUpDevice(m_inFlightDevice);
      break;
  }
  // A subfolder opened and listed while its parent stepped on is entered unless its volume is
  // the one that stopped answering.
  if (m_child) {
    Level& child = m_levels[m_depth];
    if (m_childListed && !DeviceStuck(child.dev)) {
      m_child = false;
      m_childListed = false;
      ++m_depth;
    } else {
      PassOver(child.pathLength, ERROR_TIMEOUT);
      DropChild();
    }
  }
}

void MigrationWalk::GiveUpNextFolder() {
  if (m_phase == Phase::Start) return Fail(ERROR_TIMEOUT, {});
  for (size_t i = m_depth; i-- > 0;) {
    Level& level = m_levels[i];
    if (level.ended) continue;
    PassOver(level.pathLength, ERROR_TIMEOUT);
    return EndLevel(level);
  }
  // Only descriptors are left, and the folder they would be closed under is refused: closing
  // a folder's descriptor waits on no server (FUSE and NFS send nothing that is waited for).
  for (const auto& held : m_toClose) Sys().close(held.first);
  m_toClose.clear();
  m_depth = 0;
  m_phase = Phase::Over;
}

std::string MigrationWalk::NextFolder() const {
  if (m_phase == Phase::Start) return m_key;
  for (size_t i = m_depth; i-- > 0;)
    if (!m_levels[i].ended) return m_path.substr(0, m_levels[i].pathLength);
  return m_folder;
}
