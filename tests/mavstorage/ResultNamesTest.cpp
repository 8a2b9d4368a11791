// How mavstorage names a result: the network codes a share that went away gives, and the
// timeout of a volume that did not answer, by name as well as by number.
#include <gtest/gtest.h>

#include <cerrno>

#include "Results.h"

namespace mav::test {
namespace {

using mavstorage::ResultText;

TEST(ResultNames, NetworkCodesAndTheTimeoutAreNamed) {
  const std::pair<HRESULT, std::string> cases[] = {
      {HRESULT_FROM_WIN32(ERROR_NETNAME_DELETED), "0x80070040 HRESULT_FROM_WIN32(ERROR_NETNAME_DELETED)"},
      {HRESULT_FROM_WIN32(ERROR_BAD_NETPATH), "0x80070035 HRESULT_FROM_WIN32(ERROR_BAD_NETPATH)"},
      {HRESULT_FROM_WIN32(ERROR_UNEXP_NET_ERR), "0x8007003b HRESULT_FROM_WIN32(ERROR_UNEXP_NET_ERR)"},
      {HRESULT_FROM_WIN32(ERROR_HOST_UNREACHABLE), "0x800704d0 HRESULT_FROM_WIN32(ERROR_HOST_UNREACHABLE)"},
      {HRESULT_FROM_WIN32(ERROR_NETWORK_UNREACHABLE), "0x800704cf HRESULT_FROM_WIN32(ERROR_NETWORK_UNREACHABLE)"},
      {HRESULT_FROM_WIN32(ERROR_TIMEOUT), "0x800705b4 HRESULT_FROM_WIN32(ERROR_TIMEOUT)"},
  };
  for (const auto& [result, text] : cases) EXPECT_EQ(ResultText(result), text);
}

// Whatever errno a share or FUSE server gives for going away, the tool shows a name.
TEST(ResultNames, EveryNetworkErrnoEndsInANamedCode) {
  for (int error : {ENOTCONN, ESTALE, ECONNRESET, ENETRESET, ESHUTDOWN, ENOLINK, EHOSTDOWN, ENONET, EHOSTUNREACH,
                    ENETDOWN, ENETUNREACH, EREMOTEIO, ECOMM, EPROTO, ETIMEDOUT}) {
    const std::string text = ResultText(HRESULT_FROM_WIN32(mav::platform::Win32ErrorFromErrno(error)));
    EXPECT_NE(text.find(" HRESULT_FROM_WIN32(ERROR_"), std::string::npos) << error << ": " << text;
    EXPECT_EQ(text.find("ERROR_INVALID_FUNCTION"), std::string::npos) << error << ": " << text;
  }
}

}  // namespace
}  // namespace mav::test
