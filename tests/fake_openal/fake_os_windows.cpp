#include <io.h>
#include <windows.h>

#include "fake_os.hpp"

namespace fake_os {

void write_to(int fd, std::string_view text) {
  // Descriptor 2 is the error stream's handle; others go through the C
  // runtime's table, which gives the handle as an integer.
  const HANDLE handle = fd == 2 ? ::GetStdHandle(STD_ERROR_HANDLE)
                                // NOLINTNEXTLINE(performance-no-int-to-ptr,cppcoreguidelines-pro-type-reinterpret-cast)
                                : reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  DWORD written = 0;
  static_cast<void>(::WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
}

void hang_forever() {
  for (;;) {
    ::Sleep(INFINITE);
  }
}

void pause_for(std::chrono::nanoseconds time) {
  ::Sleep(static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(time).count()));
}

// A Windows handle that is missing is null, and no later file takes its place.
std::vector<int> closed_standard_descriptors() {
  return {};
}

}  // namespace fake_os
