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

constexpr double GAP_MS = 200;        // before the cut tone's whole one, where the hold was
constexpr double FIRST_TONE_MS = 50;  // into the recording

// Where each tone of the run is heard whole, ms into the recording: on its
// schedule, with the gap before the cut tone's.
std::vector<double> whole_tone_starts_ms() {
  const auto tones = expected_tones(DISCS);
  std::vector<double> starts;
  double at_ms = FIRST_TONE_MS;
  for (std::size_t i = 0; i < tones.size(); ++i) {
    if (i == CUT_TONE) {
      at_ms += GAP_MS;
    }
    starts.push_back(at_ms);
    at_ms += tones[i].interval_ms;
  }
  return starts;
}

// Every tone of the run whole on its schedule, and a gap before the cut
// tone's in which `piece` adds what the hold left of it.
template <typename Piece>
Recording held_run_with(const Piece& piece) {
  Recording recording{.samples = {}, .rate_hz = RATE_HZ};
  const auto tones = expected_tones(DISCS);
  const auto starts = whole_tone_starts_ms();
  piece(recording.samples, frames_of(starts[CUT_TONE] - (GAP_MS / 2)), tones[CUT_TONE].frequency_hz);
  for (std::size_t i = 0; i < tones.size(); ++i) {
    add_sine(recording.samples, frames_of(starts[i]), frames_of(tones[i].length_ms), tones[i].frequency_hz, 0, 0.5);
  }
  recording.samples.resize(recording.samples.size() + frames_of(GAP_MS));
  return recording;
}

std::size_t failures_of_the_check(const Recording& recording, const std::vector<StampedLine>& lines,
                                  const PlayedAt& played_at, HoldSpan hold) {
  ::testing::TestPartResultArray results;
  {
    const ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
    expect_held_run(recording, DISCS, lines, played_at, hold);
  }
  return static_cast<std::size_t>(results.size());
}

std::size_t failures_of_the_check(const Recording& recording) {
  const auto now = std::chrono::steady_clock::now();
  return failures_of_the_check(recording, {}, [](double) { return std::nullopt; }, {.from = now, .until = now});
}

// A recording played from `start` on, in real time.
PlayedAt played_from(std::chrono::steady_clock::time_point start) {
  return [start](double ms) -> std::optional<std::chrono::steady_clock::time_point> {
    return start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                       std::chrono::duration<double, std::milli>(ms));
  };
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

TEST(HeldRunCheck, takes_a_piece_in_quanta_but_not_more_of_a_tone_than_the_tone) {
  // As measured with Debian 13's PipeWire stalled 1 s: the cut tone's first
  // 64 ms in six quanta, a quantum of silence between two.
  constexpr double LEAD_MS = 90;  // before the middle of the gap, still in it
  const auto in_quanta = [](std::vector<double>& samples, std::size_t at, double frequency_hz) {
    for (std::size_t quantum = 0; quantum < 6; ++quantum) {
      add_sine(samples, at - frames_of(LEAD_MS) + (2 * quantum * QUANTUM_FRAMES), QUANTUM_FRAMES, frequency_hz,
               static_cast<double>(quantum * QUANTUM_FRAMES) * frequency_hz / RATE_HZ, 0.5);
    }
  };
  // 60 ms of it twice over: more than the tone, which was handed over once.
  const auto twice = [](std::vector<double>& samples, std::size_t at, double frequency_hz) {
    add_sine(samples, at - frames_of(LEAD_MS), frames_of(60), frequency_hz, 0, 0.5);
    add_sine(samples, at - frames_of(LEAD_MS) + frames_of(70), frames_of(60), frequency_hz, 0, 0.5);
  };
  EXPECT_EQ(failures_of_the_check(held_run_with(in_quanta)), 0U);
  EXPECT_EQ(failures_of_the_check(held_run_with(twice)), 1U);
}

TEST(HeldRunCheck, lets_a_line_go_before_its_tone_only_where_the_server_held_it) {
  // The recording played in real time; each line with its tone, but the cut
  // tone's, shown as it was due just before the hold, its tone heard only
  // after it.
  const PlayedAt played_at = played_from(std::chrono::steady_clock::now());
  const auto starts = whole_tone_starts_ms();
  std::vector<StampedLine> lines;
  lines.reserve(starts.size());
  for (std::size_t i = 0; i < starts.size(); ++i) {
    lines.push_back({.text = "Moving disc size 1", .came = *played_at(starts[i] - (i == CUT_TONE ? GAP_MS : 0))});
  }
  const auto line_before_the_hold = lines[CUT_TONE].came;
  const HoldSpan of_the_server{.from = line_before_the_hold + std::chrono::milliseconds{10},
                               .until = line_before_the_hold + std::chrono::milliseconds{150},
                               .of_the_server = true};
  HoldSpan of_the_program = of_the_server;
  of_the_program.of_the_server = false;
  const auto recording = held_run_with([](std::vector<double>&, std::size_t, double) {});
  EXPECT_EQ(failures_of_the_check(recording, lines, played_at, of_the_server), 0U);
  EXPECT_EQ(failures_of_the_check(recording, lines, played_at, of_the_program), 1U);
}

TEST(HeldRunCheck, lets_the_lines_after_a_held_server_share_an_offset_of_up_to_a_request) {
  const PlayedAt played_at = played_from(std::chrono::steady_clock::now());
  const auto recording = held_run_with([](std::vector<double>&, std::size_t, double) {});
  const auto starts = whole_tone_starts_ms();
  struct Case {
    const char* name;
    bool of_the_server;
    double after_ms;  // how late each line after the hold comes
    std::size_t failures;
  };
  for (const Case& c :
       {Case{"server, a part of a request", true, 15, 0}, Case{"server, more than a request", true, 25, 1},
        Case{"program, a part of a request", false, 15, 1}}) {
    std::vector<StampedLine> lines;
    lines.reserve(starts.size());
    for (std::size_t i = 0; i < starts.size(); ++i) {
      lines.push_back({.text = "Moving disc size 1", .came = *played_at(starts[i] + (i >= CUT_TONE ? c.after_ms : 0))});
    }
    const auto gap_start = *played_at(starts[CUT_TONE] - GAP_MS);
    const HoldSpan hold{.from = gap_start + std::chrono::milliseconds{10},
                        .until = gap_start + std::chrono::milliseconds{150},
                        .of_the_server = c.of_the_server};
    EXPECT_EQ(failures_of_the_check(recording, lines, played_at, hold), c.failures) << c.name;
  }
}

}  // namespace
}  // namespace hanoi::testing
