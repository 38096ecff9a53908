#include "platform/watchdog.hpp"

#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>

#include "platform/streams.hpp"

namespace hanoi::platform {
namespace {

using std::chrono::nanoseconds;

// A SIGALRM timer that ticks while a step is watched, so the program keeps
// its single thread. The time counted is the ticks' own, each at most a
// tick long: a process stopped and let go on (Ctrl-Z and fg, SIGSTOP and
// SIGCONT) gets one late tick for all of its stop, which is no fault of the
// sound system's. The handler reads and writes only lock-free atomics of its
// own thread and writes its line with write(2).
constexpr std::chrono::seconds TICK{1};

std::atomic<const char*> watched_step{nullptr};
std::atomic<std::int64_t> last_tick_ns{0};
std::atomic<std::int64_t> counted_ns{0};

std::int64_t monotonic_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);  // async-signal-safe
  return (static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000) + now.tv_nsec;
}

void set_ticks(std::chrono::seconds every) {
  itimerval timer{};
  timer.it_interval.tv_sec = static_cast<time_t>(every.count());
  timer.it_value.tv_sec = static_cast<time_t>(every.count());
  ::setitimer(ITIMER_REAL, &timer, nullptr);
}

extern "C" void on_tick(int /*signal*/) {
  const std::int64_t now = monotonic_ns();
  const std::int64_t since = now - last_tick_ns.exchange(now);
  const std::int64_t counted = counted_ns.load() + std::min<std::int64_t>(since, nanoseconds{TICK}.count());
  counted_ns.store(counted);
  if (counted < nanoseconds{SOUND_SYSTEM_ANSWER_LIMIT}.count()) {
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
  counted_ns.store(0);
  last_tick_ns.store(monotonic_ns());
  set_ticks(TICK);
}

void stop_watching() {
  set_ticks(std::chrono::seconds::zero());
  watched_step.store(nullptr);
}

}  // namespace hanoi::platform
