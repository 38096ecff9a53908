#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "stamped_line.hpp"
#include "wav_analysis.hpp"

namespace hanoi::testing {

struct ExpectedTone {
  double frequency_hz;
  double length_ms;
  double interval_ms;  // to the next tone's start: length and pause
};

// The tones of an n-disc run as the solver makes them.
std::vector<ExpectedTone> expected_tones(std::uint32_t discs);

struct HeardRun {
  std::vector<HeardTone> tones;
  std::vector<double> scheduled_intervals_ms;  // one fewer than the tones
  std::optional<RhythmError> rhythm;           // none when the tones are not all there
};

// Finds the tones of a recorded `discs` run and checks each against its
// schedule, as test expectations: its pitch within 1 % (the moving listener's
// Doppler shift is smaller) and its length within 5 ms, the last one too.
HeardRun check_heard_run(const Recording& recording, std::uint32_t discs);

// The bounds of a rhythm that is exact to the sample where OpenAL schedules
// the starts: each interval within 0.5 ms of its length plus pause, their
// mean within 0.1 ms and the last onset within 0.5 ms of the timeline. (The
// onset is found where the sine first reaches a tenth of its peak, which
// differs by a few samples between pitches.)
struct ExactRhythm {
  static constexpr double EACH_INTERVAL_MS = 0.5;
  static constexpr double MEAN_MS = 0.1;
  static constexpr double LAST_ONSET_MS = 0.5;
};
// check_heard_run, then those bounds as test expectations; prints the figures.
HeardRun expect_exact_rhythm(const Recording& recording, std::uint32_t discs);

// How far each move's line may come from the moment its tone is heard: the
// median within 5 ms, and none more than 25 ms early or 15 ms late. (Sound
// up to 15 ms late and 5 ms early is what broadcasting accepts; the first
// line may come early while a sound server's stream settles.)
struct LineWithTone {
  static constexpr double MEDIAN_MS = 5.0;
  static constexpr double EARLIEST_MS = -25.0;
  static constexpr double LATEST_MS = 15.0;
};
// Those bounds as test expectations for the move lines among `lines`, one
// for each heard tone, where the recording's first sample was played at
// `first_sample`; prints the figures.
void expect_lines_with_their_tones(const std::vector<StampedLine>& lines, const std::vector<HeardTone>& tones,
                                   std::chrono::steady_clock::time_point first_sample);
// Where nothing can be recorded: the move lines of a `discs` run each within
// those bounds of their time on the schedule counted from the first line,
// as test expectations; prints the largest offsets.
void expect_lines_on_their_schedule(const std::vector<StampedLine>& lines, std::uint32_t discs);

// A hold-up, on the steady clock.
struct HoldSpan {
  std::chrono::steady_clock::time_point from;
  std::chrono::steady_clock::time_point until;
  bool of_the_server = false;  // the server that plays the sound was held, else the program
};
// When the sample a number of ms into a recording was played, on the steady
// clock; none where the recording cannot tell.
using PlayedAt = std::function<std::optional<std::chrono::steady_clock::time_point>(double ms)>;
// A run of `discs` held up once, as test expectations: every tone heard whole, once and in order, and nothing else
// but pieces of a tone or two cut by the hold (two pieces at most where the recording tells when it played, else no
// more of a tone than the tone), or the tone heard last before it heard again as it ends. Where the recording tells
// when it played (`played_at`), also each interval between whole tones within ExactRhythm's bound but the one across
// the hold, and each move line within LineWithTone's bounds of a piece of its tone, but for one shown just before a
// held server had played any of its tone: a line is not shown again. The lines after a held server may share an
// offset of up to one update of the mixer's (what the server takes at a time), which the server can put between its
// stream and its clock unseen. Prints what it found.
void expect_held_run(const Recording& recording, std::uint32_t discs, const std::vector<StampedLine>& lines,
                     const PlayedAt& played_at, HoldSpan hold);

}  // namespace hanoi::testing
