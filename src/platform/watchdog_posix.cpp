#include "platform/watchdog.hpp"

#include <unistd.h>

#include <atomic>
#include <csignal>

#include "platform/streams.hpp"

namespace hanoi::platform {
namespace {

// A SIGALRM timer, so the program keeps its single thread. The handler reads
// only a lock-free atomic and writes with write(2).
std::atomic<const char*> watched_step{nullptr};

extern "C" void on_overrun(int /*signal*/) {
  const char* const step = watched_step.load();
  const OverrunEnding& ending = overrun_ending();
  OverrunText text{};
  write_stderr(overrun_line(ending.program_name, step != nullptr ? step : "", text));
  ::_exit(ending.status);
}

void install_handler_once() {
  static const bool installed = [] {
    struct sigaction action = {};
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
  watched_step.store(nullptr);
}

}  // namespace hanoi::platform
