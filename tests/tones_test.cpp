#include "tones.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "audio_fixture.hpp"
#include "console.hpp"
#include "fake_openal_control.hpp"
#include "program_run.hpp"

namespace hanoi {
namespace {

using testing::call_names;
using testing::calls_that_matter;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::FakeOpenAl;
using testing::run_program;

using namespace std::chrono_literals;

// Virtual time, which the fake's device clock follows a second ahead: each
// deadline is recorded, in ms after the clock was made, and reached at once,
// or late where a test asks for a late wake-up.
class RecordingClock final : public ToneClock {
 public:
  static constexpr std::chrono::nanoseconds DEVICE_CLOCK_AHEAD = 1s;

  explicit RecordingClock(const FakeOpenAl& fake) : fake_(fake) { fake_.set_device_clock(DEVICE_CLOCK_AHEAD); }

  TimePoint now() override { return current_; }
  [[nodiscard]] std::int64_t now_ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(current_ - TimePoint{}).count();
  }
  void sleep_until(TimePoint deadline) override {
    deadlines_ms.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TimePoint{}).count());
    current_ = std::max(current_, deadline);
    if (const auto late = late_wake_ups.find(deadlines_ms.size()); late != late_wake_ups.end()) {
      current_ += late->second;
    }
    fake_.set_device_clock(current_ - TimePoint{} + DEVICE_CLOCK_AHEAD);
  }

  std::vector<std::int64_t> deadlines_ms;
  // Sleep number (from 1) to how much later than its deadline it ends.
  std::map<std::size_t, std::chrono::nanoseconds> late_wake_ups;

 private:
  const FakeOpenAl& fake_;
  TimePoint current_{};
};

class Tones : public ::testing::Test {
 protected:
  void SetUp() override { output = testing::open_fake_output(fake, ""); }

  // A player made under `script`, with the fake's log started afresh after
  // its probe.
  TonePlayer& player_for(const std::string& script = "") {
    fake.configure(script);
    player.emplace(*output, clock);
    fake.configure(script);
    return *player;
  }

  [[nodiscard]] std::vector<std::int16_t> uploaded_samples() const {
    const auto bytes = fake.last_buffer_data();
    std::vector<std::int16_t> samples(bytes.size() / 2);
    if (!samples.empty()) {
      std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    }
    return samples;
  }

  FakeOpenAl fake;
  RecordingClock clock{fake};
  std::shared_ptr<const AudioOutput> output;
  std::optional<TonePlayer> player;
};

// The three-disc run's tones: (frequency, length).
const std::vector<std::pair<float, std::uint32_t>> WORKED_EXAMPLE_TONES{
    {329.63F, 75}, {311.13F, 106}, {261.63F, 75}, {329.63F, 129}, {293.66F, 75}, {493.88F, 106}, {329.63F, 75}};

TEST(ToneSample, follows_the_single_precision_order) {
  EXPECT_EQ(tone_sample(0, 329.63F), 0);
  EXPECT_EQ(tone_sample(0, 493.88F), 0);
  EXPECT_EQ(tone_samples(329.63F, 5), (std::vector<std::int16_t>{0, 1538, 3073, 4601, 6119}));
  EXPECT_EQ(std::bit_cast<std::uint32_t>(TWO_PI), 0x40C90FDBU);
}

TEST(ToneSample, never_reaches_minus_32768) {
  for (std::uint32_t k = 0; k < 44100; ++k) {
    ASSERT_GE(tone_sample(k, 392.0F), -32767);
  }
}

