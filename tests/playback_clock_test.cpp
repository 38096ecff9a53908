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
};

nanoseconds stepped(nanoseconds t, nanoseconds step) {
  return t / step * step;
}

void PrintTo(const JoinCase& c, std::ostream* out) {
  *out << c.name;
}

class Join : public ::testing::TestWithParam<JoinCase> {};

TEST_P(Join, follows_the_clock_to_within_a_poll) {
  const JoinCase& c = GetParam();
  ClockJoin join{ClockJoin::Clock::DEVICE, UPDATE};
  if (c.first_onset.has_value()) {
    join.hold_heard_from(*c.first_onset);
  }
  for (nanoseconds t = 1s; t <= c.until; t += c.every) {
    join.add({.steady = ToneClock::TimePoint{t}, .device = c.device(t), .latency = c.latency(t)});
  }
  ASSERT_TRUE(join.settled());
  const nanoseconds probe = 10s;
  EXPECT_NEAR(static_cast<double>((join.mixed_at(probe) - ToneClock::TimePoint{}).count()),
              static_cast<double>((probe + c.mixed_offset).count()),
              static_cast<double>(nanoseconds{PLAY_OUT_POLL}.count()));
  EXPECT_NEAR(static_cast<double>((join.heard_at(probe) - ToneClock::TimePoint{}).count()),
              static_cast<double>((probe + c.heard_offset).count()),
              static_cast<double>(nanoseconds{PLAY_OUT_POLL}.count()));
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
                 nanoseconds{100ms}}),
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

}  // namespace
}  // namespace hanoi
