#include <fcntl.h>
#include <unistd.h>

#include "fake_os.hpp"

namespace fake_os {

void write_to(int fd, std::string_view text) {
  static_cast<void>(::write(fd, text.data(), text.size()));
}

void hang_forever() {
  for (;;) {
    ::pause();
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
