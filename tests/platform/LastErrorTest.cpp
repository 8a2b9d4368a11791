#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/Volume.h"
#include "platform/WinError.h"
#include "support/FuseMirror.h"
#include "support/TestSupport.h"
#include "support/TmpfsVolume.h"

using namespace mav::test;

namespace {

TEST(LastError, IsPerThreadAndMapsErrno) {
  SetLastError(ERROR_MORE_DATA);
  // Starts at a value other than ERROR_SUCCESS, so the check passes only if the new thread really
  // stored its own, still clear, last error.
  DWORD other = 1;
  std::thread([&] { other = GetLastError(); }).join();
  EXPECT_EQ(other, static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));

  EXPECT_EQ(mav::platform::Win32ErrorFromErrno(ENOENT), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(mav::platform::Win32ErrorFromErrno(EACCES), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(mav::platform::Win32ErrorFromErrno(ENOSPC), static_cast<DWORD>(ERROR_DISK_FULL));
  // A loop of symbolic links is Windows' name that cannot be resolved, not a missing file.
  EXPECT_EQ(mav::platform::Win32ErrorFromErrno(ELOOP), static_cast<DWORD>(ERROR_CANT_RESOLVE_FILENAME));
  EXPECT_EQ(ERROR_CANT_RESOLVE_FILENAME, 1921);
}

// What a share or a FUSE file system says when its server went away, could not be reached or
// stopped answering: the network code Windows gives for the same, never "invalid function".
TEST(LastError, NetworkFailuresAreNetworkCodes) {
  const struct {
    int error;
    DWORD code;
    DWORD value;  // the Win32 value, pinned
  } cases[] = {
      {ENOTCONN, ERROR_NETNAME_DELETED, 64},
      {ESTALE, ERROR_NETNAME_DELETED, 64},
      {ECONNRESET, ERROR_NETNAME_DELETED, 64},
      {ENETRESET, ERROR_NETNAME_DELETED, 64},
      {ESHUTDOWN, ERROR_NETNAME_DELETED, 64},
      {ENOLINK, ERROR_NETNAME_DELETED, 64},
      {EHOSTDOWN, ERROR_BAD_NETPATH, 53},
      {ENONET, ERROR_BAD_NETPATH, 53},
      {EHOSTUNREACH, ERROR_HOST_UNREACHABLE, 1232},
      {ENETDOWN, ERROR_NETWORK_UNREACHABLE, 1231},
      {ENETUNREACH, ERROR_NETWORK_UNREACHABLE, 1231},
      {ECONNREFUSED, ERROR_CONNECTION_REFUSED, 1225},
      {ECONNABORTED, ERROR_CONNECTION_ABORTED, 1236},
      {EREMOTEIO, ERROR_UNEXP_NET_ERR, 59},
      {ECOMM, ERROR_UNEXP_NET_ERR, 59},
      {EPROTO, ERROR_UNEXP_NET_ERR, 59},
      {ETIMEDOUT, ERROR_TIMEOUT, 1460},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::strerror(c.error));
    EXPECT_EQ(c.code, c.value);
    EXPECT_EQ(mav::platform::Win32ErrorFromErrno(c.error), c.code);
    errno = c.error;
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(mav::platform::SetLastErrorFromErrno(), c.code);
    EXPECT_EQ(GetLastError(), c.code);
  }
  // An errno with no nearer code still gives one rather than success.
  EXPECT_EQ(mav::platform::Win32ErrorFromErrno(ENOTTY), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
}

// A FUSE file system whose process was killed leaves its mount behind, and every call on it
// fails with ENOTCONN, as a share whose server died: the volume's space says the name is gone.
TEST(LastError, ADeadFuseMountIsANetworkNameNoLongerThere) {
  if (ChildRole() != "mounted") {
    if (const std::string why = FuseMirrorUnavailable(); !why.empty()) GTEST_SKIP() << why;
    EXPECT_EQ(RunChild(CurrentTestName(), "mounted"), 0);
    return;
  }
  ASSERT_EQ(EnterPrivateMountNamespace(), "");
  TempFolder folder;
  MakeFolders(folder / "source/Video");
  FuseMirror mirror(folder / "source", folder / "share");
  ASSERT_EQ(mirror.Error(), "");
  ULARGE_INTEGER available{}, total{}, totalFree{};
  const std::u16string root = U16(folder / "share\\");
  ASSERT_TRUE(GetDiskFreeSpaceExW(root.c_str(), &available, &total, &totalFree)) << GetLastError();

  mirror.Kill();
  struct statvfs figures;
  ASSERT_NE(statvfs((folder / "share").c_str(), &figures), 0);
  ASSERT_EQ(errno, ENOTCONN) << "the mount is expected to stay, dead";
  for (const std::u16string& path : {root, U16(folder / "share/Video\\")}) {
    SCOPED_TRACE(U8(path));
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(GetDiskFreeSpaceExW(path.c_str(), &available, &total, &totalFree));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NETNAME_DELETED));
    EXPECT_EQ(static_cast<uint32_t>(mav::platform::HResultFromLastError()), 0x80070040u);
  }
}

TEST(LastError, HResultsKeepTheirRealValues) {
  // ERROR_HANDLE_DISK_FULL is 39, or 0x27, placed below the prefix 0x8007.
  EXPECT_EQ(static_cast<uint32_t>(HRESULT_FROM_WIN32(ERROR_HANDLE_DISK_FULL)), 0x80070027u);
  EXPECT_EQ(static_cast<uint32_t>(HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER)), 0x8007007Au);
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_SUCCESS), S_OK);
  EXPECT_EQ(static_cast<uint32_t>(E_OUTOFMEMORY), 0x8007000Eu);
  EXPECT_EQ(static_cast<uint32_t>(REGDB_E_CLASSNOTREG), 0x80040154u);
  EXPECT_TRUE(SUCCEEDED(S_FALSE));
  EXPECT_TRUE(FAILED(E_UNEXPECTED));
  SetLastError(ERROR_SUCCESS);
  // With no error recorded the result is still a failure, so a failing path cannot return S_OK by
  // accident.
  EXPECT_EQ(mav::platform::HResultFromLastError(), E_FAIL);
  SetLastError(ERROR_ACCESS_DENIED);
  EXPECT_EQ(mav::platform::HResultFromLastError(), E_ACCESSDENIED);
}

}  // namespace
