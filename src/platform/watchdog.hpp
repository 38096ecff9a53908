#pragma once

#include <array>
#include <chrono>
#include <string_view>

namespace hanoi::platform {

// How long one step of talking to the sound system may take.
inline constexpr std::chrono::seconds SOUND_SYSTEM_ANSWER_LIMIT{10};
// What an overrun's line says of it, before the limit in seconds.
inline constexpr std::string_view NO_ANSWER_WITHIN = "the sound system did not answer within ";

// How an overrun ends the process: the program's name for its line, and the
// exit status. Called once, before the first watch_step; `program_name` must
// live as long as the process (a literal).
void prepare_watchdog(std::string_view program_name, int overrun_status);

// Gives a step of talking to the sound system SOUND_SYSTEM_ANSWER_LIMIT to
// finish, counted from this call; a later call starts the next step's limit.
// A step that overruns writes "PROGRAM: STEP: the sound system did not answer
// within 10 s" and ends the process at once with the overrun status: a library
// blocked inside a call can be neither waited for nor torn down, and its own
// clean-up must not run. `step` must live as long as the process (a literal).
void watch_step(const char* step);

// No step is watched any more: the tones in between take as long as they take.
void stop_watching();

// Room for the overrun line of any step the program names.
using OverrunText = std::array<char, 128>;

// The overrun line of `step`, put together in `text` without allocating or
// locking, so that a signal handler or a timer callback can write it.
[[nodiscard]] std::string_view overrun_line(std::string_view program_name, std::string_view step,
                                            OverrunText& text) noexcept;

// What prepare_watchdog was given, for the platform's overrun handler.
struct OverrunEnding {
  std::string_view program_name;
  int status = 1;
};
[[nodiscard]] const OverrunEnding& overrun_ending() noexcept;

}  // namespace hanoi::platform