TEST_F(Tones, one_tone_makes_each_group_of_al_calls_after_making_the_context_current) {
  TonePlayer& tones = player_for();
  ASSERT_TRUE(tones.play_tone(329.63F, 75).has_value());
  ASSERT_TRUE(tones.finish().has_value());
  EXPECT_THAT(fake.calls(),
              ElementsAre("alcSetThreadContext(context1)", "alGenSources(1) = 1", "alGetError() = 0",
                          "alcSetThreadContext(context1)", "alGenBuffers(1) = 1", "alGetError() = 0",
                          "alcSetThreadContext(context1)", "alBufferData(1, AL_FORMAT_MONO16, 6614 bytes, 44100 Hz)",
                          "alGetError() = 0", "alcSetThreadContext(context1)", "alSourcei(1, AL_BUFFER, 1)",
                          "alcSetThreadContext(context1)", "alSourcePlay(1)", "alGetError() = 0",
                          "alcSetThreadContext(context1)", "alGetSourcei(1, AL_SOURCE_STATE) = AL_STOPPED",
                          "alcSetThreadContext(context1)", "alDeleteSources(1, 1)", "alcSetThreadContext(context1)",
                          "alDeleteBuffers(1, 1)"));
  EXPECT_THAT(clock.deadlines_ms, ElementsAre(100));
}

TEST_F(Tones, lengths_give_their_sample_counts_and_waits) {
  struct Case {
    std::uint32_t length_ms;
    std::size_t samples;
    std::int64_t pause_ms;
  };
  for (const Case& c : {Case{75, 3307, 25}, Case{106, 4674, 35}, Case{212, 9349, 70}, Case{1000, 44100, 333},
                        Case{0, 0, 0}, Case{1, 44, 0}, Case{97391, 4294943, 32463}}) {
    clock.deadlines_ms.clear();
    const std::int64_t started_ms = clock.now_ms();
    ASSERT_TRUE(player_for().play_tone(261.63F, c.length_ms).has_value());
    EXPECT_EQ(uploaded_samples().size(), c.samples) << c.length_ms << " ms";
    EXPECT_THAT(clock.deadlines_ms, ElementsAre(started_ms + c.length_ms + c.pause_ms)) << c.length_ms << " ms";
    EXPECT_THAT(fake.calls(), ::testing::Contains("alBufferData(1, AL_FORMAT_MONO16, " + std::to_string(2 * c.samples) +
                                                  " bytes, 44100 Hz)"));
  }
}

// The same steps written another way: each single-precision operation as the
// exact double-precision result rounded once to float, which is the same
// value for a product or a quotient of two floats.
std::int16_t independent_sample(std::uint32_t k, float frequency_hz) {
  const auto x1 = static_cast<float>(static_cast<double>(TWO_PI) * static_cast<double>(static_cast<float>(k)));
  const auto x2 = static_cast<float>(static_cast<double>(x1) * static_cast<double>(frequency_hz));
  const auto x3 = static_cast<float>(static_cast<double>(x2) / 44100.0);
  const auto y = static_cast<float>(static_cast<double>(sinf(x3)) * 32767.0);
  return static_cast<std::int16_t>(std::trunc(static_cast<double>(y)));
}

TEST_F(Tones, every_uploaded_sample_of_the_worked_example_follows_the_exact_order) {
  for (const auto& [frequency, length_ms] : WORKED_EXAMPLE_TONES) {
    ASSERT_TRUE(player_for().play_tone(frequency, length_ms).has_value());
    const auto samples = uploaded_samples();
    ASSERT_EQ(samples.size(), length_ms * 441 / 10);
    for (std::uint32_t k = 0; k < samples.size(); ++k) {
      ASSERT_EQ(samples[k], independent_sample(k, frequency)) << frequency << " Hz, sample " << k;
    }
  }
}

TEST_F(Tones, the_worked_examples_tones_agree_with_a_double_precision_sine_within_one_unit) {
  // Single-precision rounding of the phase grows with the sample index; over
  // these lengths it stays within one unit of the same sine taken in double.
  for (const auto& [frequency, length_ms] : WORKED_EXAMPLE_TONES) {
    ASSERT_TRUE(player_for().play_tone(frequency, length_ms).has_value());
    const auto samples = uploaded_samples();
    ASSERT_EQ(samples.size(), length_ms * 441 / 10);
    for (std::size_t k = 0; k < samples.size(); ++k) {
      const double phase =
          static_cast<double>(TWO_PI) * static_cast<double>(k) * static_cast<double>(frequency) / 44100.0;
      ASSERT_NEAR(samples[k], std::trunc(std::sin(phase) * 32767.0), 1.0) << frequency << " Hz, sample " << k;
    }
  }
}

