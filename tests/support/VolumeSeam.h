// Volumes on demand for tests, through the platform's system-call table: statvfs answers with
// fixed figures or fails for the native paths below a prefix, stat gives the paths below each
// prefix that exist a device of that volume's own (so that volumes of fixed figures on one real
// file system are told apart, as real volumes are), and getrandom hands out fixed draws before
// real ones. One seam at a time; it puts the table back when it goes.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/SystemCalls.h"

namespace mav::test {

// What statvfs reports, in blocks of blockSize bytes (f_frsize).
struct VolumeFigures {
  uint64_t available;  // f_bavail
  uint64_t total;      // f_blocks
  uint64_t free;       // f_bfree
  unsigned long blockSize = 1;
};

class VolumeSeam {
 public:
  VolumeSeam();
  ~VolumeSeam();
  VolumeSeam(const VolumeSeam&) = delete;
  VolumeSeam& operator=(const VolumeSeam&) = delete;

  // A prefix names a native path and covers it and what lies below it ("/v/a" covers "/v/a",
  // "/v/a/" and "/v/a/b", not "/v/ab"); the longest covering prefix answers. Paths no prefix
  // covers reach the real statvfs.
  void SetFigures(const std::string& prefix, const VolumeFigures& figures);
  // From now on the volume fails with error (an errno value) until Heal.
  void Fail(const std::string& prefix, int error);
  void Heal(const std::string& prefix);
  // The volume's next calls, one outcome each (0 answers, anything else fails with that
  // errno), before it goes back to answering or failing as set.
  void Script(const std::string& prefix, std::initializer_list<int> outcomes);
  // statvfs calls the prefix's volume has had, answered or failed.
  int Calls(const std::string& prefix) const;

  // The next getrandom calls hand out these values, one call each (or fewer bytes a call,
  // see SetDrawChunk), before real draws resume.
  void QueueDraws(std::initializer_list<uint32_t> values);
  // The next getrandom call, after the draws queued before, fails with error.
  void QueueDrawFailure(int error);
  // At most this many bytes of a queued draw per getrandom call (short reads).
  void SetDrawChunk(size_t bytes);
  // Queued draws (and failures) not handed out yet.
  size_t DrawsLeft() const;
  int DrawCalls() const;

 private:
  struct Volume {
    dev_t device = 0;  // made up, with a major number no driver has, so never taken for a subvolume
    VolumeFigures figures{};
    int steadyError = 0;
    std::vector<int> script;  // consumed from the front
    int calls = 0;
  };
  struct Draw {
    std::vector<unsigned char> bytes;
    int error;
  };

  static int Statvfs(const char* path, struct statvfs* result);
  static int Stat(const char* path, struct stat* result);
  static ssize_t Getrandom(void* buffer, size_t length, unsigned int flags);
  Volume* Find(const std::string& path);
  Volume& Named(const std::string& prefix);  // made when new, with a device of its own

  mav::platform::SystemCalls m_saved;
  mutable std::mutex m_mutex;
  std::map<std::string, Volume> m_volumes;
  std::vector<Draw> m_draws;  // consumed from the front
  size_t m_drawChunk = SIZE_MAX;
  int m_drawCalls = 0;
};

}  // namespace mav::test
