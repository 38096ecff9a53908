#pragma once

#include <expected>
#include <string>
#include <vector>

namespace hanoi::platform {

// The program's arguments, its name first, as UTF-8 text. The error names the
// first argument that is not valid Unicode in the system's own encoding.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> utf8_arguments(int argc, char* argv[]);

}  // namespace hanoi::platform
