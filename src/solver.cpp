#include "solver.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <string_view>

namespace hanoi {
namespace {

void append(std::array<char, 96>& line, std::size_t& used, std::string_view text) {
  text.copy(line.data() + used, text.size());
  used += text.size();
}

void append(std::array<char, 96>& line, std::size_t& used, std::uint32_t value) {
  used =
      static_cast<std::size_t>(std::to_chars(line.data() + used, line.data() + line.size(), value).ptr - line.data());
}

void move_single_disc(MoveSink& sink, Peg from, Peg to, std::uint32_t low_disc, std::uint32_t high_disc) {
  // The longest line, with four 10-digit values, is 71 bytes.
  std::array<char, 96> line{};
  std::size_t used = 0;
  append(line, used, "Moving disc size ");
  append(line, used, low_disc);
  append(line, used, "/");
  append(line, used, high_disc);
  append(line, used, " from ");
  append(line, used, from);
  append(line, used, " to ");
  append(line, used, to);
  append(line, used, "\n");
  sink.write_line({line.data(), used});

  const std::uint32_t length_ms = tone_length_ms(low_disc);
  if (const auto frequency = tone_frequency(tone_code(from, to))) {
    sink.play_move_tone(*frequency, length_ms);
  }
}

}  // namespace

Peg spare_peg(Peg from, Peg to) {
  const bool distinct_pegs = from >= 1 && from <= 3 && to >= 1 && to <= 3 && from != to;
  return distinct_pegs ? static_cast<Peg>(6 - from - to) : Peg{0};
}

ToneCode tone_code(Peg from, Peg to) {
  const Peg spare = spare_peg(from, to);
  if (spare == 0) {
    return 0;
  }
  // 3->2, 1->3 and 1->2 are the "forward" moves; their reverses are negative.
  const bool forward = (from == 3 && to == 2) || (from == 1 && to == 3) || (from == 1 && to == 2);
  return forward ? static_cast<ToneCode>(spare) : static_cast<ToneCode>(-spare);
}

std::optional<float> tone_frequency(ToneCode code) {
  switch (code) {
    case 1: return FREQUENCY_C4;
    case 2: return FREQUENCY_E4;
    case 3: return FREQUENCY_D_SHARP4;
    case -1: return FREQUENCY_B4;
    case -2: return FREQUENCY_G4;
    case -3: return FREQUENCY_D4;
    default: return std::nullopt;
  }
}

std::uint32_t tone_length_ms(std::uint32_t disc) {
  const float root = std::sqrt(static_cast<float>(disc));
  return static_cast<std::uint32_t>(root * MS_PER_SQRT_DISC);
}

void move_tower(MoveSink& sink, std::uint32_t n, Peg from, Peg to, std::uint32_t low_disc, std::uint32_t high_disc) {
  if (n == 0) {
    return;
  }
  if (n == 1) {
    move_single_disc(sink, from, to, low_disc, high_disc);
    return;
  }
  // Written as the plain recursion, this would nest n calls deep before its
  // first move, and a count in the billions overflows the stack. But every
  // first (left) recursive call starts on `from` and only swaps its target, so
  // the left branches unroll into a loop that builds the tower upwards from its
  // smallest disc. Only the right branches recurse, and one of k discs is
  // reached after 2^k moves: the depth grows with the log of the moves made,
  // never with the disc count. The moves are exactly the recursion's.
  const Peg spare = spare_peg(from, to);
  // The k smallest discs, taken as a tower of their own, go to `to` when n - k is even.
  const auto target_of = [&](std::uint64_t k) { return (n - k) % 2 == 0 ? to : spare; };

  Peg on = target_of(1);
  move_single_disc(sink, from, on, low_disc, low_disc);
  for (std::uint64_t k = 2; k <= n; ++k) {
    const Peg target = target_of(k);
    const auto largest = static_cast<std::uint32_t>(low_disc + k - 1);
    move_single_disc(sink, from, target, largest, largest);
    move_tower(sink, static_cast<std::uint32_t>(k - 1), on, target, low_disc, largest - 1);
    on = target;
  }
}

}  // namespace hanoi
