#pragma once

#include <chrono>
#include <string>

namespace hanoi::testing {

// A line of a program's standard output, and when it came out.
struct StampedLine {
  std::string text;  // without its newline
  std::chrono::steady_clock::time_point came;
};

}  // namespace hanoi::testing
