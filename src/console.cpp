#include "console.hpp"

#include <array>

#include "platform/streams.hpp"

namespace hanoi {

void write_stdout_line(std::string_view line) {
  if (auto written = platform::write_stdout(line); !written) {
    fatal_stop("writing to standard output", written.error());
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
  platform::write_stderr({message.data(), used});
}

void fatal_stop(std::string_view step, std::string_view problem) {
  write_diagnostic(step, problem);
  throw FatalStop{};
}

}  // namespace hanoi