TEST_F(Tones, a_failed_source_creation_is_returned_and_nothing_else_is_called) {
  for (const auto& [code, kind] :
       {std::pair{0xA004, AudioErrorKind::INVALID_OPERATION}, std::pair{0xA005, AudioErrorKind::OUT_OF_MEMORY},
        std::pair{0xA001, AudioErrorKind::INVALID_NAME}}) {
    const auto played = player_for("raise=alGenSources:" + std::to_string(code)).play_tone(329.63F, 75);
    ASSERT_FALSE(played.has_value());
    EXPECT_EQ(played.error(), AudioError{kind});
    EXPECT_THAT(calls_that_matter(fake.calls()),
                ElementsAre("alGenSources(1) = 1", "alGetError() = " + std::to_string(code)));
  }
  EXPECT_TRUE(clock.deadlines_ms.empty());
}

// A tone that was not heard after its source existed: returned, with its
// source and buffer left to the process's end.
struct UnheardCase {
  std::string name;
  std::string script;
  AudioError error;
  std::vector<std::string> calls_after_play;  // what follows alSourcePlay(1)
  std::vector<std::int64_t> deadlines_ms;
};

void PrintTo(const UnheardCase& c, std::ostream* out) {
  *out << c.name;
}

class UnheardTones : public Tones, public ::testing::WithParamInterface<UnheardCase> {};

TEST_P(UnheardTones, are_returned_without_deleting_the_source_or_the_buffer) {
  output.reset();
  output = testing::open_fake_output(fake, GetParam().script);
  const auto played = player_for(GetParam().script).play_tone(329.63F, 75);
  ASSERT_FALSE(played.has_value());
  EXPECT_EQ(played.error(), GetParam().error);
  const auto calls = calls_that_matter(fake.calls());
  const auto play = std::ranges::find(calls, "alSourcePlay(1)");
  ASSERT_NE(play, calls.end()) << ::testing::PrintToString(calls);
  EXPECT_EQ(std::vector(play + 1, calls.end()), GetParam().calls_after_play);
  EXPECT_EQ(clock.deadlines_ms, GetParam().deadlines_ms);
}

INSTANTIATE_TEST_SUITE_P(Cases, UnheardTones,
                         ::testing::Values(UnheardCase{"start_fails",
                                                       "raise=alSourcePlay:0xA004",
                                                       AudioError{AudioErrorKind::INVALID_OPERATION},
                                                       {"alGetError() = 40964"},
                                                       {}},
                                           UnheardCase{"attach_fails",
                                                       "raise=alSourcei:0xA001",
                                                       AudioError{AudioErrorKind::INVALID_NAME},
                                                       {"alGetError() = 40961"},
                                                       {}},
                                           UnheardCase{
                                               "device_lost",
                                               "device_extensions=ALC_EXT_disconnect;disconnect_after=1",
                                               AudioError{AudioErrorKind::INVALID_DEVICE},
                                               {"alGetError() = 0", "alcGetIntegerv(device1, ALC_CONNECTED, 1)"},
                                               {100}}),
                         [](const auto& info) { return info.param.name; });

TEST_F(Tones, a_connected_device_is_asked_after_the_pause_and_before_the_releases) {
  output.reset();
  output = testing::open_fake_output(fake, "device_extensions=ALC_EXT_disconnect;disconnect_after=2");
  TonePlayer& tones = player_for("device_extensions=ALC_EXT_disconnect;disconnect_after=2");
  ASSERT_TRUE(tones.play_tone(329.63F, 75).has_value());
  ASSERT_TRUE(tones.finish().has_value());
  const auto calls = calls_that_matter(fake.calls());
  ASSERT_GE(calls.size(), 4U);
  EXPECT_THAT(std::vector(calls.end() - 4, calls.end()),
              ElementsAre("alcGetIntegerv(device1, ALC_CONNECTED, 1)", "alGetSourcei(1, AL_SOURCE_STATE) = AL_STOPPED",
                          "alDeleteSources(1, 1)", "alDeleteBuffers(1, 1)"));
}

