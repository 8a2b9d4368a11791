/*
 * Listens on a Unix socket named as libpq expects for port 5432, accepts clients and discards what
 * they send without ever answering. The thread in Serve owns the accepted connections; the other
 * methods reach it through single bytes in the m_wake pipe, 'h' to hang up and 's' to end.
 */
#include "support/SilentListener.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace mav::test {

SilentListener::SilentListener() {
  // Short, under /tmp: the socket's path must fit in sun_path.
  char folder[] = "/tmp/mavsilent.XXXXXX";
  if (!mkdtemp(folder)) {
    m_failure = std::string("cannot make a folder for the listener: ") + std::strerror(errno);
    return;
  }
  m_folder = folder;
  const std::string path = m_folder + "/.s.PGSQL.5432";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0 || bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 64) != 0 || pipe2(m_wake, O_CLOEXEC) != 0) {
    m_failure = "cannot listen on " + path + ": " + std::strerror(errno);
    if (listener >= 0) close(listener);
    return;
  }
  // Stored once everything has worked; until then the failure branch closes the local descriptor
  // itself.
  m_listener = listener;
  m_thread = std::thread([this] { Serve(); });
}

SilentListener::~SilentListener() {
  if (m_thread.joinable()) {
    const char stop = 's';
    (void)!write(m_wake[1], &stop, 1);
    // The thread polls the descriptors closed below, so it must have ended first.
    m_thread.join();
  }
  for (int fd : {m_listener, m_wake[0], m_wake[1]})
    if (fd >= 0) close(fd);
  if (!m_folder.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
  }
}

std::string SilentListener::Connection(const std::string& database) const {
  return "host=" + m_folder + " dbname=" + database + " user=mav";
}

void SilentListener::HangUp() {
  const char hangUp = 'h';
  (void)!write(m_wake[1], &hangUp, 1);
}

void SilentListener::Serve() {
  std::vector<int> connections;
  bool hungUp = false;
  for (;;) {
    // Rebuilt each round: index 0 is the pipe, 1 the listener, and the clients start at 2.
    std::vector<pollfd> watched = {{m_wake[0], POLLIN, 0}, {m_listener, POLLIN, 0}};
    for (int fd : connections) watched.push_back({fd, POLLIN, 0});
    if (poll(watched.data(), watched.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (watched[0].revents != 0) {
      char why = 0;
      if (read(m_wake[0], &why, 1) != 1 || why == 's') break;
      hungUp = true;
      for (int fd : connections) close(fd);
      connections.clear();
      continue;  // the poll list named them
    }
    std::vector<int> open;
    for (size_t i = 2; i < watched.size(); ++i) {
      char discarded[4096];
      // Up to 4096 bytes are dropped per round; poll reports the client again while more is
      // waiting.
      if (watched[i].revents != 0 && read(watched[i].fd, discarded, sizeof discarded) <= 0) {
        close(watched[i].fd);  // the client went away
        continue;
      }
      open.push_back(watched[i].fd);
    }
    if (watched[1].revents & POLLIN) {
      const int connection = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection >= 0) {
        ++m_accepted;
        // After a hang-up new clients are still accepted and counted, but closed at once.
        if (hungUp)
          close(connection);
        else
          open.push_back(connection);
      }
    }
    connections.swap(open);
  }
  for (int fd : connections) close(fd);
}

}  // namespace mav::test
