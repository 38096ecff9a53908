#include "console.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace hanoi {
namespace {

// Writes all of `bytes` to `fd`, retrying after signals and partial writes.
bool write_all(int fd, std::string_view bytes) {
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

void prepare_standard_streams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {  // NOLINT(cppcoreguidelines-pro-type-vararg)
      // open() returns the lowest free number, which is this one.
      const int flags = fd == STDIN_FILENO ? O_RDONLY : O_WRONLY;
      if (::open("/dev/null", flags) != fd) {  // NOLINT(cppcoreguidelines-pro-type-vararg)
        fatal_stop("opening /dev/null on a closed standard descriptor", std::strerror(errno));
      }
    }
  }
  std::signal(SIGPIPE, SIG_IGN);
}

void write_stdout_line(std::string_view line) {
  if (!write_all(STDOUT_FILENO, line)) {
    fatal_stop("writing to standard output", std::strerror(errno));
  }
}

void write_diagnostic(std::string_view step, std::string_view problem) {
  // Put together on the stack: this also reports a failed allocation. A text
  // too long for it is cut, but keeps its newline.
  std::array<char, 4096> message{};
  std::size_t used = 0;
  for (const std::string_view piece : {PROGRAM_NAME, std::string_view{": "}, step, std::string_view{": "}, problem}) {
    used += piece.copy(message.data() + used, message.size() - 1 - used);
  }
  message[used++] = '\n';
  // Nothing better can be done if the error stream itself fails.
  static_cast<void>(write_all(STDERR_FILENO, {message.data(), used}));
}

void fatal_stop(std::string_view step, std::string_view problem) {
  write_diagnostic(step, problem);
  throw FatalStop{};
}

void exit_now(int status) {
  std::_Exit(status);
}

}  // namespace hanoi
