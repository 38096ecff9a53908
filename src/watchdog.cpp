/*
 * Limits how long one step of talking to the sound system may block, using a SIGALRM timer.
 * watch_step stores the step's name and arms the alarm; stop_watching disarms it. If the alarm
 * fires first, the handler joins the program name, that step and a tail formatted beforehand, then
 * exits.
 */
#include "watchdog.hpp"

#include <unistd.h>

#include <array>
#include <atomic>
#include <charconv>
#include <csignal>
#include <string_view>

#include "console.hpp"

namespace hanoi {
namespace {

// Read by the handler, so only lock-free atomics and fixed storage.
std::atomic<const char*> watched_step{nullptr};
std::array<char, 64> overrun_text{};
std::size_t overrun_length = 0;

// A write may take fewer bytes than asked, so the rest is sent in further rounds; an error ends
// it.
void write_raw(const char* text, std::size_t length) {
  while (length > 0) {
    const ssize_t written = ::write(STDERR_FILENO, text, length);
    if (written <= 0) {
      return;
    }
    text += written;
    length -= static_cast<std::size_t>(written);
  }
}

extern "C" void on_overrun(int /*signal*/) {
  const char* const step = watched_step.load();
  std::size_t step_length = 0;
  while (step != nullptr && step[step_length] != '\0') {
    ++step_length;
  }
  write_raw(PROGRAM_NAME.data(), PROGRAM_NAME.size());
  write_raw(": ", 2);
  write_raw(step, step_length);
  write_raw(overrun_text.data(), overrun_length);
  ::_exit(FATAL_STATUS);
}

// Formats the tail before installing the handler, which then has nothing to format. The static's
// initializer runs once, however many steps are watched.
void install_handler_once() {
  static const bool installed = [] {
    constexpr std::string_view before = ": the sound system did not answer within ";
    constexpr std::string_view after = " s\n";
    char* out = before.copy(overrun_text.data(), before.size()) + overrun_text.data();
    out = std::to_chars(out, overrun_text.data() + overrun_text.size(), SOUND_SYSTEM_ANSWER_LIMIT.count()).ptr;
    out += after.copy(out, after.size());
    overrun_length = static_cast<std::size_t>(out - overrun_text.data());

    struct sigaction action {};
    action.sa_handler = on_overrun;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGALRM, &action, nullptr);
    return true;
  }();
  static_cast<void>(installed);
}

}  // namespace

void watch_step(const char* step) {
  install_handler_once();
  watched_step.store(step);
  ::alarm(static_cast<unsigned>(SOUND_SYSTEM_ANSWER_LIMIT.count()));
}

void stop_watching() {
  ::alarm(0);
  // Cleared after the alarm is cancelled, so the handler cannot meet a null name here.
  watched_step.store(nullptr);
}

}  // namespace hanoi
