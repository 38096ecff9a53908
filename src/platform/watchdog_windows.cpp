#include "platform/watchdog.hpp"

#include <atomic>

#include "platform/streams.hpp"
#include "platform/windows_support.hpp"

namespace hanoi::platform {
namespace {

// A timer-queue timer: Windows runs its callback on a pool thread of its own,
// so the program starts and joins no thread, and the one-shot timer is
// simply replaced for the next step.
std::atomic<const char*> watched_step{nullptr};
HANDLE timer = nullptr;

void CALLBACK on_overrun(void* /*context*/, BOOLEAN /*fired*/) {
  const char* const step = watched_step.load();
  const OverrunEnding& ending = overrun_ending();
  OverrunText text{};
  write_stderr(overrun_line(ending.program_name, step != nullptr ? step : "", text));
  // The program's own thread is blocked inside the library: end it from here.
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(ending.status));
}

void cancel_timer() {
  if (timer != nullptr) {
    // Without a completion event: never waits for a callback in progress.
    ::DeleteTimerQueueTimer(nullptr, timer, nullptr);
    timer = nullptr;
  }
}

}  // namespace

void watch_step(const char* step) {
  cancel_timer();
  watched_step.store(step);
  const auto limit_ms = std::chrono::duration_cast<std::chrono::milliseconds>(SOUND_SYSTEM_ANSWER_LIMIT).count();
  ::CreateTimerQueueTimer(&timer, nullptr, on_overrun, nullptr, static_cast<DWORD>(limit_ms), 0, WT_EXECUTEONLYONCE);
}

void stop_watching() {
  cancel_timer();
  watched_step.store(nullptr);
}

}  // namespace hanoi::platform