TEST_F(Tones, a_device_without_the_disconnect_extension_is_never_asked) {
  ASSERT_TRUE(player_for().play_tone(329.63F, 75).has_value());
  EXPECT_THAT(call_names(fake.calls()), ::testing::Not(::testing::Contains("alcGetIntegerv")));
}

struct FatalCase {
  std::string name;
  std::string script;
  std::uint32_t length_ms;
  std::vector<std::string> calls_after_gen_sources;
};

void PrintTo(const FatalCase& c, std::ostream* out) {
  *out << c.name;
}

class ToneFatalStops : public Tones, public ::testing::WithParamInterface<FatalCase> {};

TEST_P(ToneFatalStops, release_what_exists_in_order) {
  TonePlayer& tones = player_for(GetParam().script);
  EXPECT_THROW(std::ignore = tones.play_tone(329.63F, GetParam().length_ms), FatalStop);
  const auto names = call_names(calls_that_matter(fake.calls()));
  ASSERT_GE(names.size(), 2U);
  EXPECT_EQ(std::vector(names.begin() + 2, names.end()), GetParam().calls_after_gen_sources);
  EXPECT_TRUE(clock.deadlines_ms.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, ToneFatalStops,
                         ::testing::Values(FatalCase{"longer_than_the_longest", "", 97392, {"alDeleteSources"}},
                                           FatalCase{"buffer_creation",
                                                     "raise=alGenBuffers:0xA005",
                                                     75,
                                                     {"alGenBuffers", "alGetError", "alDeleteSources"}},
                                           FatalCase{"buffer_upload",
                                                     "raise=alBufferData:0xA003",
                                                     75,
                                                     {"alGenBuffers", "alGetError", "alBufferData", "alGetError",
                                                      "alDeleteBuffers", "alDeleteSources"}}),
                         [](const auto& info) { return info.param.name; });

TEST_F(Tones, more_than_2147483647_bytes_are_refused_before_the_upload) {
  // Nothing lies behind the samples: a refused upload never reads them, and
  // the fake copies nothing from NULL.
  fake.configure("");
  const auto refused = upload_mono16(SoundBuffer{output, 8}, nullptr, std::size_t{1} << 30U, SAMPLE_RATE_HZ);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), AudioError{AudioErrorKind::INVALID_VALUE});
  EXPECT_THAT(calls_that_matter(fake.calls()), ElementsAre("alDeleteBuffers(1, 8)"));
}

TEST_F(Tones, the_largest_accepted_upload_passes_its_size_in_bytes) {
  fake.configure("");
  const auto accepted = upload_mono16(SoundBuffer{output, 7}, nullptr, (std::size_t{1} << 30U) - 1, SAMPLE_RATE_HZ);
  ASSERT_TRUE(accepted.has_value());
  EXPECT_THAT(calls_that_matter(fake.calls()),
              ElementsAre("alBufferData(7, AL_FORMAT_MONO16, 2147483646 bytes, 44100 Hz)", "alGetError() = 0"));
}

TEST_F(Tones, a_buffer_of_another_device_is_refused_without_an_al_call) {
  auto other = testing::open_fake_output(fake, "");
  auto source = testing::value_or_throw(create_source(*output), "creating a source");
  auto buffer = testing::value_or_throw(create_mono16_buffer(*other, {1, 2, 3}, SAMPLE_RATE_HZ), "creating a buffer");
  fake.configure("");
  const auto attached = attach_buffer(source, std::make_shared<SoundBuffer>(std::move(buffer)));
  ASSERT_FALSE(attached.has_value());
  EXPECT_EQ(attached.error(), AudioError{AudioErrorKind::WRONG_DEVICE});
  // The refused buffer was released right there.
  EXPECT_THAT(calls_that_matter(fake.calls()), ElementsAre("alDeleteBuffers(1, 1)"));
}

