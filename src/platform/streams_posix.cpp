#include "platform/streams.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace hanoi::platform {
namespace {

// Writes all of `bytes` to `fd`, retrying after signals and partial writes.
bool write_all(int fd, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

// A closed 0, 1 or 2 is opened on /dev/null, so nothing opened later can take
// its number and receive the program's lines, and SIGPIPE is ignored so that
// a closed pipe shows up as a failed write instead of killing the process.
std::expected<void, std::string> prepare_standard_streams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {  // NOLINT(cppcoreguidelines-pro-type-vararg)
      // open() returns the lowest free number, which is this one.
      const int flags = fd == STDIN_FILENO ? O_RDONLY : O_WRONLY;
      if (::open("/dev/null", flags) != fd) {  // NOLINT(cppcoreguidelines-pro-type-vararg)
        return std::unexpected(std::strerror(errno));
      }
    }
  }
  std::signal(SIGPIPE, SIG_IGN);
  return {};
}

std::expected<void, std::string> write_stdout(std::string_view bytes) {
  if (!write_all(STDOUT_FILENO, bytes)) {
    return std::unexpected(std::strerror(errno));
  }
  return {};
}

void write_stderr(std::string_view bytes) noexcept {
  // Nothing better can be done if the error stream itself fails.
  static_cast<void>(write_all(STDERR_FILENO, bytes));
}

void exit_now(int status) {
  std::_Exit(status);
}

}  // namespace hanoi::platform
