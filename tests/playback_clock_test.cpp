#include "playback_clock.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace hanoi {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

constexpr nanoseconds UPDATE = 20ms;

// A device whose mixer moves its clock an update at a time, read every
// `every` of steady time: `device(t)` is the clock, `latency(t)` the report,
// and `heard(t)` the device time heard at steady time t.
struct JoinCase {
  std::string name;
  std::function<nanoseconds(nanoseconds)> device;
  std::function<nanoseconds(nanoseconds)> latency;
  nanoseconds every;
  nanoseconds until;
  nanoseconds mixed_offset;                // steady less device time, when the clock moves
  nanoseconds heard_offset;                // steady less the device time heard then
  std::optional<nanoseconds> first_onset;  // where the first tone begins, if it is placed
  // Where the run may end, if that is later: as the latency reports have it.
  std::optional<nanoseconds> surely_heard_offset = std::nullopt;
  // The program stopped over this span: no readings, then one let go on.
  std::optional<std::pair<nanoseconds, nanoseconds>> stopped = std::nullopt;
  // At this steady time, a first tone placed again after a break, at this onset.
  std::optional<std::pair<nanoseconds, nanoseconds>> placed_again = std::nullopt;
};

nanoseconds stepped(nanoseconds t, nanoseconds step) {
  return t / step * step;
}

void PrintTo(const JoinCase& c, std::ostream* out) {
  *out << c.name;
}

// Reads the case's clock and checks both joins at a probe ahead.
void expect_joins_of(const JoinCase& c) {
  ClockJoin join{ClockJoin::Clock::DEVICE, UPDATE};
  if (c.first_onset.has_value()) {
    join.hold_heard_from(*c.first_onset);
  }
  for (nanoseconds t = 1s; t <= c.until; t += c.every) {
    if (c.stopped.has_value() && t > c.stopped->first && t < c.stopped->second) {
      continue;
    }
    const int continues = c.stopped.has_value() && t >= c.stopped->second ? 1 : 0;
    join.add(
        {.steady = ToneClock::TimePoint{t}, .device = c.device(t), .latency = c.latency(t), .continues = continues});
    if (c.placed_again.has_value() && t == c.placed_again->first) {
      join.hold_heard_from(c.placed_again->second);
    }
  }
  ASSERT_TRUE(join.settled());
  const nanoseconds probe = 10s;
  EXPECT_NEAR(static_cast<double>((join.mixed_at(probe) - ToneClock::TimePoint{}).count()),
              static_cast<double>((probe + c.mixed_offset).count()),
              static_cast<double>(nanoseconds{PLAY_OUT_POLL}.count()));
  EXPECT_NEAR(static_cast<double>((join.heard_at(probe) - ToneClock::TimePoint{}).count()),
              static_cast<double>((probe + c.heard_offset).count()),
              static_cast<double>(nanoseconds{PLAY_OUT_POLL}.count()));
  EXPECT_NEAR(static_cast<double>((join.surely_heard_at(probe) - ToneClock::TimePoint{}).count()),
              static_cast<double>((probe + c.surely_heard_offset.value_or(c.heard_offset)).count()),
              static_cast<double>(nanoseconds{PLAY_OUT_POLL}.count()));
}

class Join : public ::testing::TestWithParam<JoinCase> {};

TEST_P(Join, follows_the_clock_to_within_a_poll) {
  expect_joins_of(GetParam());
}

class JoinAcrossBreaks : public ::testing::TestWithParam<JoinCase> {};

TEST_P(JoinAcrossBreaks, keeps_what_is_heard_in_its_place_where_the_mixer_shows_it_can_have) {
  expect_joins_of(GetParam());
}

// The clock as though nothing had held it up.
nanoseconds caught_up(nanoseconds t) {
  return stepped(t, UPDATE) - 1s;
}

// A clock that stands still from 2 s to 3 s of steady time while it is read
// (the server stalled), then goes on `after` it: caught up at once, as where
// PulseAudio drops what came late, or from where it stood.
std::function<nanoseconds(nanoseconds)> stalled(std::function<nanoseconds(nanoseconds)> after) {
  return [after = std::move(after)](nanoseconds t) {
    if (t < 2s) {
      return caught_up(t);
    }
    return t < 3s ? nanoseconds{1s} : after(t);
  };
}