TEST_F(Tones, attaching_replaces_the_buffer_a_source_held) {
  auto source = testing::value_or_throw(create_source(*output), "creating a source");
  auto first = testing::value_or_throw(create_mono16_buffer(*output, {1}, SAMPLE_RATE_HZ), "creating a buffer");
  auto second = testing::value_or_throw(create_mono16_buffer(*output, {2}, SAMPLE_RATE_HZ), "creating a buffer");
  ASSERT_TRUE(attach_buffer(source, std::make_shared<SoundBuffer>(std::move(first))).has_value());
  fake.configure("");
  ASSERT_TRUE(attach_buffer(source, std::make_shared<SoundBuffer>(std::move(second))).has_value());
  EXPECT_THAT(calls_that_matter(fake.calls()), ElementsAre("alSourcei(1, AL_BUFFER, 2)", "alDeleteBuffers(1, 1)"));
}

// ---- The timeline. ----

const std::string SCHEDULED = "device_extensions=ALC_SOFT_device_clock;al_extensions=AL_SOFT_source_start_delay";

// The nanoseconds of each "alSourcePlayAtTimeSOFT(N, T ns)" in order, and
// "now" for a tone started with alSourcePlay.
std::vector<std::string> starts(const std::vector<std::string>& calls) {
  std::vector<std::string> found;
  for (const std::string& call : calls) {
    if (call.starts_with("alSourcePlayAtTimeSOFT(")) {
      const auto comma = call.find(", ");
      found.push_back(call.substr(comma + 2, call.find(" ns)") - comma - 2));
    } else if (call.starts_with("alSourcePlay(")) {
      found.emplace_back("now");
    }
  }
  return found;
}

std::string ns(std::chrono::nanoseconds t) {
  return std::to_string(t.count());
}

// The worked example's slots, each its length and a third of it.
std::vector<std::chrono::milliseconds> worked_example_slots() {
  std::vector<std::chrono::milliseconds> slots;
  slots.reserve(WORKED_EXAMPLE_TONES.size());
  for (const auto& [frequency, length_ms] : WORKED_EXAMPLE_TONES) {
    slots.emplace_back(length_ms + (length_ms / 3));
  }
  return slots;
}

class Timeline : public Tones {
 protected:
  static void play_worked_example(TonePlayer& tones) {
    for (const auto& [frequency, length_ms] : WORKED_EXAMPLE_TONES) {
      ASSERT_TRUE(tones.play_tone(frequency, length_ms).has_value());
    }
    ASSERT_TRUE(tones.finish().has_value());
  }
};

TEST_F(Timeline, scheduled_starts_are_exactly_the_timeline_a_lead_ahead_of_the_device_clock) {
  // A wake-up late by less than the lead moves nothing.
  clock.late_wake_ups = {{2, 40ms}, {5, 90ms}};
  TonePlayer& tones = player_for(SCHEDULED);
  play_worked_example(tones);
  std::vector<std::string> expected;
  std::chrono::nanoseconds slot = RecordingClock::DEVICE_CLOCK_AHEAD + SCHEDULING_LEAD;
  for (const auto length : worked_example_slots()) {
    expected.push_back(ns(slot));
    slot += length;
  }
  EXPECT_EQ(starts(fake.calls()), expected);
  // The program goes on to each next move a lead ahead of its slot.
  EXPECT_THAT(call_names(fake.calls()), ::testing::Not(::testing::Contains("alSourcePlay")));
}

