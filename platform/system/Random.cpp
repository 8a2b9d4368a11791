/*
 * Draws an unsigned int from getrandom through the call table; a failure stores 0 and returns
 * errno.
 */
#include "platform/Random.h"

#include <cerrno>

#include "platform/SystemCalls.h"

int rand_s(unsigned int* value) {
  if (!value) return EINVAL;
  unsigned int drawn = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(&drawn);
  size_t got = 0;
  while (got < sizeof drawn) {
    ssize_t n = mav::platform::Sys().getrandom(bytes + got, sizeof drawn - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      *value = 0;
      return errno;
    }
    // A draw may be short: after 1 byte of 4, the next asks for 3.
    got += static_cast<size_t>(n);
  }
  *value = drawn;
  return 0;
}
