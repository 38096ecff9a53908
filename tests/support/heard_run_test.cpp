// The check of a held-up run, on recordings made here: what a server does
// to the sound around a hold must pass, a wrong pitch must not.

#include "heard_run.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <optional>
#include <vector>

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

// Every tone of the run whole on its schedule, and a gap before the cut
// tone's in which `piece` adds what the hold left of it.
template <typename Piece>
Recording held_run_with(const Piece& piece) {
  constexpr double GAP_MS = 200;
  Recording recording{.samples = {}, .rate_hz = RATE_HZ};
  double at_ms = 50;
  const auto tones = expected_tones(DISCS);
  for (std::size_t i = 0; i < tones.size(); ++i) {
    if (i == CUT_TONE) {
      piece(recording.samples, frames_of(at_ms + (GAP_MS / 2)), tones[i].frequency_hz);
      at_ms += GAP_MS;
    }
    add_sine(recording.samples, frames_of(at_ms), frames_of(tones[i].length_ms), tones[i].frequency_hz, 0, 0.5);
    at_ms += tones[i].interval_ms;
  }
  recording.samples.resize(recording.samples.size() + frames_of(GAP_MS));
  return recording;
}

std::size_t failures_of_the_check(const Recording& recording) {
  ::testing::TestPartResultArray results;
  {
    const ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
    const auto now = std::chrono::steady_clock::now();
    expect_held_run(recording, DISCS, {}, [](double) { return std::nullopt; }, {.from = now, .until = now});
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

// Each move's line as its tone is played, where the recording's first
// sample was played at `first`; but the cut tone's, shown 150 ms before,
// just ahead of a hold whose server had played none of it.
struct LinesAheadOfAHold {
  std::vector<StampedLine> lines;
  HoldSpan hold;
};

LinesAheadOfAHold lines_ahead_of_a_hold(std::chrono::steady_clock::time_point first, bool of_the_server) {
  const auto at = [&](double ms) {
    return first + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                       std::chrono::duration<double, std::milli>(ms));
  };
  LinesAheadOfAHold held;
  double at_ms = 50;
  const auto tones = expected_tones(DISCS);
  for (std::size_t i = 0; i < tones.size(); ++i) {
    if (i == CUT_TONE) {
      at_ms += 200;
      held.hold = {.from = at(at_ms - 140), .until = at(at_ms - 40), .of_the_server = of_the_server};
      held.lines.push_back({.text = "Moving disc size 1", .came = at(at_ms - 150)});
    } else {
      held.lines.push_back({.text = "Moving disc size 1", .came = at(at_ms)});
    }
    at_ms += tones[i].interval_ms;
  }
  return held;
}

TEST(HeldRunCheck, lets_a_line_go_before_its_tone_only_where_the_server_held_it) {
  const Recording recording = held_run_with([](std::vector<double>&, std::size_t, double) {});
  const auto first = std::chrono::steady_clock::now();
  const PlayedAt played_at = [&](double ms) {
    return std::optional{first + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                     std::chrono::duration<double, std::milli>(ms))};
  };
  for (const bool of_the_server : {true, false}) {
    const auto held = lines_ahead_of_a_hold(first, of_the_server);
    ::testing::TestPartResultArray results;
    {
      const ::testing::ScopedFakeTestPartResultReporter reporter(
          ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
      expect_held_run(recording, DISCS, held.lines, played_at, held.hold);
    }
    EXPECT_EQ(results.size(), of_the_server ? 0 : 1) << (of_the_server ? "the server held" : "the program held");
  }
}

}  // namespace
}  // namespace hanoi::testing