TEST_F(Timeline, a_wake_up_later_than_a_slot_starts_that_tone_at_once_and_the_timeline_follows_from_it) {
  // The sleep before move 4 ends 150 ms late: 50 ms past that tone's slot.
  clock.late_wake_ups = {{3, SCHEDULING_LEAD + 50ms}};
  TonePlayer& tones = player_for(SCHEDULED);
  play_worked_example(tones);
  const auto slots = worked_example_slots();
  const std::chrono::nanoseconds first = RecordingClock::DEVICE_CLOCK_AHEAD + SCHEDULING_LEAD;
  const std::chrono::nanoseconds late_start = first + slots[0] + slots[1] + slots[2] + 50ms;
  EXPECT_EQ(starts(fake.calls()),
            (std::vector<std::string>{ns(first), ns(first + slots[0]), ns(first + slots[0] + slots[1]), "now",
                                      ns(late_start + slots[3]), ns(late_start + slots[3] + slots[4]),
                                      ns(late_start + slots[3] + slots[4] + slots[5])}));
}

TEST_F(Timeline, without_scheduled_starts_each_start_waits_for_its_slot_on_the_steady_clock) {
  // Move 3 comes 1 ms late, within the tolerance: the timeline holds. Move 5
  // comes 30 ms late: it starts at once, and the timeline follows from it.
  clock.late_wake_ups = {{2, 1ms}, {4, 30ms}};
  TonePlayer& tones = player_for();
  play_worked_example(tones);
  // Each tone's sleep to its slot's end, as the fake saw no scheduled start.
  EXPECT_THAT(clock.deadlines_ms, ElementsAre(100, 241, 341, 513, 513 + 30 + 100, 643 + 141, 784 + 100));
  EXPECT_THAT(starts(fake.calls()), ::testing::Each("now"));
}

TEST_F(Timeline, a_tone_is_deleted_only_once_it_reports_stopped_and_at_most_two_exist) {
  for (const std::string& script : {SCHEDULED + ";playing_queries=3", std::string{"playing_queries=3"}}) {
    TonePlayer& tones = player_for(script);
    play_worked_example(tones);
    const auto calls = calls_that_matter(fake.calls());
    EXPECT_THAT(calls, ::testing::Not(::testing::Contains(::testing::StartsWith("FAULT")))) << script;
    int alive = 0;
    int most_alive = 0;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      if (calls[i].starts_with("alGenSources")) {
        most_alive = std::max(most_alive, ++alive);
      } else if (calls[i].starts_with("alDeleteSources")) {
        --alive;
        // Three answers of AL_PLAYING, then AL_STOPPED, right before it.
        ASSERT_GE(i, 4U);
        EXPECT_THAT(calls[i - 1], ::testing::EndsWith("AL_SOURCE_STATE) = AL_STOPPED")) << script;
      }
    }
    EXPECT_EQ(alive, 0) << script;
    EXPECT_EQ(most_alive, 2) << script;
  }
}

TEST(TimelineInARun, a_source_that_never_stops_ends_the_run_with_101_at_the_answer_limit) {
  for (const std::string& script : {SCHEDULED + ";playing_queries=forever", std::string{"playing_queries=forever"}}) {
    const auto started = std::chrono::steady_clock::now();
    const auto run = run_program({.args = {"2"}, .fake_openal_script = script});
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(run.status, FATAL_STATUS) << script;
    EXPECT_THAT(run.errors, ElementsAre("hanoi-tones: playing a tone: the sound system did not answer within 10 s"))
        << script;
    // The first tone never plays out, which is waited for once the second
    // has started: the second move is the last.
    EXPECT_EQ(run.out,
              "Found device: Fake Device\nMoving disc size 1/1 from 1 to 2\nMoving disc size 2/2 from 1 to 3\n")
        << script;
    EXPECT_GE(took, 10s) << script;
  }
}

// ---- A tone that is not heard ends the run, as the program runs it. ----

struct PlaybackFailureRow {
  std::string name;
  std::string discs;
  std::string script;
  std::string out_after_devices;  // the move lines and the failure line
  std::size_t tones_released;     // tones deleted before the failure: each goes once the next has started
  std::string last_call;          // the failure is reported right after it
};

void PrintTo(const PlaybackFailureRow& row, std::ostream* out) {
  *out << row.name;
}

class PlaybackFailures : public ::testing::TestWithParam<PlaybackFailureRow> {};

