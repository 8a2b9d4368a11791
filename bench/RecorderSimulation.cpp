/*
 * Drives a set of channel threads through storage choices, file writes and database records while
 * the calling thread injects and removes one disk fault after another. The site is prepared first,
 * with disks, settings and an empty database, and only then is the location manager started on it.
 * Channels log their attempts privately and share just the stop flag, the clean-up queue and the
 * time each disk was last chosen, which tells the schedule that a disk is back in use. After the
 * threads are joined, Measure sorts the logs into the recorded time windows and checks the kept
 * files against the ids in the database.
 */
#include "RecorderSimulation.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "BenchMachine.h"
#include "FaultyVolumes.h"
#include "MavStorageMgr.h"
#include "dbclient/MavDBAdmin.h"
#include "platform/BlockingCall.h"
#include "platform/ComRuntime.h"
#include "platform/FileTime.h"
#include "platform/Paths.h"
#include "platform/RegKey.h"
#include "platform/WideString.h"
#include "support/TmpfsVolume.h"

namespace mav::bench {

namespace {

using Clock = std::chrono::steady_clock;
constexpr WCHAR kProductKey[] = u"SOFTWARE\\Corvex\\MVSSuite\\7.4";
// Sizes lastChosen and chosenByDisk, both indexed by position in FaultyVolumes::Disks(), so it
// must not be smaller than that list.
constexpr size_t kDisks = 4;
constexpr int kAttempts = 4;  // choices for one file before the channel drops it
// Content locations only: each then takes index files too, and track type 1 weighs them all.
constexpr LONG kStreamType = 0;
constexpr LONG kTrackType = 1;
// One allowance for the whole shutdown, not one per thread. The error texts below spell out 30 s
// and have to change with it.
constexpr auto kJoinPatience = std::chrono::seconds(30);

// Steady clock nanoseconds: a change of the wall clock cannot bend a duration, but the values mean
// something only when compared with each other.
int64_t Now() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

// One attempt to place a file. A file whose writes are refused leaves up to kAttempts of these,
// each counted as a choice of its own.
struct Choice {
  int64_t start = 0, end = 0;
  int disk = -1;  // the chosen disk; -1 when there was no choice
  HRESULT result = S_OK;
  int writeError = 0;
  bool placed = false;
  bool recordLost = false;
};

// A file written and recorded, waiting to be overwritten; chosenAt is the start of its choice and
// decides which phase a lost record is charged to.
struct KeptFile {
  std::string file;
  LONGLONG id;
  int64_t chosenAt;
};

// One stretch of the run, as the main thread lived it.
struct Window {
  std::string name;
  int disk = -1;               // the faulted disk; -1 for the quiet start
  int64_t start = 0, end = 0;  // the stretch
  // The first two are taken inside the fault, after Inject returns and before Remove is called;
  // back is taken once Remove has returned. All stay 0 for the quiet start.
  int64_t awayFrom = 0, awayUntil = 0, back = 0;
};

// Takes overwritten files away off the channels' threads, as a recorder's own clean-up would:
// a file on a disk that stopped answering holds up only this thread.
class Cleaner {
 public:
  void Remove(std::string file) {
    std::lock_guard<std::mutex> guard(m_guard);
    m_files.push_back(std::move(file));
    m_wake.notify_one();
  }
  void Run() {
    std::unique_lock<std::mutex> lock(m_guard);
    for (;;) {
      // The predicate is checked under the lock before sleeping, so a file queued or a stop asked
      // for earlier is not missed.
      m_wake.wait(lock, [&] { return m_stop || !m_files.empty(); });
      // Reached with an empty queue only when stopping, so files queued before Stop are still
      // removed first.
      if (m_files.empty()) break;
      const std::string file = std::move(m_files.front());
      m_files.pop_front();
      // The lock is let go during unlink; otherwise a disk that hangs would block the channels in
      // Remove as well.
      lock.unlock();
      unlink(file.c_str());  // on a disk that is away, the file stays where it is
      lock.lock();
    }
    m_done = true;
  }
  void Stop() {
    std::lock_guard<std::mutex> guard(m_guard);
    m_stop = true;
    m_wake.notify_one();
  }
  bool Done() {
    std::lock_guard<std::mutex> guard(m_guard);
    return m_done;
  }

