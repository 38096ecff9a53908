// The check of a held-up run, on recordings made here: what a server does
// to the sound around a hold must pass, a wrong pitch must not.

#include "heard_run.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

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
    expect_held_run(recording, DISCS, {}, [](double) { return std::nullopt; }, {.from = now, .until = now}, false);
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

}  // namespace
}  // namespace hanoi::testing
