#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace hanoi {

using Peg = std::uint8_t;
using ToneCode = std::int8_t;

inline constexpr float FREQUENCY_C4 = 261.63F;
inline constexpr float FREQUENCY_E4 = 329.63F;
inline constexpr float FREQUENCY_D_SHARP4 = 311.13F;
inline constexpr float FREQUENCY_B4 = 493.88F;
inline constexpr float FREQUENCY_G4 = 392.0F;
inline constexpr float FREQUENCY_D4 = 293.66F;
inline constexpr float MS_PER_SQRT_DISC = 75.0F;

// The third peg of two distinct pegs 1..3; 0 for any other pair.
[[nodiscard]] Peg spare_peg(Peg from, Peg to);

// Each of the six moves has its own note: the magnitude is the spare peg, the
// sign tells the move from its reverse. 0 (silent) for any other pair.
[[nodiscard]] ToneCode tone_code(Peg from, Peg to);

// The frequency of a code, or none for the silent code 0.
[[nodiscard]] std::optional<float> tone_frequency(ToneCode code);

// trunc(sqrt(disc) * 75), all in single precision.
[[nodiscard]] std::uint32_t tone_length_ms(std::uint32_t disc);

// Where the solver's moves go: the program writes lines to standard output and
// plays tones through OpenAL; tests record both.
class MoveSink {
 public:
  MoveSink() = default;
  MoveSink(const MoveSink&) = delete;
  MoveSink& operator=(const MoveSink&) = delete;
  MoveSink(MoveSink&&) = delete;
  MoveSink& operator=(MoveSink&&) = delete;
  virtual ~MoveSink() = default;

  // One whole line, newline included.
  virtual void write_line(std::string_view line) = 0;
  // Returns once the tone is on its way: the next move may come while it
  // plays.
  virtual void play_move_tone(float frequency_hz, std::uint32_t length_ms) = 0;
};

// Moves the discs low_disc..high_disc (n of them) from peg `from` to peg `to`,
// announcing and playing every single-disc move in the classic recursion's
// order. n = 0 moves nothing.
void move_tower(MoveSink& sink, std::uint32_t n, Peg from, Peg to, std::uint32_t low_disc, std::uint32_t high_disc);

}  // namespace hanoi
