#include "platform/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "KernelObject.h"
#include "platform/Paths.h"
#include "platform/SystemCalls.h"

using mav::platform::DescriptorObject;
using mav::platform::FindHandleOf;
using mav::platform::MakeDescriptorObject;
using mav::platform::SetLastErrorFromErrno;
using mav::platform::Sys;

namespace {

// Remembers the access asked for at open, so that ReadFile and WriteFile can refuse a transfer
// before touching the descriptor. FindHandleOf compares kKind before its static cast, so a mutex
// handle is rejected rather than misread as a file.
class FileObject : public DescriptorObject {
 public:
  static constexpr Kind kKind = Kind::File;
  FileObject(int fd, bool canRead, bool canWrite)
      : DescriptorObject(kKind, fd), m_canRead(canRead), m_canWrite(canWrite) {}

  bool canRead() const { return m_canRead; }
  bool canWrite() const { return m_canWrite; }

 private:
  bool m_canRead;
  bool m_canWrite;
};

// The native path of a path argument, or false with the last error set.
bool NativePath(LPCWSTR path, std::string& native) {
  if (!path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (!*path) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  native = mav::platform::TranslatePath(path);
  return true;
}

// Trailing slashes go first: "/a/b/" gives "/a", "/a" gives "/", and a bare "a" gives ".".
std::string ParentOf(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A drive ("<root>/dosdevices/x:") or a share ("<root>/dosdevices/unc/server[/share]").
bool IsVolumeRoot(std::string native) {
  while (native.size() > 1 && native.back() == '/') native.pop_back();
  std::string devices = mav::platform::MachineRoot() + "/dosdevices/";
  if (native.compare(0, devices.size(), devices) != 0) return false;
  std::string rest = native.substr(devices.size());
  if (rest.find('/') == std::string::npos) return !rest.empty() && rest.back() == ':';
  if (rest.compare(0, 4, "unc/") != 0) return false;
  size_t slashes = 0;
  // "unc/server/share" has two slashes and is a root; "unc/server/share/dir" has three and is an
  // ordinary folder.
  for (char c : rest) slashes += c == '/';
  return slashes <= 2;
}

// Sets the last error from errno. Win32 tells a missing file (ERROR_FILE_NOT_FOUND) from a
// missing folder on the way to it or a missing drive (ERROR_PATH_NOT_FOUND).
void SetLastErrorForPath(const std::string& native) {
  // Saved because the stat below may overwrite it.
  int error = errno;
  if (error == ENOENT) {
    struct stat status;
    if (IsVolumeRoot(native) || Sys().stat(ParentOf(native).c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return;
    }
  }
  errno = error;
  SetLastErrorFromErrno();
}

// O_NONBLOCK keeps the open from hanging on a pipe that has no other end; CreateFileW clears it
// once it knows the file is a regular one.
int OpenNonBlocking(const std::string& native, int flags) {
  int fd;
  do {
    fd = Sys().open(native.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Opens per the disposition; existed tells whether the file was there before.
int OpenForDisposition(const std::string& native, int flags, DWORD disposition, bool& existed) {
  existed = disposition != CREATE_NEW;
  switch (disposition) {
    case CREATE_NEW:
      return OpenNonBlocking(native, flags | O_CREAT | O_EXCL);
    case OPEN_EXISTING:
      return OpenNonBlocking(native, flags);
    case TRUNCATE_EXISTING:
      return OpenNonBlocking(native, flags | O_TRUNC);
    default:
      break;
  }
  // OPEN_ALWAYS, CREATE_ALWAYS: open what is there, else create it exclusively, so that the
  // answer to "did it exist" is exact even while others create and delete it.
  int truncate = disposition == CREATE_ALWAYS ? O_TRUNC : 0;
  // Others may create or delete the file between the two opens. ENOENT followed by EEXIST means it
  // appeared in the meantime, so the next round tries to open it again; any other result, good or
  // bad, ends the loop at once.
  for (int round = 0; round < 3; ++round) {
    int fd = OpenNonBlocking(native, flags | truncate);
    if (fd >= 0 || errno != ENOENT) {
      existed = true;
      return fd;
    }
    fd = OpenNonBlocking(native, flags | O_CREAT | O_EXCL);
    if (fd >= 0 || errno != EEXIST) {
      existed = false;
      return fd;
    }
  }
  // Still both missing and present: a dangling link. Create through it, as POSIX does.
  existed = false;
  return OpenNonBlocking(native, flags | O_CREAT | truncate);
}

// Maps an open failure to Win32's answer for this call.
void SetOpenError(const std::string& native, DWORD disposition) {
  switch (errno) {
    case EISDIR:  // a folder opened for writing
    case ENXIO:   // a pipe without reader, a socket, a device without driver
    case ENODEV:
      SetLastError(ERROR_ACCESS_DENIED);
      return;
    case EEXIST:
      if (disposition == CREATE_NEW) {
        SetLastError(ERROR_FILE_EXISTS);
        return;
      }
      break;
    default:
      break;
  }
  SetLastErrorForPath(native);
}

// The file of a ReadFile or WriteFile call that may go ahead, else null with the last error
// set. allowed says whether the handle was opened for the transfer.
std::shared_ptr<FileObject> TransferTarget(HANDLE file, const void* data, DWORD size, void* overlapped,
                                           bool (FileObject::*allowed)() const) {
  // The returned pointer keeps the descriptor open for the whole transfer, even if another thread
  // closes the handle. Null data is accepted when size is 0.
  auto object = FindHandleOf<FileObject>(file);
  if (!object) return nullptr;
  if (overlapped || (!data && size)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!(object.get()->*allowed)()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return object;
}

}  // namespace

HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD /*shareMode*/, SECURITY_ATTRIBUTES* /*security*/,
                   DWORD disposition, DWORD flagsAndAttributes, HANDLE /*templateFile*/) {
  if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING ||
      (disposition == TRUNCATE_EXISTING && !(access & GENERIC_WRITE))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::string native;
  if (!NativePath(path, native)) return INVALID_HANDLE_VALUE;

  bool canRead = (access & GENERIC_READ) != 0;
  bool canWrite = (access & (GENERIC_WRITE | FILE_APPEND_DATA)) != 0;
  int flags = canRead && canWrite ? O_RDWR : canWrite ? O_WRONLY : O_RDONLY;
  if (access & FILE_APPEND_DATA) flags |= O_APPEND;
  if (flagsAndAttributes & FILE_FLAG_OPEN_REPARSE_POINT) flags |= O_NOFOLLOW;
  flags |= O_NOCTTY;

  bool existed = false;
  int fd = OpenForDisposition(native, flags, disposition, existed);
  if (fd < 0) {
    SetOpenError(native, disposition);
    return INVALID_HANDLE_VALUE;
  }
  struct stat status;
  if (Sys().fstat(fd, &status) != 0) {
    SetLastErrorFromErrno();
    Sys().close(fd);
    return INVALID_HANDLE_VALUE;
  }
  if (!S_ISREG(status.st_mode)) {
    Sys().close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  int fileFlags = Sys().fcntl(fd, F_GETFL, 0);
  if (fileFlags < 0 || Sys().fcntl(fd, F_SETFL, fileFlags & ~O_NONBLOCK) != 0) {
    SetLastErrorFromErrno();
    Sys().close(fd);
    return INVALID_HANDLE_VALUE;
  }

  std::shared_ptr<FileObject> object = MakeDescriptorObject<FileObject>(fd, canRead, canWrite);
  if (!object) return INVALID_HANDLE_VALUE;
  HANDLE handle = mav::platform::RegisterHandle(std::move(object));
  if (!handle) return INVALID_HANDLE_VALUE;
  bool reportExisting = existed && (disposition == OPEN_ALWAYS || disposition == CREATE_ALWAYS);
  SetLastError(reportExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* newPosition, DWORD method) {
  auto object = FindHandleOf<FileObject>(file);
  if (!object) return FALSE;
  int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : method == FILE_END ? SEEK_END : -1;
  if (whence < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  off_t position = Sys().lseek(object->fd(), static_cast<off_t>(distance.QuadPart), whence);
  if (position < 0) {
    SetLastErrorFromErrno();
    return FALSE;
  }
  if (newPosition) newPosition->QuadPart = position;
  return TRUE;
}

BOOL WriteFile(HANDLE file, const void* data, DWORD size, DWORD* written, void* overlapped) {
  if (written) *written = 0;
  auto object = TransferTarget(file, data, size, overlapped, &FileObject::canWrite);
  if (!object) return FALSE;
  const char* bytes = static_cast<const char*>(data);
  DWORD done = 0;
  while (done < size) {
    ssize_t count = Sys().write(object->fd(), bytes + done, size - done);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      if (count == 0) errno = ENOSPC;  // no progress on a regular file: the volume is full
      SetLastErrorFromErrno();
      if (written) *written = done;
      return FALSE;
    }
    done += static_cast<DWORD>(count);
  }
  if (written) *written = done;
  return TRUE;
}

BOOL ReadFile(HANDLE file, void* data, DWORD size, DWORD* read, void* overlapped) {
  if (read) *read = 0;
  auto object = TransferTarget(file, data, size, overlapped, &FileObject::canRead);
  if (!object) return FALSE;
  char* bytes = static_cast<char*>(data);
  DWORD done = 0;
  while (done < size) {
    ssize_t count = Sys().read(object->fd(), bytes + done, size - done);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      SetLastErrorFromErrno();
      if (read) *read = done;
      return FALSE;
    }
    if (count == 0) break;  // the end of the file
    done += static_cast<DWORD>(count);
  }
  if (read) *read = done;
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE file) {
  auto object = FindHandleOf<FileObject>(file);
  if (!object) return FALSE;
  int result;
  do {
    result = Sys().fsync(object->fd());
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    SetLastErrorFromErrno();
    return FALSE;
  }
  return TRUE;
}

BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size) {
  auto object = FindHandleOf<FileObject>(file);
  if (!object) return FALSE;
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  struct stat status;
  if (Sys().fstat(object->fd(), &status) != 0) {
    SetLastErrorFromErrno();
    return FALSE;
  }
  size->QuadPart = status.st_size;
  return TRUE;
}

// Takes a listed handle of whatever kind. A descriptor closes when its last user lets go, so a
// transfer running in another thread can finish.
BOOL CloseHandle(HANDLE handle) { return mav::platform::CloseListedHandle(handle); }

BOOL DeleteFileW(LPCWSTR path) {
  std::string native;
  if (!NativePath(path, native)) return FALSE;
  // A folder, or a link to one (a drive), is not a file: Win32 refuses it.
  struct stat status;
  // stat follows links, which is how a link to a folder is caught; unlink would remove the link
  // itself. When stat fails, unlink is still tried: it can remove a dangling link, and otherwise
  // its errno decides the error.
  if (Sys().stat(native.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (Sys().unlink(native.c_str()) != 0) {
    if (errno == EISDIR) {
      SetLastError(ERROR_ACCESS_DENIED);
    } else {
      SetLastErrorForPath(native);
    }
    return FALSE;
  }
  return TRUE;
}

BOOL MoveFileExW(LPCWSTR existing, LPCWSTR newName, DWORD flags) {
  std::string from, to;
  if (!NativePath(existing, from) || !NativePath(newName, to)) return FALSE;
  const bool replace = (flags & MOVEFILE_REPLACE_EXISTING) != 0;
  int moved = Sys().renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), replace ? 0 : RENAME_NOREPLACE);
  if (moved != 0 && !replace && errno == EINVAL) {
    // A file system whose rename cannot refuse a taken name (NFS): the new name is made as a
    // link, which can, and the old one dropped.
    moved = Sys().link(from.c_str(), to.c_str());
    if (moved == 0) Sys().unlink(from.c_str());
  }
  if (moved != 0) {
    const int error = errno;
    struct stat status;
    // Missing: the file itself, or the folder it was to go to.
    const bool fileThere = error != ENOENT || Sys().lstat(from.c_str(), &status) == 0;
    errno = error;
    SetLastErrorForPath(fileThere ? to : from);
    return FALSE;
  }
  if (flags & MOVEFILE_WRITE_THROUGH) {
    const int folder = Sys().open(ParentOf(to).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    const bool synced = folder >= 0 && Sys().fsync(folder) == 0;
    const int error = errno;
    if (folder >= 0) Sys().close(folder);
    if (!synced) {
      errno = error;
      SetLastErrorFromErrno();
      return FALSE;
    }
  }
  return TRUE;
}

BOOL CreateDirectoryW(LPCWSTR path, SECURITY_ATTRIBUTES* /*security*/) {
  std::string native;
  if (!NativePath(path, native)) return FALSE;
  if (Sys().mkdir(native.c_str(), 0777) != 0) {
    if (errno == ENOENT) {
      SetLastError(ERROR_PATH_NOT_FOUND);  // the parent is missing: one level only
    } else {
      SetLastErrorFromErrno();
    }
    return FALSE;
  }
  return TRUE;
}

DWORD GetFileAttributesW(LPCWSTR path) {
  std::string native;
  if (!NativePath(path, native)) return INVALID_FILE_ATTRIBUTES;
  struct stat status;
  if (Sys().stat(native.c_str(), &status) != 0) {
    SetLastErrorForPath(native);
    return INVALID_FILE_ATTRIBUTES;
  }
  DWORD attributes = 0;
  if (S_ISDIR(status.st_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
  // Read-only means that nobody has a write bit: mode 0444 sets it, 0644 does not. The caller's
  // own rights play no part.
  if ((status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) attributes |= FILE_ATTRIBUTE_READONLY;
  return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}
