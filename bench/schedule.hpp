#pragma once

#include <cstdint>
#include <vector>

#include "solver.hpp"

namespace hanoi::bench {

// The silence after a tone, in whole ms as the player has it.
inline std::uint32_t pause_ms(std::uint32_t length_ms) {
  return length_ms / 3;
}

// Tone length plus pause, in ms, of each move of an n-disc run in order:
// disc k makes the moves whose number has k - 1 trailing zero bits.
inline std::vector<double> schedule(std::uint32_t discs) {
  std::vector<double> periods;
  const std::uint64_t moves = (std::uint64_t{1} << discs) - 1;
  for (std::uint64_t move = 1; move <= moves; ++move) {
    const auto disc = static_cast<std::uint32_t>(__builtin_ctzll(move) + 1);
    const std::uint32_t length = tone_length_ms(disc);
    periods.push_back(length + pause_ms(length));
  }
  return periods;
}

}  // namespace hanoi::bench
