#pragma once

#include <exception>
#include <string_view>

namespace hanoi {

inline constexpr std::string_view PROGRAM_NAME = "hanoi-tones";
inline constexpr int FATAL_STATUS = 101;

// Thrown once a fatal diagnostic has been written. `main` catches it, so the
// stack unwinds and every audio object that exists is released on the way.
class FatalStop : public std::exception {
 public:
  [[nodiscard]] const char* what() const noexcept override { return "fatal stop"; }
};

// Writes one whole line (the caller includes its newline) to standard output
// and returns once it is out; a failed write is a fatal stop.
void write_stdout_line(std::string_view line);

// Writes "hanoi-tones: STEP: PROBLEM" on the error stream, allocating nothing.
void write_diagnostic(std::string_view step, std::string_view problem);

// write_diagnostic, then throws FatalStop.
[[noreturn]] void fatal_stop(std::string_view step, std::string_view problem);

}  // namespace hanoi