 private:
  std::mutex m_guard;
  std::condition_variable m_wake;
  std::deque<std::string> m_files;
  bool m_stop = false;
  bool m_done = false;
};

// What the threads have in common. The pointers own nothing: the objects live in
// RunRecorderSimulation, which must not let them go while a thread still runs.
struct Shared {
  IMavStorageLocationManager* manager;
  const std::vector<Disk>* disks;
  const SimulationOptions* options;
  Cleaner* cleaner;
  std::atomic<bool> stop{false};
  std::array<std::atomic<int64_t>, kDisks> lastChosen{};  // end of the latest choice of each disk
};

// Compares the whole text, so a location spelled differently from the settings gives -1, as does a
// null path when no location is empty.
int DiskOf(const std::vector<Disk>& disks, BSTR path) {
  const std::string chosen = path ? mav::platform::Utf16ToUtf8(path) : "";
  for (size_t i = 0; i < disks.size(); ++i)
    if (disks[i].location == chosen) return static_cast<int>(i);
  return -1;
}

FILETIME TicksToFileTime(ULONGLONG ticks) { return {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)}; }

// 0 when written, else the errno of what failed; a file half written is taken away again.
int WriteFile(const std::string& file, const std::vector<char>& content) {
  // O_EXCL refuses a name that already exists, so a kept file is not silently written over.
  const int fd = open(file.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  int error = 0;
  // A short write need not set errno; EIO then stands in, so that the failure is not returned as
  // 0.
  if (write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) error = errno ? errno : EIO;
  if (close(fd) != 0 && !error) error = errno;
  // A retry uses the same name and may be sent to the same disk, where a leftover would make
  // O_EXCL fail.
  if (error) unlink(file.c_str());
  return error;
}

// One recording channel on its own thread. Its lists have no lock: the channel's thread fills them
// and the main thread reads them after the join. Only Done may be asked while it runs.
class Channel {
 public:
  Channel(int number, Shared* shared) : m_number(number), m_shared(shared) {}

  void Run() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (SUCCEEDED(m_admin.CoCreateInstance(CLSID_MavDBClient))) {
      const auto period = m_shared->options->period;
      auto next = Clock::now();
      while (!m_shared->stop.load()) {
        std::this_thread::sleep_until(next);
        next += period;
        // With a 5 ms period, up to 50 ms of delay is made up by files back to back. Beyond that
        // the beat restarts from now; a 4 s stall would otherwise be followed by some 800 files at
        // once.
        if (next < Clock::now() - 10 * period) next = Clock::now();  // after a stall, no burst
        PlaceOneFile();
      }
    } else {
      m_failed = true;
    }
    // The interface pointer has to go before CoUninitialize, not later in the destructor, which
    // runs on another thread.
    m_admin.Release();
    CoUninitialize();
    // Set last, so that once Done is true only the return from Run remains and the join cannot
    // wait on the module.
    m_done.store(true);
  }

  bool Done() const { return m_done.load(); }
  bool Failed() const { return m_failed; }
  const std::vector<Choice>& Choices() const { return m_choices; }
  const std::deque<KeptFile>& Kept() const { return m_kept; }
  const std::vector<int64_t>& LostOnOverwrite() const { return m_lostOnOverwrite; }
  IMavDBAdmin* Admin() const { return m_admin; }

 private:
  // Chooses, writes and records one file. Only a refused write leads to another choice; a failed
  // choice or a failed AddFile ends the file at once. The path belongs to this method and is freed
  // on each way out.
  void PlaceOneFile() {
    const SimulationOptions& options = *m_shared->options;
    const std::vector<char> content(options.fileBytes, static_cast<char>('a' + m_number));
    // The number moves on even when the file is dropped, so a channel does not use a name for two
    // files.
    const std::string name = "/ch" + std::to_string(m_number) + "-" + std::to_string(m_sequence++) + ".mav";
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      Choice choice;
      LONG id = 0;
      BSTR path = nullptr;
      choice.start = Now();
      choice.result = m_shared->manager->SelectStorageLocation(kStreamType, kTrackType, 0, &id, &path);
      choice.end = Now();
      if (choice.result != S_OK) {
        SysFreeString(path);
        m_choices.push_back(choice);
        return;
      }
      choice.disk = DiskOf(*m_shared->disks, path);
      if (choice.disk >= 0) {
        std::atomic<int64_t>& last = m_shared->lastChosen[static_cast<size_t>(choice.disk)];
        // Stored before the write, so the schedule sees the disk as chosen again even if the write
        // is then refused.
        last.store(std::max(last.load(), choice.end));
      }
      const std::string file = mav::platform::TranslatePath(path) + name;
      choice.writeError = WriteFile(file, content);
      if (choice.writeError) {
        SysFreeString(path);
        m_choices.push_back(choice);
        continue;
      }
      choice.placed = true;
      FILETIME now;
      CoFileTimeNow(&now);
      const ULONGLONG start = (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
      LONGLONG fileId = 0;
      // Channel ids start at 1, as in SettingsText. FILETIME counts 100 ns ticks, 10000 to the
      // millisecond, so a 5 ms period gives an end 50000 ticks after the start.
      const HRESULT added = m_admin->AddFile(path, m_number + 1, 1, 1, TicksToFileTime(start),
                                             TicksToFileTime(start + 10000ull * options.period.count()),
                                             options.fileBytes, false, &fileId);
      SysFreeString(path);
      choice.recordLost = FAILED(added);
      m_choices.push_back(choice);
      // Already counted through recordLost; left out of m_kept, the file is not counted a second
      // time by Measure.
      if (FAILED(added)) return;
      m_kept.push_back({file, fileId, choice.start});
      // With filesKept at 100, the 101st file drives out the first, so the channel holds 100
      // again.
      if (m_kept.size() > options.filesKept) Overwrite();
      return;
    }
  }

  // The oldest file goes, and its record with it; a record that was not there is lost.
  void Overwrite() {
    const KeptFile oldest = m_kept.front();
    m_kept.pop_front();
    m_shared->cleaner->Remove(oldest.file);
    if (m_admin->RemoveFile(oldest.id) != S_OK) m_lostOnOverwrite.push_back(oldest.chosenAt);
  }

  int m_number;
  Shared* m_shared;
  CComPtr<IMavDBAdmin> m_admin;
  long m_sequence = 0;
  std::vector<Choice> m_choices;
  std::deque<KeptFile> m_kept;
  std::vector<int64_t> m_lostOnOverwrite;
  std::atomic<bool> m_done{false};
  bool m_failed = false;
};

std::string SettingsText(const std::vector<Disk>& disks, const SimulationOptions& options) {
  // No <LeaveSpaceFree>: its least is 1 GB. The reserve is then the default 10 % of each disk.
  std::string xml = "<MAV>\n  <Recorder>\n    <ContentLocations>\n";
  for (const Disk& disk : disks) xml += "      <Location>" + disk.location + "</Location>\n";
  xml += "    </ContentLocations>\n  </Recorder>\n  <Channels>";
  for (int i = 1; i <= options.channels; ++i) xml += "<Channel id=\"" + std::to_string(i) + "\"/>";
  return xml + "</Channels>\n</MAV>\n";
}

// The video database's disk, which no fault touches; unmounted with the object.
class DatabaseDisk {
 public:
  ~DatabaseDisk() {
    if (!m_folder.empty()) umount2(m_folder.c_str(), MNT_DETACH);
  }
  std::string Mount(const std::string& folder) {
    std::string failed = mav::test::MountTmpfs(folder, 256ull << 20);
    // Remembered only after a successful mount, so the destructor does not unmount a folder that
    // was never mounted here.
    if (failed.empty()) m_folder = folder;
    return failed;
  }

