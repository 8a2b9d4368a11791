#include <cerrno>

#include "platform/WinError.h"

namespace {
thread_local DWORD t_lastError = ERROR_SUCCESS;
}

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD error) { t_lastError = error; }

namespace mav::platform {

DWORD Win32ErrorFromErrno(int err) {
  switch (err) {
    case 0:
      return ERROR_SUCCESS;
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case ELOOP:
      return ERROR_CANT_RESOLVE_FILENAME;
    case EACCES:
    case EPERM:
      return ERROR_ACCESS_DENIED;
    case EROFS:
      return ERROR_WRITE_PROTECT;
    case EEXIST:
      return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case EISDIR:
      return ERROR_DIRECTORY;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case EBUSY:
      return ERROR_BUSY;
    case EAGAIN:
      return ERROR_LOCK_VIOLATION;
    case EXDEV:
      return ERROR_NOT_SAME_DEVICE;
    case ENXIO:
    case ENODEV:
      return ERROR_NOT_READY;
    case EIO:
      return ERROR_IO_DEVICE;
    case ETIMEDOUT:
      return ERROR_TIMEOUT;
    // A share or FUSE server that went away under an open mount: the name is no longer there.
    case ENOTCONN:
    case ESTALE:
    case ECONNRESET:
    case ENETRESET:
    case ESHUTDOWN:
    case ENOLINK:
      return ERROR_NETNAME_DELETED;
    case EHOSTDOWN:
    case ENONET:
      return ERROR_BAD_NETPATH;
    case EHOSTUNREACH:
      return ERROR_HOST_UNREACHABLE;
    case ENETDOWN:
    case ENETUNREACH:
      return ERROR_NETWORK_UNREACHABLE;
    case ECONNREFUSED:
      return ERROR_CONNECTION_REFUSED;
    case ECONNABORTED:
      return ERROR_CONNECTION_ABORTED;
    case EREMOTEIO:
    case ECOMM:
    case EPROTO:
      return ERROR_UNEXP_NET_ERR;
    case ENOSYS:
    case EOPNOTSUPP:
      return ERROR_NOT_SUPPORTED;
    case EPIPE:
      return ERROR_BROKEN_PIPE;
    case EFAULT:
      return ERROR_NOACCESS;
    default:
      return ERROR_INVALID_FUNCTION;
  }
}

DWORD SetLastErrorFromErrno() {
  DWORD error = Win32ErrorFromErrno(errno);
  SetLastError(error);
  return error;
}

HRESULT HResultFromLastError() {
  DWORD error = GetLastError();
  // Zero would convert to S_OK and read as success, so a failure that recorded no code becomes
  // E_FAIL.
  return error == ERROR_SUCCESS ? E_FAIL : HRESULT_FROM_WIN32(error);
}

}  // namespace mav::platform