TEST_P(PlaybackFailures, end_the_run_with_status_2_and_the_failure_line_releasing_nothing) {
  const PlaybackFailureRow& row = GetParam();
  const auto run = run_program({.args = {row.discs}, .fake_openal_script = row.script});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "Found device: Fake Device\n" + row.out_after_devices);
  EXPECT_THAT(run.errors, ElementsAre());
  ASSERT_FALSE(run.al_calls.empty());
  EXPECT_EQ(run.al_calls.back(), row.last_call);
  const auto names = call_names(run.al_calls);
  EXPECT_EQ(std::count(names.begin(), names.end(), "alDeleteSources"), row.tones_released);
  EXPECT_EQ(std::count(names.begin(), names.end(), "alDeleteBuffers"), row.tones_released);
  EXPECT_THAT(names, ::testing::Not(::testing::Contains("alcDestroyContext")));
}

const std::string INVALID_OPERATION_LINE = "Failed to play sound: AUDIO ERROR: AL Invalid Operation\n";

INSTANTIATE_TEST_SUITE_P(
    Table, PlaybackFailures,
    ::testing::Values(
        PlaybackFailureRow{
            "source_creation_fails_on_tone_2", "2", "raise=alGenSources#2:0xA004",
            "Moving disc size 1/1 from 1 to 2\nMoving disc size 2/2 from 1 to 3\n" + INVALID_OPERATION_LINE, 0,
            "alGetError() = 40964"},
        PlaybackFailureRow{"start_fails_on_the_only_tone", "1", "raise=alSourcePlay#1:0xA004",
                           "Moving disc size 1/1 from 1 to 3\n" + INVALID_OPERATION_LINE, 0, "alGetError() = 40964"},
        PlaybackFailureRow{
            "start_fails_on_tone_2_of_3", "2", "raise=alSourcePlay#2:0xA004",
            "Moving disc size 1/1 from 1 to 2\nMoving disc size 2/2 from 1 to 3\n" + INVALID_OPERATION_LINE, 0,
            "alGetError() = 40964"},
        PlaybackFailureRow{"attach_fails", "1", "raise=alSourcei:0xA001",
                           "Moving disc size 1/1 from 1 to 3\nFailed to play sound: AUDIO ERROR: AL Invalid Name\n", 0,
                           "alGetError() = 40961"},
        PlaybackFailureRow{"device_lost_during_tone_2", "3", "device_extensions=ALC_EXT_disconnect;disconnect_after=2",
                           "Moving disc size 1/1 from 1 to 3\nMoving disc size 2/2 from 1 to 2\n"
                           "Failed to play sound: AUDIO ERROR: ALC Invalid Device\n",
                           1, "alcGetIntegerv(device1, ALC_CONNECTED, 1)"}),
    [](const auto& info) { return info.param.name; });

TEST(PlaybackFailure, a_closed_stdout_still_ends_with_status_2) {
  const auto run = run_program({.args = {"1"},
                                .fake_openal_script = "raise=alGenSources:0xA002",
                                .stdout_kind = testing::Launch::Stdout::CLOSED});
  EXPECT_EQ(run.status, 2);
  EXPECT_THAT(run.errors, ElementsAre());
}

TEST(PlaybackFailure, a_device_that_stays_connected_plays_the_whole_run) {
  const auto run = run_program({.args = {"2"}, .fake_openal_script = "device_extensions=ALC_EXT_disconnect"});
  EXPECT_EQ(run.status, 0);
  const auto calls = run.al_calls;
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "alcGetIntegerv(device1, ALC_CONNECTED, 1)"), 3);
}

TEST(PlaybackFatalStop, a_failed_upload_stops_with_101_after_releasing_source_and_output) {
  const auto run = run_program({.args = {"1"}, .fake_openal_script = "raise=alBufferData:0xA005"});
  EXPECT_EQ(run.status, FATAL_STATUS);
  ASSERT_EQ(run.errors.size(), 1U);
  EXPECT_THAT(run.errors[0], ::testing::HasSubstr("OUT_OF_MEMORY"));
  EXPECT_THAT(calls_that_matter(run.calls_after_diagnostic()),
              ElementsAre("alDeleteSources(1, 1)", "alcSetThreadContext(NULL)", "alcDestroyContext(context1)",
                          "alcCloseDevice(device1)", "unloaded"));
}