// 30 ms until the break at 2 s, then `after`.
std::function<nanoseconds(nanoseconds)> reported(nanoseconds after) {
  return [after](nanoseconds t) { return t < 2s ? nanoseconds{30ms} : after; };
}

INSTANTIATE_TEST_SUITE_P(
    Clocks, Join,
    ::testing::Values(
        // Every reading lies up to an update behind; the join is the moment
        // the clock moves.
        JoinCase{"stepped_clock_fixed_latency", [](nanoseconds t) { return stepped(t, UPDATE) - 1s; },
                 [](nanoseconds) { return nanoseconds{30ms}; }, 3ms, 3s, 1s, 1s + 30ms, std::nullopt},
        // A latency reported in whole 10 ms periods does not move the lines
        // by a period.
        JoinCase{"latency_in_whole_periods", [](nanoseconds t) { return stepped(t, UPDATE) - 1s; },
                 [](nanoseconds t) { return 30ms + stepped(UPDATE - (t % UPDATE), 10ms); }, 3ms, 3s, 1s, 1s + 40ms,
                 std::nullopt},
        // The clock stands still for half a second, then runs on from where
        // it stood: the join starts again from the readings after it.
        JoinCase{"stand_still_after_settling",
                 [](nanoseconds t) {
                   return stepped(t < 2s ? t : t < 2500ms ? 2s : t - 500ms, UPDATE) - 1s;
                 },
                 [](nanoseconds) { return nanoseconds{0}; }, 3ms, 4s, 1500ms, 1500ms, std::nullopt},
        // A device clock 300 ppm slow: the join rises with it.
        JoinCase{"slow_device_clock", [](nanoseconds t) { return stepped(t - (t * 3 / 10000), UPDATE) - 1s; },
                 [](nanoseconds) { return nanoseconds{0}; }, 3ms, 10s, 1s + 3ms, 1s + 3ms, std::nullopt},
        // A server's stream settles to a longer latency before the first
        // tone is heard: the lines follow it.
        JoinCase{"latency_settles_before_the_first_tone_is_heard",
                 [](nanoseconds t) { return stepped(t, UPDATE) - 1s; },
                 [](nanoseconds t) { return t < 1060ms ? nanoseconds{30ms} : nanoseconds{46ms}; }, 3ms, 3s, 1s,
                 1s + 46ms, nanoseconds{100ms}},
        // A latency reported 80 ms longer while the tones play on without a
        // break does not move the lines.
        JoinCase{"latency_raised_while_tones_play", [](nanoseconds t) { return stepped(t, UPDATE) - 1s; },
                 [](nanoseconds t) { return t < 2600ms ? nanoseconds{1ms} : nanoseconds{81ms}; }, 3ms, 3s, 1s, 1s + 1ms,
                 nanoseconds{100ms}},
        // Reports that fall once the first tone has been heard for a while
        // (PulseAudio's, 0.5 % of the time, on a loaded machine) do not move
        // the lines; before that, they do.
        JoinCase{"latency_falls_while_tones_play", [](nanoseconds t) { return stepped(t, UPDATE) - 1s; },
                 [](nanoseconds t) { return t < 1400ms ? nanoseconds{30ms} : 30ms - ((t - 1400ms) / 200); }, 3ms, 3s,
                 1s, 1s + 30ms, nanoseconds{100ms}},
        JoinCase{"latency_falls_as_the_first_tone_is_heard", [](nanoseconds t) { return stepped(t, UPDATE) - 1s; },
                 [](nanoseconds t) { return t < 1200ms ? nanoseconds{40ms} : nanoseconds{30ms}; }, 3ms, 3s, 1s,
                 1s + 30ms, nanoseconds{100ms}},
        // Then the mixer stands still for 50 ms, less than the device holds,
        // and runs on from where it stood: its join starts again, and what
        // is heard keeps its place.
        JoinCase{"mixer_late_after_a_raised_latency",
                 [](nanoseconds t) {
                   return stepped(t < 2700ms ? t : t < 2750ms ? 2700ms : t - 50ms, UPDATE) - 1s;
                 },
                 [](nanoseconds t) { return t < 2600ms ? nanoseconds{1ms} : nanoseconds{81ms}; }, 3ms, 3s, 1s + 50ms,
                 1s + 1ms, nanoseconds{100ms}}),
    [](const auto& info) { return info.param.name; });

