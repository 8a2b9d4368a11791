/*
 * Replaces three entries of the platform's system-call table with static functions, which reach
 * the live seam through g_seam and fall back on the saved table. Statvfs finds the volume for a
 * path, takes its next scripted outcome or else its steady error, and reports figures or sets
 * errno. Getrandom empties the queue of draws before it asks for real ones. One mutex guards
 * volumes and draws, but not the table or g_seam, so build the seam before other threads use the
 * table and destroy it after they stop.
 */
#include "support/VolumeSeam.h"

#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace mav::test {

namespace {

VolumeSeam* g_seam = nullptr;

bool Covers(const std::string& prefix, const std::string& path) {
  if (path.compare(0, prefix.size(), prefix) != 0) return false;
  // The last test is for a prefix that ends in a slash: "/" covers "/v", though the character
  // after the prefix is 'v'.
  return path.size() == prefix.size() || path[prefix.size()] == '/' || prefix.back() == '/';
}

}  // namespace

VolumeSeam::VolumeSeam() : m_saved(mav::platform::Sys()) {
  if (g_seam) {
    std::fputs("VolumeSeam: only one seam at a time\n", stderr);
    std::abort();
  }
  g_seam = this;
  mav::platform::Sys().statvfs = Statvfs;
  mav::platform::Sys().stat = Stat;
  mav::platform::Sys().getrandom = Getrandom;
}

VolumeSeam::~VolumeSeam() {
  mav::platform::Sys().statvfs = m_saved.statvfs;
  mav::platform::Sys().stat = m_saved.stat;
  mav::platform::Sys().getrandom = m_saved.getrandom;
  g_seam = nullptr;
}

void VolumeSeam::SetFigures(const std::string& prefix, const VolumeFigures& figures) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Volume& volume = Named(prefix);
  volume.figures = figures;
  // New figures also end an earlier Fail, but outcomes still scripted come first.
  volume.steadyError = 0;
}

void VolumeSeam::Fail(const std::string& prefix, int error) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Named(prefix).steadyError = error;
}

void VolumeSeam::Heal(const std::string& prefix) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Named(prefix).steadyError = 0;
}

void VolumeSeam::Script(const std::string& prefix, std::initializer_list<int> outcomes) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto& script = Named(prefix).script;
  // Appends, so a second Script call continues the first instead of replacing it.
  script.insert(script.end(), outcomes.begin(), outcomes.end());
}

int VolumeSeam::Calls(const std::string& prefix) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Looks up without Named, which would add a volume and so make the prefix start covering paths.
  auto found = m_volumes.find(prefix);
  return found == m_volumes.end() ? 0 : found->second.calls;
}

void VolumeSeam::QueueDraws(std::initializer_list<uint32_t> values) {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (uint32_t value : values) {
    Draw draw{std::vector<unsigned char>(sizeof value), 0};
    // Keeps the value in the machine's own byte order, so a caller that reads four bytes into a
    // uint32_t gets it back unchanged.
    std::memcpy(draw.bytes.data(), &value, sizeof value);
    m_draws.push_back(std::move(draw));
  }
}

void VolumeSeam::QueueDrawFailure(int error) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // A failure is a draw without bytes; Getrandom recognises it by its nonzero error.
  m_draws.push_back({{}, error});
}

void VolumeSeam::SetDrawChunk(size_t bytes) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_drawChunk = bytes;
}

size_t VolumeSeam::DrawsLeft() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_draws.size();
}

int VolumeSeam::DrawCalls() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_drawCalls;
}

VolumeSeam::Volume& VolumeSeam::Named(const std::string& prefix) {
  auto [entry, added] = m_volumes.try_emplace(prefix);
  // Devices with the major number 0xfff, which no real device driver has.
  if (added) entry->second.device = makedev(0xfff, static_cast<unsigned>(m_volumes.size()));
  return entry->second;
}

VolumeSeam::Volume* VolumeSeam::Find(const std::string& path) {
  Volume* best = nullptr;
  size_t bestLength = 0;
  for (auto& [prefix, volume] : m_volumes) {
    // With "/v" and "/v/a" both named, "/v/a/x" goes to "/v/a", 4 characters against 2.
    if (Covers(prefix, path) && (!best || prefix.size() > bestLength)) {
      best = &volume;
      bestLength = prefix.size();
    }
  }
  return best;
}

int VolumeSeam::Statvfs(const char* path, struct statvfs* result) {
  VolumeSeam& seam = *g_seam;
  int error = 0;
  {
    std::lock_guard<std::mutex> lock(seam.m_mutex);
    Volume* volume = path ? seam.Find(path) : nullptr;
    if (volume) {
      ++volume->calls;
      if (!volume->script.empty()) {
        // A scripted outcome overrides the steady error, even with success: after Fail with ENOSPC
        // and Script {EIO, 0}, the calls give EIO, figures, then ENOSPC from there on.
        error = volume->script.front();
        volume->script.erase(volume->script.begin());
      } else {
        error = volume->steadyError;
      }
      if (error == 0) {
        std::memset(result, 0, sizeof *result);
        result->f_bsize = 1048576;  // unlike f_frsize, so a mix-up of the two shows
        result->f_frsize = volume->figures.blockSize;
        result->f_blocks = volume->figures.total;
        result->f_bfree = volume->figures.free;
        result->f_bavail = volume->figures.available;
        result->f_namemax = 255;
        return 0;
      }
    } else {
      return seam.m_saved.statvfs(path, result);
    }
  }
  // Set after the lock is released, so that unlocking cannot disturb it.
  errno = error;
  return -1;
}

int VolumeSeam::Stat(const char* path, struct stat* result) {
  VolumeSeam& seam = *g_seam;
  // The real call comes first, so a missing path fails with its own errno and only a filled result
  // gets the made-up device.
  if (seam.m_saved.stat(path, result) != 0) return -1;
  std::lock_guard<std::mutex> lock(seam.m_mutex);
  if (Volume* volume = path ? seam.Find(path) : nullptr) result->st_dev = volume->device;
  return 0;
}

ssize_t VolumeSeam::Getrandom(void* buffer, size_t length, unsigned int flags) {
  VolumeSeam& seam = *g_seam;
  std::unique_lock<std::mutex> lock(seam.m_mutex);
  ++seam.m_drawCalls;
  if (seam.m_draws.empty()) {
    // The real call may block, so other threads are not kept waiting on the mutex meanwhile.
    lock.unlock();
    return seam.m_saved.getrandom(buffer, length, flags);
  }
  Draw& draw = seam.m_draws.front();
  if (draw.error != 0) {
    int error = draw.error;
    seam.m_draws.erase(seam.m_draws.begin());
    errno = error;
    return -1;
  }
  size_t n = length < draw.bytes.size() ? length : draw.bytes.size();
  // With a chunk of 3, a caller asking for 4 bytes gets 3, and the next call gets the remaining 1.
  // The draw counts in DrawsLeft until its last byte is gone.
  if (n > seam.m_drawChunk) n = seam.m_drawChunk;
  std::memcpy(buffer, draw.bytes.data(), n);
  draw.bytes.erase(draw.bytes.begin(), draw.bytes.begin() + static_cast<std::ptrdiff_t>(n));
  if (draw.bytes.empty()) seam.m_draws.erase(seam.m_draws.begin());
  return static_cast<ssize_t>(n);
}

}  // namespace mav::test
