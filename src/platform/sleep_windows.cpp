#include "platform/sleep.hpp"

// windows.h first: the other Windows headers build on it.
#include <windows.h>

#include <timeapi.h>

#include "platform/windows_support.hpp"

namespace hanoi::platform {
namespace {

// CREATE_WAITABLE_TIMER_HIGH_RESOLUTION: a timer that wakes to within about
// a millisecond instead of on the 15.6 ms system tick. Debian 12's mingw-w64
// headers lack it and Debian 13's define it as a macro, so it goes by a name
// of its own.
constexpr DWORD HIGH_RESOLUTION_TIMER = 0x00000002;

HANDLE make_timer() {
  if (const HANDLE timer = ::CreateWaitableTimerExW(nullptr, nullptr, HIGH_RESOLUTION_TIMER, TIMER_ALL_ACCESS)) {
    return timer;
  }
  // A system that refuses the flag gets a 1 ms tick for the rest of the run.
  ::timeBeginPeriod(1);
  return ::CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
}

}  // namespace

void sleep_until(std::chrono::steady_clock::time_point deadline) {
  static const HANDLE timer = make_timer();
  using Ticks = std::chrono::duration<LONGLONG, std::ratio<1, 10'000'000>>;  // the timer's 100 ns units
  // A wake-up a little early sleeps again for what is left.
  for (auto left = deadline - std::chrono::steady_clock::now(); left > decltype(left)::zero();
       left = deadline - std::chrono::steady_clock::now()) {
    const auto ticks = std::chrono::ceil<Ticks>(left).count();
    if (timer == nullptr) {
      ::Sleep(static_cast<DWORD>((ticks + 9'999) / 10'000));
      continue;
    }
    LARGE_INTEGER due{};
    due.QuadPart = -ticks;  // negative: relative to now
    ::SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE);
    ::WaitForSingleObject(timer, INFINITE);
  }
}

}  // namespace hanoi::platform