// ---- The end of a run. ----

class PlaybackEnd : public Tones {};

TEST_F(PlaybackEnd, waits_for_the_latency_the_device_reports_within_a_cap) {
  struct Case {
    std::string script;
    std::int64_t wait_ms;
  };
  for (const Case& c :
       {Case{"device_extensions=ALC_SOFT_device_clock;latency_ns=62777732", 112},
        Case{"device_extensions=ALC_SOFT_device_clock;latency_ns=0", 50},
        Case{"device_extensions=ALC_SOFT_device_clock;latency_ns=5000000000", 1000},
        Case{"device_extensions=ALC_SOFT_device_clock;latency_ns=-1", 200},
        Case{"device_extensions=ALC_SOFT_device_clock;null=alcGetProcAddress", 200}, Case{"device_extensions=", 200}}) {
    fake.configure(c.script);
    clock.deadlines_ms.clear();
    const std::int64_t started_ms = clock.now_ms();
    wait_for_playback_end(*output, clock);
    EXPECT_THAT(clock.deadlines_ms, ElementsAre(started_ms + c.wait_ms)) << c.script;
    EXPECT_THAT(call_names(fake.calls()), ::testing::Not(::testing::Contains("alGetError"))) << c.script;
  }
}

const std::vector<std::string> TEARDOWN{"alcSetThreadContext(NULL)", "alcDestroyContext(context1)",
                                        "alcCloseDevice(device1)", "unloaded"};

std::vector<std::string> then_teardown(std::vector<std::string> calls) {
  calls.insert(calls.end(), TEARDOWN.begin(), TEARDOWN.end());
  return calls;
}

TEST(PlaybackEndInARun, comes_after_the_last_tone_and_before_the_teardown) {
  const auto run =
      run_program({.args = {"1"}, .fake_openal_script = "device_extensions=ALC_SOFT_device_clock;latency_ns=1000000"});
  EXPECT_EQ(run.status, 0);
  const auto calls = calls_that_matter(run.al_calls);
  ASSERT_GE(calls.size(), 8U);
  EXPECT_THAT(std::vector(calls.end() - 8, calls.end()),
              ElementsAreArray(
                  then_teardown({"alDeleteBuffers(1, 1)", "alcIsExtensionPresent(device1, ALC_SOFT_device_clock) = 1",
                                 "alcGetProcAddress(device1, alcGetInteger64vSOFT)",
                                 "alcGetInteger64vSOFT(device1, ALC_DEVICE_LATENCY_SOFT, 1)"})));
}

TEST(PlaybackEndInARun, without_the_extension_only_the_probe_precedes_the_teardown) {
  const auto run = run_program({.args = {"1"}});
  EXPECT_EQ(run.status, 0);
  const auto calls = calls_that_matter(run.al_calls);
  ASSERT_GE(calls.size(), 6U);
  EXPECT_THAT(std::vector(calls.end() - 6, calls.end()),
              ElementsAreArray(then_teardown(
                  {"alDeleteBuffers(1, 1)", "alcIsExtensionPresent(device1, ALC_SOFT_device_clock) = 0"})));
}

TEST(PlaybackEndInARun, zero_discs_play_nothing_and_do_not_wait_for_it) {
  const auto run = run_program(
      {.args = {"0"}, .fake_openal_script = "device_extensions=ALC_SOFT_device_clock;latency_ns=900000000"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "Found device: Fake Device\n");
  const auto calls = calls_that_matter(run.al_calls);
  ASSERT_GE(calls.size(), 5U);
  EXPECT_THAT(std::vector(calls.end() - 5, calls.end()), ElementsAreArray(then_teardown({"alGetError() = 0"})));
}

}  // namespace
}  // namespace hanoi
