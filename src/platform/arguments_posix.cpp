/*
 * Copies the arguments into owned strings in order, stopping at the first that is not valid UTF-8.
 */
#include "platform/arguments.hpp"

#include <span>

#include "platform/utf8.hpp"

namespace hanoi::platform {

std::expected<std::vector<std::string>, std::string> utf8_arguments(int argc, char* argv[]) {
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(argc));
  for (const char* argument : std::span{argv, static_cast<std::size_t>(argc)}) {
    arguments.emplace_back(argument);
    if (!is_valid_utf8(arguments.back())) {
      // The bad argument is already appended, so size minus one is its index, 0 being the program
      // name.
      return std::unexpected("argument " + std::to_string(arguments.size() - 1) + " is not valid UTF-8");
    }
  }
  return arguments;
}

}  // namespace hanoi::platform
