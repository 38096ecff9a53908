#include "platform/watchdog.hpp"

#include <charconv>

namespace hanoi::platform {
namespace {

// Set once, before any step is watched, and only read after that: a signal
// handler may read it.
OverrunEnding ending;

}  // namespace

void prepare_watchdog(std::string_view program_name, int overrun_status) {
  ending = {program_name, overrun_status};
}

const OverrunEnding& overrun_ending() noexcept {
  return ending;
}

std::string_view overrun_line(std::string_view program_name, std::string_view step, OverrunText& text) noexcept {
  char* out = text.data();
  char* const end = text.data() + text.size() - 1;  // the newline always fits
  for (const std::string_view piece :
       {program_name, std::string_view{": "}, step, std::string_view{": "}, NO_ANSWER_WITHIN}) {
    out += piece.copy(out, static_cast<std::size_t>(end - out));
  }
  out = std::to_chars(out, end, SOUND_SYSTEM_ANSWER_LIMIT.count()).ptr;
  out += std::string_view{" s"}.copy(out, static_cast<std::size_t>(end - out));
  *out++ = '\n';
  return {text.data(), static_cast<std::size_t>(out - text.data())};
}

}  // namespace hanoi::platform
