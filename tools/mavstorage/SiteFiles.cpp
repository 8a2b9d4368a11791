/*
 * Creates folders and files with fixed modes and reports failures as std::error_code instead of
 * throwing. The two file makers share NewFile, which owns the descriptor: an early return closes
 * it through the destructor, and success goes through Close so that a late write error reaches the
 * caller. The process umask still narrows the modes given here.
 */
#include "SiteFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace mavstorage {

namespace {

namespace fs = std::filesystem;

constexpr mode_t kFolderMode = 0755;
constexpr mode_t kFileMode = 0644;
constexpr mode_t kNoWritingByOthers = S_IWGRP | S_IWOTH;

std::error_code LastError() { return {errno, std::generic_category()}; }

// An open file that closes itself; Close says whether what was written was taken.
class NewFile {
 public:
  explicit NewFile(const std::string& path)
      : m_fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kFileMode)) {}
  ~NewFile() {
    if (m_fd >= 0) ::close(m_fd);
  }
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  int fd() const { return m_fd; }
  std::error_code Close() {
    const int fd = m_fd;
    // Cleared before closing, so that the destructor cannot close the number again once another
    // open has reused it.
    m_fd = -1;
    return ::close(fd) == 0 ? std::error_code() : LastError();
  }

 private:
  int m_fd;
};

}  // namespace

void KeepOthersFromWriting() {
  // umask can only be read by setting it, hence two calls: a starting mask of 002 ends as 022, and
  // 077 stays 077.
  const mode_t started = ::umask(kNoWritingByOthers);
  ::umask(started | kNoWritingByOthers);
}

std::error_code MakeSiteFolders(const std::string& path) {
  fs::path folder = fs::path(path).lexically_normal();
  // Drops a trailing slash, so that "/srv/a/" is handled as "/srv/a" and its parent is "/srv".
  if (folder.has_parent_path() && !folder.has_filename()) folder = folder.parent_path();
  std::error_code error;
  if (fs::is_directory(folder, error)) return {};
  if (folder.has_parent_path() && folder.parent_path() != folder) {
    error = MakeSiteFolders(folder.parent_path().string());
    if (error) return error;
  }
  if (::mkdir(folder.c_str(), kFolderMode) == 0) return {};
  error = LastError();
  std::error_code ignored;
  // Made meanwhile by another process, or there already as something else.
  return error == std::errc::file_exists && fs::is_directory(folder, ignored) ? std::error_code() : error;
}

std::error_code WriteSiteFile(const std::string& path, const std::string& text) {
  NewFile file(path);
  if (file.fd() < 0) return LastError();
  // write may take fewer bytes than asked, so the loop resumes at done; a call interrupted by a
  // signal is repeated.
  for (size_t done = 0; done < text.size();) {
    const ssize_t wrote = ::write(file.fd(), text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) return LastError();
    done += static_cast<size_t>(wrote);
  }
  return file.Close();
}

std::error_code MakeSparseSiteFile(const std::string& path, uint64_t length) {
  NewFile file(path);
  if (file.fd() < 0) return LastError();
  if (::ftruncate(file.fd(), static_cast<off_t>(length)) != 0) return LastError();
  return file.Close();
}

}  // namespace mavstorage
