#include "platform/sleep.hpp"

#include <sys/prctl.h>

#include <cerrno>
#include <ctime>

namespace hanoi::platform {

void sleep_until(std::chrono::steady_clock::time_point deadline) {
  // Without this, the default timer slack of 50 us is added to every sleep.
  static const bool slack_lowered = ::prctl(PR_SET_TIMERSLACK, 1UL) == 0;  // NOLINT(cppcoreguidelines-pro-type-vararg)
  static_cast<void>(slack_lowered);
  // steady_clock reads CLOCK_MONOTONIC.
  const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch());
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  const timespec until{.tv_sec = static_cast<time_t>(seconds.count()),
                       .tv_nsec = static_cast<long>((since_epoch - seconds).count())};
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

}  // namespace hanoi::platform
