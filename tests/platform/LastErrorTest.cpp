/*
 * Checks that the last error belongs to one thread, and that errno values, Win32 codes and
 * HRESULTs convert into each other with the numeric values callers compare against.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "platform/WinError.h"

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
