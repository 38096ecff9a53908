// The check of a held-up run, on recordings made here: what a server does
// to the sound around a hold must pass, a wrong pitch must not.

#include "heard_run.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <optional>

namespace hanoi::testing {
namespace {

constexpr double RATE_HZ = 48000;
constexpr std::size_t QUANTUM_FRAMES = 512;  // PipeWire's, at 48 kHz
constexpr std::uint32_t DISCS = 5;
constexpr std::size_t CUT_TONE = 13;  // the tone the hold cuts, heard whole later

void add_sine(std::vector<double>& samples, std::size_t at, std::size_t frames, double frequency_hz,
              double phase_cycles, double level) {
  samples.resize(std::max(samples.size(), at + frames));
  for (std::size_t k = 0; k < frames; ++k) {
    samples[at + k] +=
        level * std::sin(2 * std::numbers::pi * (phase_cycles + (frequency_hz * static_cast<double>(k) / RATE_HZ)));
  }
}

std::size_t frames_of(double ms) {
  return static_cast<std::size_t>(std::lround(ms * RATE_HZ / 1000));
}

constexpr double FIRST_TONE_MS = 50;
constexpr double GAP_MS = 200;  // the hold's, before the cut tone

double tone_start_ms(std::size_t tone) {
  const auto tones = expected_tones(DISCS);
  double at_ms = FIRST_TONE_MS;
  for (std::size_t i = 0; i < tone; ++i) {
    at_ms += tones[i].interval_ms;
  }
  return at_ms + (tone >= CUT_TONE ? GAP_MS : 0);
}

// Every tone of the run whole on its schedule, and a gap before the cut
// tone's in which `piece` adds what the hold left of it.
template <typename Piece>
Recording held_run_with(const Piece& piece) {
  Recording recording{.samples = {}, .rate_hz = RATE_HZ};
  const auto tones = expected_tones(DISCS);
  for (std::size_t i = 0; i < tones.size(); ++i) {
    if (i == CUT_TONE) {
      piece(recording.samples, frames_of(tone_start_ms(i) - (GAP_MS / 2)), tones[i].frequency_hz);
    }
    add_sine(recording.samples, frames_of(tone_start_ms(i)), frames_of(tones[i].length_ms), tones[i].frequency_hz, 0,
             0.5);
  }
  recording.samples.resize(recording.samples.size() + frames_of(GAP_MS));
  return recording;
}

// The recording played as it was made, from `start` on; the hold is its gap.
struct PlayedFrom {
  std::chrono::steady_clock::time_point start;

  [[nodiscard]] std::chrono::steady_clock::time_point at(double ms) const {
    return start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                       std::chrono::duration<double, std::milli>(ms));
  }
  [[nodiscard]] HoldSpan hold() const {
    return {.from = at(tone_start_ms(CUT_TONE) - GAP_MS), .until = at(tone_start_ms(CUT_TONE))};
  }
};

std::size_t failures_of_the_check(const Recording& recording, const std::vector<StampedLine>& lines = {},
                                  const std::optional<PlayedFrom>& played = std::nullopt) {
  ::testing::TestPartResultArray results;
  {
    const ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
    const auto now = std::chrono::steady_clock::now();
    const PlayedAt played_at = [&](double ms) -> std::optional<std::chrono::steady_clock::time_point> {
      if (!played.has_value()) {
        return std::nullopt;
      }
      return played->at(ms);
    };
    expect_held_run(recording, DISCS, lines, played_at,
                    played.has_value() ? played->hold() : HoldSpan{.from = now, .until = now}, played.has_value());
  }
  return static_cast<std::size_t>(results.size());
}

TEST(HeldRunCheck, takes_a_piece_whose_channels_came_a_quantum_apart_and_no_piece_off_its_pitch) {
  // As measured with PipeWire stalled 1 s (heard as 345 Hz, not 311): a quantum of the cut tone in one
  // channel, then the same quantum in the other, folded to one.
  const auto channels_apart = [](std::vector<double>& samples, std::size_t at, double frequency_hz) {
    constexpr double PHASE_CYCLES = 0.84;  // the measured one; others join into other wrong pitches
    add_sine(samples, at, QUANTUM_FRAMES, frequency_hz, PHASE_CYCLES, 0.25);
    add_sine(samples, at + QUANTUM_FRAMES, QUANTUM_FRAMES, frequency_hz, PHASE_CYCLES, 0.25);
  };
  const auto sharp = [](std::vector<double>& samples, std::size_t at, double frequency_hz) {
    add_sine(samples, at, 2 * QUANTUM_FRAMES, frequency_hz * 1.1, 0, 0.5);
  };
  EXPECT_EQ(failures_of_the_check(held_run_with(channels_apart)), 0U);
  EXPECT_EQ(failures_of_the_check(held_run_with(sharp)), 1U);
}

// Before the hold the lines keep to their tones as in any run; after it a
// server's reports of a stream that ran dry may move them a few ms, no more.
TEST(HeldRunCheck, holds_the_lines_to_their_tones_and_after_the_hold_allows_the_servers_few_ms) {
  struct Case {
    const char* name;
    double before_ms;  // each line's offset from its tone, before the hold and after it
    double after_ms;
    std::size_t failures;
  };
  const Case cases[] = {
      {.name = "on their tones", .before_ms = 0, .after_ms = 0, .failures = 0},
      {.name = "late after the hold by what a server did", .before_ms = 0, .after_ms = 8, .failures = 0},
      {.name = "early after the hold by what a server did", .before_ms = -1, .after_ms = -8, .failures = 0},
      {.name = "late before the hold", .before_ms = 7, .after_ms = 0, .failures = 1},
      {.name = "late after the hold by more than a server does", .before_ms = 0, .after_ms = 12, .failures = 1},
  };
  const auto recording = held_run_with([](std::vector<double>&, std::size_t, double) {});
  const PlayedFrom played{.start = std::chrono::steady_clock::now()};
  for (const Case& c : cases) {
    std::vector<StampedLine> lines;
    for (std::size_t tone = 0; tone < expected_tones(DISCS).size(); ++tone) {
      const double offset_ms = tone < CUT_TONE ? c.before_ms : c.after_ms;
      lines.push_back({.text = "Moving disc size 1/1 from 1 to 3", .came = played.at(tone_start_ms(tone) + offset_ms)});
    }
    EXPECT_EQ(failures_of_the_check(recording, lines, played), c.failures) << c.name;
  }
}

}  // namespace
}  // namespace hanoi::testing
