#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "fake_os.hpp"

namespace fake_os {

void write_to(int fd, std::string_view text) {
  // A short write would lose the end of a log line; a failed one leaves the
  // fake nobody to tell.
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

void hang_forever() {
  for (;;) {
    ::pause();
  }
}

void pause_for(std::chrono::nanoseconds time) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time);
  timespec left{.tv_sec = static_cast<std::time_t>(seconds.count()),
                .tv_nsec = static_cast<long>((time - seconds).count())};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

std::vector<int> closed_standard_descriptors() {
  std::vector<int> closed;
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1) {
      closed.push_back(fd);
    }
  }
  return closed;
}

}  // namespace fake_os