// Across a break, what is heard keeps its place where the mixer shows it
// can have, whatever the reports say; the end of the run waits for the
// later of the two.
INSTANTIATE_TEST_SUITE_P(
    Clocks, JoinAcrossBreaks,
    ::testing::Values(
        // PulseAudio stalled 1 s: its reports 200 ms long for seconds after.
        JoinCase{"reports_long_after_a_stall", stalled(caught_up), reported(230ms), 3ms, 5s, 1s, 1s + 30ms,
                 nanoseconds{100ms}, 1s + 230ms},
        // Stopped 12 s: 1.19.1's reports then fell 12 ms short of what was heard.
        JoinCase{"reports_short_after_a_stop", caught_up, reported(18ms), 3ms, 16s, 1s, 1s + 30ms, nanoseconds{100ms},
                 std::nullopt, std::pair{nanoseconds{2s}, nanoseconds{14s}}},
        // PulseAudio grows its buffer after a stall: the mixer runs 35 ms
        // further ahead of what is heard.
        JoinCase{"mixer_further_ahead_after_a_stall", stalled([](nanoseconds t) { return caught_up(t + 35ms); }),
                 reported(230ms), 3ms, 5s, 1s - 35ms, 1s + 30ms, nanoseconds{100ms}, 1s + 195ms},
        // PipeWire pauses a stream run dry and plays on from where it stood:
        // the place moved by the whole stall.
        JoinCase{"mixer_plays_on_from_where_it_stood", stalled([](nanoseconds t) { return caught_up(t - 1s); }),
                 reported(30ms), 3ms, 5s, 2s, 2s + 30ms, nanoseconds{100ms}},
        // A mixer seen a little behind the kept place, by less than its join
        // may lie behind it on a loaded machine: the place is kept.
        JoinCase{"mixer_a_little_behind_the_kept_place", stalled([](nanoseconds t) { return caught_up(t - 45ms); }),
                 reported(30ms), 3ms, 5s, 1s + 45ms, 1s + 30ms, nanoseconds{100ms}, 1s + 75ms},
        // Those reports come back within a second and a half, with a tone
        // heard again meanwhile: the run's end follows them back.
        JoinCase{"reports_come_back_after_a_stall", stalled(caught_up),
                 [](nanoseconds t) {
                   return t < 2s       ? nanoseconds{30ms}
                          : t < 3500ms ? nanoseconds{230ms}
                                       : std::max<nanoseconds>(30ms, 230ms - ((t - 3500ms) / 5));
                 },
                 3ms, 5s, 1s, 1s + 30ms, nanoseconds{100ms}, std::nullopt, std::nullopt,
                 std::pair{nanoseconds{3100ms}, nanoseconds{2200ms}}},
        // The first tone heard only 120 ms before the stall: the stream's
        // place may still move, and the reports are taken.
        JoinCase{"stream_only_just_heard", stalled(caught_up), reported(46ms), 3ms, 5s, 1s, 1s + 46ms,
                 nanoseconds{850ms}}),
    [](const auto& info) { return info.param.name; });

TEST(JoinSettling, waits_past_a_burst_and_a_clock_that_stands_still) {
  // The mixer fills its buffer at once, then stands still while a server
  // drains it, then runs: only the move after that is at the steady rate.
  ClockJoin join{ClockJoin::Clock::DEVICE, UPDATE};
  const auto read = [&](nanoseconds steady, nanoseconds device) {
    join.add({.steady = ToneClock::TimePoint{steady}, .device = device, .latency = nanoseconds::zero()});
  };
  read(0ms, 0ms);
  read(2ms, 2000ms);  // the burst
  EXPECT_FALSE(join.settled());
  read(1500ms, 2000ms);
  read(1502ms, 2020ms);  // stood still
  EXPECT_FALSE(join.settled());
  read(1522ms, 2040ms);
  EXPECT_TRUE(join.settled());
}