 private:
  std::string m_folder;
};

// Returns "" or what failed. CreateDatabase takes no path, so DatabasePath is set before it, and
// the disk is mounted before either.
std::string PrepareSite(const std::string& root, const std::vector<Disk>& disks, const SimulationOptions& options,
                        DatabaseDisk* database) {
  if (std::string failed = database->Mount(root + "/mnt/db"); !failed.empty()) return failed;
  if (!SetProductString(u"DatabasePath", root + "/mnt/db/MavVideo.db")) return "setting DatabasePath failed";
  if (options.bound.count() > 0) {
    CRegKey key;
    if (key.Create(HKEY_LOCAL_MACHINE, kProductKey) != ERROR_SUCCESS ||
        key.SetDWORDValue(u"VolumeTimeout", static_cast<DWORD>(options.bound.count())) != ERROR_SUCCESS)
      return "setting VolumeTimeout failed";
    mav::platform::SetBlockingCallBound(options.bound);
  }
  FILE* file = std::fopen((root + "/config/MAV.XML").c_str(), "w");
  if (!file) return "writing MAV.XML failed";
  std::fputs(SettingsText(disks, options).c_str(), file);
  std::fclose(file);
  CComPtr<IMavDBAdmin> admin;
  HRESULT hr = admin.CoCreateInstance(CLSID_MavDBClient);
  if (SUCCEEDED(hr)) hr = admin->CreateDatabase();
  return SUCCEEDED(hr) ? "" : "making the video database failed";
}

// The ids of every file record in the database; false when they cannot be read.
bool RecordIds(IMavDBAdmin* admin, std::set<LONGLONG>* ids) {
  CComPtr<IMvsFileEnum> files;
  HRESULT hr = admin->ListFiles(&files);
  // S_FALSE is taken as a database without files: ids stays empty and the reading counts as done.
  if (hr == S_FALSE) return true;
  if (hr != S_OK) return false;
  VARIANT_BOOL more = VARIANT_TRUE;
  while (more) {
    MvsFileInfo info{};
    if (files->Current(&info) != S_OK) return false;
    ids->insert(info.fileId);
    if (FAILED(files->MoveNext(&more))) return false;
  }
  return true;
}

// The last window that had started by then. With starts at 0, 10 and 20, a time of 15 gives window
// 1; a time before the first start, possible because the channels start earlier, gives 0.
size_t PhaseOf(const std::vector<Window>& windows, int64_t at) {
  for (size_t i = windows.size(); i-- > 0;)
    if (at >= windows[i].start) return i;
  return 0;
}

double Milliseconds(int64_t ns) { return static_cast<double>(ns) / 1e6; }

// A lost record is counted in one of three places, and a file reaches only one of them: AddFile
// failed, a kept file's id is missing from records, or the record was gone when the file was
// overwritten.
std::vector<PhaseResult> Measure(const std::vector<Window>& windows,
                                 const std::vector<std::unique_ptr<Channel>>& channels,
                                 const std::set<LONGLONG>& records) {
  std::vector<PhaseResult> phases(windows.size());
  for (size_t i = 0; i < windows.size(); ++i) {
    phases[i].name = windows[i].name;
    phases[i].chosenByDisk.assign(kDisks, 0);
    if (windows[i].disk >= 0)
      phases[i].faultSeconds = static_cast<double>(windows[i].awayUntil - windows[i].awayFrom) / 1e9;
  }
  std::vector<int64_t> firstBack(windows.size(), -1);
  for (const auto& channel : channels) {
    for (const Choice& choice : channel->Choices()) {
      // By its end: a choice that began just before a fault and waited on it belongs to it.
      const size_t p = PhaseOf(windows, choice.end);
      const Window& window = windows[p];
      PhaseResult& phase = phases[p];
      ++phase.choices;
      phase.longestChoiceMs = std::max(phase.longestChoiceMs, Milliseconds(choice.end - choice.start));
      phase.filesPlaced += choice.placed;
      if (choice.placed && choice.disk >= 0) ++phase.chosenByDisk[static_cast<size_t>(choice.disk)];
      phase.writesRefused += choice.writeError != 0;
      // The first in the order the channels are walked, not the earliest in time.
      if (choice.result != S_OK && phase.choicesFailed++ == 0) phase.firstFailure = choice.result;
      phase.recordsLost += choice.recordLost;
      // The test for a negative disk comes first, or a failed choice (-1) would match the quiet
      // start (-1).
      if (window.disk < 0 || choice.disk != window.disk) continue;
      // Both ends must lie in the stretch: with the disk away from 1 s to 5 s, a choice from 0.999
      // s to 1.002 s is not counted, as it may have been decided before the fault.
      if (choice.start >= window.awayFrom && choice.end <= window.awayUntil) ++phase.sentWhileAway;
      // A choice that was waiting when the fault was removed began before back and does not count
      // as a return; the earliest end over all channels is kept.
      if (choice.start >= window.back && choice.writeError == 0 && (firstBack[p] < 0 || choice.end < firstBack[p]))
        firstBack[p] = choice.end;
    }
    for (const KeptFile& kept : channel->Kept())
      if (!records.count(kept.id)) ++phases[PhaseOf(windows, kept.chosenAt)].recordsLost;
    for (int64_t chosenAt : channel->LostOnOverwrite()) ++phases[PhaseOf(windows, chosenAt)].recordsLost;
  }
  for (size_t p = 0; p < windows.size(); ++p)
    if (firstBack[p] >= 0) phases[p].backAfterSeconds = static_cast<double>(firstBack[p] - windows[p].back) / 1e9;
  return phases;
}

}  // namespace

