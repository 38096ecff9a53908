#include "platform/watchdog.hpp"

#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdint>

#include "platform/streams.hpp"

namespace hanoi::platform {
namespace {

// A SIGALRM timer that ticks while a step is watched, so the program keeps
// its single thread, and the limit is a count of ticks: the ticks due while
// the process was stopped (Ctrl-Z and fg, SIGSTOP and SIGCONT) come as one,
// and a stop is no fault of the sound system's. The handler reads and writes
// only lock-free atomics and writes its line with write(2).
constexpr std::chrono::seconds TICK{1};
constexpr auto TICKS_IN_THE_LIMIT = SOUND_SYSTEM_ANSWER_LIMIT / TICK;

std::atomic<const char*> watched_step{nullptr};
std::atomic<std::int64_t> ticks{0};

void set_ticks(std::chrono::seconds every) {
  itimerval timer{};
  timer.it_interval.tv_sec = static_cast<time_t>(every.count());
  timer.it_value.tv_sec = static_cast<time_t>(every.count());
  ::setitimer(ITIMER_REAL, &timer, nullptr);
}

extern "C" void on_tick(int /*signal*/) {
  if (ticks.fetch_add(1) + 1 < TICKS_IN_THE_LIMIT) {
    return;
  }
  const char* const step = watched_step.load();
  const OverrunEnding& ending = overrun_ending();
  OverrunText text{};
  write_stderr(overrun_line(ending.program_name, step != nullptr ? step : "", text));
  ::_exit(ending.status);
}

void install_handler_once() {
  static const bool installed = [] {
    struct sigaction action = {};
    action.sa_handler = on_tick;
    // Ticks interrupt the library's calls while it is watched: they go on.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGALRM, &action, nullptr);
    return true;
  }();
  static_cast<void>(installed);
}

}  // namespace

void watch_step(const char* step) {
  install_handler_once();
  set_ticks(std::chrono::seconds::zero());
  watched_step.store(step);
  ticks.store(0);
  set_ticks(TICK);
}

void stop_watching() {
  set_ticks(std::chrono::seconds::zero());
  watched_step.store(nullptr);
}

}  // namespace hanoi::platform