TEST(JoinSettling, a_first_reading_that_never_moves_stands_still_after_an_update) {
  ClockJoin join{ClockJoin::Clock::DEVICE, UPDATE};
  join.add({.steady = ToneClock::TimePoint{0ms}, .device = 5s, .latency = nanoseconds::zero()});
  join.add({.steady = ToneClock::TimePoint{UPDATE}, .device = 5s, .latency = nanoseconds::zero()});
  EXPECT_FALSE(join.stood_still_from_the_start());
  join.add({.steady = ToneClock::TimePoint{2 * UPDATE}, .device = 5s, .latency = nanoseconds::zero()});
  EXPECT_TRUE(join.stood_still_from_the_start());
}

// After a second of readings every 3 ms of a clock that settled on the
// steady clock (a 20 ms update, 30 ms of latency): the readings that follow,
// and the breaks they show.
struct BreakCase {
  std::string name;
  std::vector<ClockReading> after;
  int breaks;
  nanoseconds lost_from;  // where a break says the sound may be lost from
};

void PrintTo(const BreakCase& c, std::ostream* out) {
  *out << c.name;
}

constexpr nanoseconds LATENCY = 30ms;

ClockReading at(nanoseconds steady, nanoseconds device, int continues = 0) {
  return {.steady = ToneClock::TimePoint{steady}, .device = device, .latency = LATENCY, .continues = continues};
}

// The device standing at `device` from `from` to `until`, read every 3 ms.
std::vector<ClockReading> standing(nanoseconds device, nanoseconds from, nanoseconds until) {
  std::vector<ClockReading> readings;
  for (nanoseconds t = from; t <= until; t += 3ms) {
    readings.push_back(at(t, device));
  }
  return readings;
}

class Breaks : public ::testing::TestWithParam<BreakCase> {};

TEST_P(Breaks, are_seen_where_the_sound_cannot_have_flowed_on) {
  const BreakCase& c = GetParam();
  ClockJoin join{ClockJoin::Clock::DEVICE, UPDATE};
  for (nanoseconds t = 0ms; t < 1s; t += 3ms) {
    join.add(at(t, stepped(t, UPDATE)));
  }
  ASSERT_TRUE(join.settled());
  for (const ClockReading& reading : c.after) {
    join.add(reading);
  }
  EXPECT_EQ(join.breaks(), c.breaks);
  if (c.breaks > 0) {
    EXPECT_EQ(join.lost_from(), c.lost_from);
    EXPECT_NE(join.state(), ClockJoin::State::SETTLED);
  }
}

INSTANTIATE_TEST_SUITE_P(Clocks, Breaks,
                         ::testing::Values(
                             // Stopped and let go on: only what the mixer had mixed by the reading
                             // before is known to have been heard, whether it is read before it
                             // catches up (it mixed on a little before the stop), after, or part way
                             // (1.19.1 after a 12 s stop, 117 ms short: taken as not caught up, the
                             // two tones of its burst, which PulseAudio dropped, were not placed again).
                             BreakCase{"program_stopped_its_mixer_not_caught_up", {at(2s, 1000ms, 1)}, 1, 980ms},
                             BreakCase{"program_stopped_its_mixer_caught_up", {at(2s, 1980ms, 1)}, 1, 980ms},
                             BreakCase{"program_stopped_its_mixer_caught_up_part_way", {at(2s, 1850ms, 1)}, 1, 980ms},
                             // The clock stands still while the program reads it: once longer
                             // than the latency and an update, what the server held may be lost.
                             BreakCase{"sound_system_stalled", standing(1000ms, 1000ms, 1300ms), 1, 1000ms - LATENCY},
                             BreakCase{"stand_still_shorter_than_it_holds", standing(1000ms, 1000ms, 1030ms), 0, 0ms},
                             // Forty updates mixed in 2 ms: the sound mixed in between may be dropped.
                             BreakCase{"burst_after_settling", {at(1001ms, 1780ms)}, 1, 980ms - LATENCY},
                             BreakCase{"step_back", {at(1001ms, 500ms)}, 1, 980ms - LATENCY},
                             BreakCase{"runs_on", standing(1000ms, 1000ms, 1000ms), 0, 0ms}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace hanoi
