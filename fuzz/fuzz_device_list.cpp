// The device-list splitter on any bytes followed by the two NULs that end a
// list: its names, joined again with NULs, must be the input up to the first
// empty name, and no name may be empty or hold a NUL.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "audio_setup.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string list(reinterpret_cast<const char*>(data), size);  // NOLINT
  list.append(2, '\0');
  const auto names = hanoi::split_device_list(list.c_str());

  std::string joined;
  for (const std::string& name : names) {
    if (name.empty() || name.find('\0') != std::string::npos) {
      std::abort();
    }
    joined += name;
    joined += '\0';
  }
  // The list ends where a name would begin with a NUL.
  const std::size_t end = list[0] == '\0' ? 0 : list.find(std::string(2, '\0')) + 1;
  if (joined != list.substr(0, end)) {
    std::abort();
  }
  return 0;
}