SimulationResult RunRecorderSimulation(const std::string& root, const SimulationOptions& options) {
  SimulationResult result;
  // Declared before the database disk and the manager, so it is destroyed after them: the manager
  // is released while the disks are still mounted.
  FaultyVolumes volumes;
  if (std::string failed = volumes.Mount(root, options.diskBytes); !failed.empty()) return {failed, false, {}};
  const std::vector<Disk>& disks = volumes.Disks();
  DatabaseDisk database;
  if (std::string failed = PrepareSite(root, disks, options, &database); !failed.empty()) return {failed, false, {}};

  CComPtr<IMavStorageLocationManager> manager;
  HRESULT hr = manager.CoCreateInstance(CLSID_MavStorageLocationManager);
  if (SUCCEEDED(hr)) hr = manager->Initialize(0, 0);
  if (FAILED(hr)) return {"starting the location manager failed", false, {}};

  Cleaner cleaner;
  Shared shared{manager, &disks, &options, &cleaner};
  std::vector<std::unique_ptr<Channel>> channels;
  std::vector<std::thread> threads;
  for (int i = 0; i < options.channels; ++i) {
    // Held by pointer because the threads keep each channel's address, which must survive the
    // vector's growth.
    channels.push_back(std::make_unique<Channel>(i, &shared));
    threads.emplace_back(&Channel::Run, channels.back().get());
  }
  threads.emplace_back(&Cleaner::Run, &cleaner);

  // The schedule runs on this thread, which asks no disk anything: a fault is always taken
  // away on time, and that releases whatever waited on it.
  std::vector<Window> windows;
  windows.push_back({"no fault", -1, Now(), 0, 0, 0, 0});
  std::this_thread::sleep_for(options.settle);
  for (Fault fault : kFaults) {
    Window window;
    window.name = FaultName(fault);
    window.disk = static_cast<int>(volumes.DiskOf(fault));
    window.start = Now();
    windows.back().end = window.start;
    // A failure does not leave the loop here: the fault is still removed and its window stored
    // before the break below, and the first error is the one reported.
    if (std::string failed = volumes.Inject(fault); !failed.empty()) result.error = failed;
    window.awayFrom = Now();
    std::this_thread::sleep_for(options.faultLength);
    window.awayUntil = Now();
    if (std::string failed = volumes.Remove(fault); !failed.empty() && result.error.empty()) result.error = failed;
    window.back = Now();
    const auto waitUntil = Clock::now() + options.backWait;
    // Ends as soon as any channel gets the disk again, or after backWait; with a backWait of 0 it
    // does not wait at all.
    while (Clock::now() < waitUntil && shared.lastChosen[static_cast<size_t>(window.disk)].load() < window.back)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(options.afterBack);
    windows.push_back(window);
    if (!result.error.empty()) break;
  }
  windows.back().end = Now();

  // The watchdog: a channel that does not come back is named, and left where it is.
  shared.stop.store(true);
  const auto deadline = Clock::now() + kJoinPatience;
  for (size_t i = 0; i < channels.size(); ++i) {
    while (!channels[i]->Done() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!channels[i]->Done()) {
      result.hung = true;
      // The loop goes on to the other channels, so with several stuck the last one is named.
      result.error = "channel " + std::to_string(i) + " did not return within 30 s of the run's end";
    }
  }
  // Stopped after the channels have had their time, since they are the ones that queue files.
  cleaner.Stop();
  while (!cleaner.Done() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!cleaner.Done()) {
    result.hung = true;
    result.error = "the clean-up of overwritten files did not return within 30 s of the run's end";
  }
  if (result.hung) {
    // Destroying a thread that is still joinable would end the program through std::terminate
    // before the result got out.
    for (std::thread& thread : threads) thread.detach();
    manager.Detach();  // still in use by the channel that hangs
    return result;
  }
  for (std::thread& thread : threads) thread.join();
  for (const auto& channel : channels)
    if (channel->Failed() && result.error.empty()) result.error = "a channel could not reach the video database";

  CComPtr<IMavDBAdmin> admin;
  std::set<LONGLONG> records;
  // Read after the join, so no channel adds or removes records while the ids are listed.
  if (FAILED(admin.CoCreateInstance(CLSID_MavDBClient)) || !RecordIds(admin, &records)) {
    if (result.error.empty()) result.error = "reading the file records failed";
    return result;
  }
  result.phases = Measure(windows, channels, records);
  return result;
}

}  // namespace mav::bench
