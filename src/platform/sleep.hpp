#pragma once

#include <chrono>

namespace hanoi::platform {

// Blocks the calling thread until `deadline` on the steady clock, to within
// about a millisecond. An absolute deadline: a wake-up that comes late does
// not push the next deadline back.
void sleep_until(std::chrono::steady_clock::time_point deadline);

}  // namespace hanoi::platform
