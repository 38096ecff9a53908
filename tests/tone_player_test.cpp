#include "tone_player.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <map>

#include "audio_fixture.hpp"
#include "console.hpp"
#include "fake_openal_control.hpp"
#include "platform/watchdog.hpp"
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
// or late where a test asks for a late wake-up from it.
class RecordingClock final : public ToneClock {
 public:
  static constexpr std::chrono::nanoseconds DEVICE_CLOCK_AHEAD = 1s;

  explicit RecordingClock(const FakeOpenAl& fake) : fake_(fake) { fake_.set_device_clock(DEVICE_CLOCK_AHEAD); }

  // The device's mixer has mixed nothing, and its clock reads 0, until this
  // time on the virtual clock.
  void start_mixer_at(std::chrono::nanoseconds time) {
    mixer_starts_at_ = time;
    set_device_clock();
  }

  // The device clock stands still from `from` to `until` on the virtual
  // clock, and runs on from where it stood after that.
  void stand_still(std::chrono::nanoseconds from, std::chrono::nanoseconds until) {
    lost_before_ += still_until_ - still_from_;  // a stand-still before has passed
    still_from_ = from;
    still_until_ = until;
  }

  // Until `until` on the virtual clock, the mixer mixes an update of
  // `update` only every `every`, as one woken late does; the clock runs on
  // from where it stood after that.
  void mix_late(std::chrono::nanoseconds update, std::chrono::nanoseconds every, std::chrono::nanoseconds until) {
    lost_before_ += lost_mixing_late();  // a slow stretch before has passed
    late_from_ = since_start();
    late_update_ = update;
    late_every_ = every;
    late_until_ = until;
    set_device_clock();
  }

  // The program is stopped from `from` for `length` of the virtual clock,
  // and the mixer with it: the first sleep that ends after `from` ends only
  // then, and the device clock stands still meanwhile.
  void stop_program(std::chrono::nanoseconds from, std::chrono::nanoseconds length) {
    stand_still(from, from + length);
    stopped_from_ = from;
    stopped_for_ = length;
  }

  // At `time` on the virtual clock the mixer catches up `amount` at once, as
  // one let go on after a stop does: its clock jumps ahead by that much.
  void catch_up_at(std::chrono::nanoseconds time, std::chrono::nanoseconds amount) {
    if (since_start() >= catch_up_at_) {
      lost_before_ -= std::exchange(caught_up_, {});  // a catch-up before has passed
    }
    catch_up_at_ = time;
    caught_up_ = amount;
  }

  // Making each tone (its buffer's upload) takes `time` of the virtual
  // clock, as on a slow CPU.
  void take_for_each_tone_made(std::chrono::nanoseconds time) {
    making_a_tone_takes_ = time;
    tones_made_ = tones_made();
  }

  TimePoint now() override {
    // Only where a test asks for it: the call log grows with every reading,
    // and a run at the answer limit reads the clock thousands of times.
    if (making_a_tone_takes_ > std::chrono::nanoseconds::zero()) {
      const std::size_t made = tones_made();
      if (made > tones_made_) {
        current_ += making_a_tone_takes_ * static_cast<std::int64_t>(made - tones_made_);
        set_device_clock();
      }
      tones_made_ = made;
    }
    return current_;
  }
  [[nodiscard]] std::int64_t now_ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(current_ - TimePoint{}).count();
  }
  [[nodiscard]] std::chrono::nanoseconds since_start() const { return current_ - TimePoint{}; }
  void sleep_until(TimePoint deadline) override {
    deadlines_ms.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TimePoint{}).count());
    current_ = std::max(current_, deadline);
    if (stopped_for_ > std::chrono::nanoseconds::zero() && since_start() >= stopped_from_) {
      current_ = TimePoint{stopped_from_ + std::exchange(stopped_for_, {})};
    }
    if (const auto late = late_wake_ups.find(deadlines_ms.back()); late != late_wake_ups.end()) {
      current_ += late->second;
      late_wake_ups.erase(late);
    }
    set_device_clock();
  }

  // Where the device clock stands now.
  [[nodiscard]] std::chrono::nanoseconds device_time() const { return device_time_; }

  std::vector<std::int64_t> deadlines_ms;
  // A deadline, in ms, to how much later than it the first sleep until it ends.
  std::map<std::int64_t, std::chrono::nanoseconds> late_wake_ups;

 private:
  void set_device_clock() {
    const std::chrono::nanoseconds since_start = current_ - TimePoint{};
    const std::chrono::nanoseconds lost =
        lost_before_ + std::clamp(since_start, still_from_, std::max(still_from_, still_until_)) - still_from_ +
        lost_mixing_late() - (since_start >= catch_up_at_ ? caught_up_ : std::chrono::nanoseconds{});
    device_time_ =
        since_start < mixer_starts_at_ ? std::chrono::nanoseconds::zero() : since_start - lost + DEVICE_CLOCK_AHEAD;
    fake_.set_device_clock(device_time_);
  }

  [[nodiscard]] std::size_t tones_made() const {
    const auto calls = fake_.calls();
    return static_cast<std::size_t>(
        std::ranges::count_if(calls, [](const std::string& call) { return call.starts_with("alBufferData("); }));
  }

  // What the slow stretch has lost by now: the time it took less what it mixed.
  [[nodiscard]] std::chrono::nanoseconds lost_mixing_late() const {
    if (late_until_ <= late_from_) {
      return {};
    }
    const std::chrono::nanoseconds slow = std::clamp(since_start(), late_from_, late_until_) - late_from_;
    return slow - ((slow / late_every_) * late_update_);
  }

  const FakeOpenAl& fake_;
  TimePoint current_{};
  std::chrono::nanoseconds mixer_starts_at_{};
  std::chrono::nanoseconds still_from_{};
  std::chrono::nanoseconds still_until_{};
  std::chrono::nanoseconds lost_before_{};
  std::chrono::nanoseconds device_time_{DEVICE_CLOCK_AHEAD};
  std::chrono::nanoseconds late_from_{};
  std::chrono::nanoseconds late_update_{};
  std::chrono::nanoseconds late_every_{};
  std::chrono::nanoseconds late_until_{};
  std::chrono::nanoseconds catch_up_at_{std::chrono::nanoseconds::max()};
  std::chrono::nanoseconds caught_up_{};
  std::chrono::nanoseconds making_a_tone_takes_{};
  std::size_t tones_made_ = 0;
  std::chrono::nanoseconds stopped_from_{};
  std::chrono::nanoseconds stopped_for_{};
};

// Each line as it is shown: when on the virtual clock, and how many OpenAL
// calls had been made by then.
class RecordingLines final : public LineDisplay {
 public:
  struct Shown {
    std::string text;
    std::chrono::nanoseconds at;
    std::size_t calls_before;
  };

  RecordingLines(const RecordingClock& clock, const FakeOpenAl& fake) : clock_(clock), fake_(fake) {}

  void show(std::string_view lines) override {
    shown.push_back({std::string{lines}, clock_.since_start(), fake_.calls().size()});
  }

  [[nodiscard]] std::vector<std::string> texts() const {
    std::vector<std::string> texts;
    texts.reserve(shown.size());
    for (const Shown& line : shown) {
      texts.push_back(line.text);
    }
    return texts;
  }

  std::vector<Shown> shown;

 private:
  const RecordingClock& clock_;
  const FakeOpenAl& fake_;
};

class Player : public ::testing::Test {
 protected:
  void SetUp() override { output = testing::open_fake_output(fake, ""); }

  // A player made under `script`, with the fake's log started afresh after
  // its probe.
  TonePlayer& player_for(const std::string& script = "") {
    player.reset();
    fake.configure(script);
    player.emplace(*output, clock, lines);
    fake.configure(script);
    return *player;
  }

  // A player made under `script` whose making is in the log: the fake then
  // knows the lead-in's silence, which is made there.
  TonePlayer& logged_player_for(const std::string& script) {
    player.reset();
    fake.configure(script);
    player.emplace(*output, clock, lines);
    return *player;
  }

  FakeOpenAl fake;
  RecordingClock clock{fake};
  RecordingLines lines{clock, fake};
  std::shared_ptr<const AudioOutput> output;
  std::optional<TonePlayer> player;
};

// The three-disc run's tones: (frequency, length).
const std::vector<std::pair<float, std::uint32_t>> WORKED_EXAMPLE_TONES{
    {329.63F, 75}, {311.13F, 106}, {261.63F, 75}, {329.63F, 129}, {293.66F, 75}, {493.88F, 106}, {329.63F, 75}};

std::string line_of(std::size_t move) {
  return "Moving disc size " + std::to_string(move) + "\n";
}

TEST_F(Player, one_tone_makes_each_group_of_al_calls_after_making_the_context_current) {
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
                          "alGetError() = 0", "alcSetThreadContext(context1)", "alDeleteSources(1, 1)",
                          "alcSetThreadContext(context1)", "alDeleteBuffers(1, 1)"));
  // Asked whether it has played out at its end; the run ends as the device
  // is taken to have played it, without a clock of its own.
  EXPECT_THAT(clock.deadlines_ms, ElementsAre(75, 75 + FALLBACK_DRAIN_WAIT.count()));
}

TEST_F(Player, lengths_give_their_sample_counts_and_the_next_tone_its_slot) {
  // Each tone is asked at its end whether it has played out; the next one
  // (of no length) is handed over once the pause has passed too, and the run
  // ends as the device is taken to have played it.
  struct Case {
    std::uint32_t length_ms;
    std::size_t samples;
    std::vector<std::int64_t> deadlines_ms;  // after the start
  };
  for (const Case& c :
       {Case{75, 3307, {75, 100}}, Case{106, 4674, {106, 141}}, Case{212, 9349, {212, 282}},
        Case{1000, 44100, {1000, 1333}}, Case{0, 0, {}}, Case{1, 44, {1}}, Case{97391, 4294943, {97391, 129854}}}) {
    const std::int64_t second_tone_ms = c.deadlines_ms.empty() ? 0 : c.deadlines_ms.back();
    clock.deadlines_ms.clear();
    const std::int64_t started_ms = clock.now_ms();
    TonePlayer& tones = player_for();
    ASSERT_TRUE(tones.play_tone(261.63F, c.length_ms).has_value());
    EXPECT_EQ(fake.last_buffer_samples().size(), c.samples) << c.length_ms << " ms";
    ASSERT_TRUE(tones.play_tone(261.63F, 0).has_value());
    ASSERT_TRUE(tones.finish().has_value());
    std::vector<std::int64_t> expected;
    expected.reserve(c.deadlines_ms.size());
    for (const std::int64_t deadline : c.deadlines_ms) {
      expected.push_back(started_ms + deadline);
    }
    expected.push_back(started_ms + second_tone_ms + FALLBACK_DRAIN_WAIT.count());
    EXPECT_EQ(clock.deadlines_ms, expected) << c.length_ms << " ms";
    EXPECT_THAT(fake.calls(), ::testing::Contains("alBufferData(1, AL_FORMAT_MONO16, " + std::to_string(2 * c.samples) +
                                                  " bytes, 44100 Hz)"));
  }
}

TEST_F(Player, a_failed_source_creation_is_returned_and_nothing_else_is_called) {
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

class UnheardTones : public Player, public ::testing::WithParamInterface<UnheardCase> {};

TEST_P(UnheardTones, are_returned_without_deleting_the_source_or_the_buffer) {
  output.reset();
  output = testing::open_fake_output(fake, GetParam().script);
  TonePlayer& tones = player_for(GetParam().script);
  auto played = tones.play_tone(329.63F, 75);
  if (played.has_value()) {
    played = tones.finish();
  }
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
                                               {75}}),
                         [](const auto& info) { return info.param.name; });

TEST_F(Player, a_connected_device_is_asked_after_the_pause_and_before_the_releases) {
  output.reset();
  output = testing::open_fake_output(fake, "device_extensions=ALC_EXT_disconnect;disconnect_after=2");
  TonePlayer& tones = player_for("device_extensions=ALC_EXT_disconnect;disconnect_after=2");
  ASSERT_TRUE(tones.play_tone(329.63F, 75).has_value());
  ASSERT_TRUE(tones.finish().has_value());
  const auto calls = calls_that_matter(fake.calls());
  ASSERT_GE(calls.size(), 5U);
  EXPECT_THAT(std::vector(calls.end() - 5, calls.end()),
              ElementsAre("alcGetIntegerv(device1, ALC_CONNECTED, 1)", "alGetSourcei(1, AL_SOURCE_STATE) = AL_STOPPED",
                          "alGetError() = 0", "alDeleteSources(1, 1)", "alDeleteBuffers(1, 1)"));
}

TEST_F(Player, a_device_without_the_disconnect_extension_is_never_asked) {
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

class ToneFatalStops : public Player, public ::testing::WithParamInterface<FatalCase> {};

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

// ---- The timeline. ----

const std::vector<std::string> TEARDOWN{"alcSetThreadContext(NULL)", "alcDestroyContext(context1)",
                                        "alcCloseDevice(device1)", "unloaded"};

const std::string DEVICE_CLOCK = "device_extensions=ALC_SOFT_device_clock";
const std::string SCHEDULED = DEVICE_CLOCK + ";al_extensions=AL_SOFT_source_start_delay";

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

// Where the fake has each source's tone begin on the device clock: the last
// start of each source counts.
std::vector<std::chrono::nanoseconds> tone_onsets(const std::vector<std::string>& calls) {
  std::map<int, std::chrono::nanoseconds> by_source;
  const std::string prefix = "SOUND: source ";
  for (const std::string& call : calls) {
    if (call.starts_with(prefix)) {
      const int source = std::stoi(call.substr(prefix.size()));
      const auto at = call.rfind(" at ");
      by_source[source] = std::chrono::nanoseconds{std::stoll(call.substr(at + 4))};
    }
  }
  std::vector<std::chrono::nanoseconds> onsets;
  onsets.reserve(by_source.size());
  for (const auto& [source, onset] : by_source) {
    onsets.push_back(onset);
  }
  return onsets;
}

std::string ns(std::chrono::nanoseconds t) {
  return std::to_string(t.count());
}

// The slots of `tones`, each its length and a third of it.
std::vector<std::chrono::milliseconds> slots_of(const std::vector<std::pair<float, std::uint32_t>>& tones) {
  std::vector<std::chrono::milliseconds> slots;
  slots.reserve(tones.size());
  for (const auto& [frequency, length_ms] : tones) {
    slots.emplace_back(length_ms + (length_ms / 3));
  }
  return slots;
}

// The timeline from `first` on: where each of `tones` begins.
std::vector<std::chrono::nanoseconds> timeline(std::chrono::nanoseconds first,
                                               const std::vector<std::pair<float, std::uint32_t>>& tones) {
  std::vector<std::chrono::nanoseconds> onsets;
  for (const auto slot : slots_of(tones)) {
    onsets.push_back(first);
    first += slot;
  }
  return onsets;
}

// The fake's mixer update (ALC_REFRESH 43): a tone whose slot has passed
// begins one after its start, once the fade-in of a new source has passed.
constexpr std::chrono::nanoseconds FAKE_UPDATE{1'000'000'000 / 43};
// Every tone after the first is handed over a lead and an update ahead of
// its slot, as the update that holds the slot may be mixed that soon.
constexpr std::chrono::nanoseconds HANDOVER_LEAD = SCHEDULING_LEAD + FAKE_UPDATE;
// The first tone begins an update after the clock's first reading.
const std::chrono::nanoseconds FIRST_ONSET = RecordingClock::DEVICE_CLOCK_AHEAD + FAKE_UPDATE;
// The clock's first move is looked for a quarter of an update apart; the
// tones after the first wait for it.
constexpr std::chrono::nanoseconds FIRST_MOVE_POLL = FAKE_UPDATE / 4;

// A sample of the tones' rate is 22676 ns: an onset set in whole samples
// lies within half of one of the time it was aimed at.
constexpr std::chrono::nanoseconds HALF_A_SAMPLE{11338};

void expect_onsets_on(const std::vector<std::chrono::nanoseconds>& onsets,
                      const std::vector<std::chrono::nanoseconds>& expected) {
  ASSERT_EQ(onsets.size(), expected.size());
  for (std::size_t i = 0; i < onsets.size(); ++i) {
    EXPECT_NEAR(static_cast<double>(onsets[i].count()), static_cast<double>(expected[i].count()),
                static_cast<double>(HALF_A_SAMPLE.count()))
        << "tone " << i + 1;
  }
}

// The most sources alive at once in a call log, and how many are left.
struct SourcesAlive {
  int most = 0;
  int left = 0;
  friend bool operator==(const SourcesAlive&, const SourcesAlive&) = default;
};

void PrintTo(const SourcesAlive& alive, std::ostream* out) {
  *out << "at most " << alive.most << ", " << alive.left << " left";
}

SourcesAlive sources_alive(const std::vector<std::string>& calls) {
  SourcesAlive alive;
  for (const std::string& call : calls) {
    if (call.starts_with("alGenSources")) {
      alive.most = std::max(alive.most, ++alive.left);
    } else if (call.starts_with("alDeleteSources")) {
      --alive.left;
    }
  }
  return alive;
}

class Timeline : public Player {
 protected:
  static void play(TonePlayer& tones, const std::vector<std::pair<float, std::uint32_t>>& tones_to_play) {
    for (std::size_t i = 0; i < tones_to_play.size(); ++i) {
      tones.queue_line(line_of(i + 1));
      const auto& [frequency, length_ms] = tones_to_play[i];
      ASSERT_TRUE(tones.play_tone(frequency, length_ms).has_value()) << "tone " << i + 1;
    }
    ASSERT_TRUE(tones.finish().has_value());
  }

  // The line of each move, in order, and where it came on the virtual
  // clock: to the sample, as the tones are placed.
  void expect_lines_at(const std::vector<std::chrono::nanoseconds>& times) const {
    ASSERT_EQ(lines.shown.size(), times.size());
    for (std::size_t i = 0; i < times.size(); ++i) {
      EXPECT_EQ(lines.shown[i].text, line_of(i + 1));
      EXPECT_NEAR(static_cast<double>(lines.shown[i].at.count()), static_cast<double>(times[i].count()),
                  static_cast<double>(HALF_A_SAMPLE.count()))
          << "line " << i + 1;
    }
  }
};

// The worked example's slots begin at 0, 100, 241, 341, 513, 613 and 754 ms
// after the first, which begins an update after the start, and each tone
// after it is handed over HANDOVER_LEAD before its slot: in whole ms on the
// virtual clock, as its deadline is recorded.
std::int64_t handover_ms(std::size_t tone) {
  const std::array<std::int64_t, 7> slots_ms{0, 100, 241, 341, 513, 613, 754};
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::milliseconds{slots_ms.at(tone - 1)} +
                                                               FAKE_UPDATE - HANDOVER_LEAD)
      .count();
}

// The lead-in's offset for a tone started `to_slot` ahead of its slot: what
// leaves that much of the silence, in whole samples.
std::string lead_in_offset(std::chrono::nanoseconds to_slot) {
  const auto samples = [](std::chrono::nanoseconds time) {
    return ((time.count() * 44100) + 500'000'000) / 1'000'000'000;
  };
  return std::to_string(samples(LEAD_IN_LENGTH) - samples(to_slot));
}

TEST_F(Timeline, with_scheduled_starts_every_tone_is_handed_over_a_lead_ahead_of_its_slot_on_the_timeline) {
  // A wake-up late by less than the lead moves nothing.
  clock.late_wake_ups = {{handover_ms(3), 40ms}, {handover_ms(6), 90ms}};
  TonePlayer& tones = logged_player_for(SCHEDULED);
  play(tones, WORKED_EXAMPLE_TONES);
  const auto onsets = timeline(FIRST_ONSET, WORKED_EXAMPLE_TONES);
  std::vector<std::string> expected;
  expected.reserve(onsets.size());
  for (const auto onset : onsets) {
    expected.push_back(ns(onset));
  }
  EXPECT_EQ(starts(fake.calls()), expected);
  expect_onsets_on(tone_onsets(fake.calls()), onsets);
}

TEST_F(Timeline, with_scheduled_starts_a_wake_up_later_than_a_slot_starts_that_tone_at_once_and_the_timeline_follows) {
  // The handing over of move 4 comes 50 ms past that tone's slot.
  clock.late_wake_ups = {{handover_ms(4), HANDOVER_LEAD + 50ms}};
  TonePlayer& tones = logged_player_for(SCHEDULED);
  play(tones, WORKED_EXAMPLE_TONES);
  const auto slots = slots_of(WORKED_EXAMPLE_TONES);
  const std::chrono::nanoseconds first = FIRST_ONSET;
  const std::chrono::nanoseconds late_start = first + slots[0] + slots[1] + slots[2] + 50ms;
  EXPECT_EQ(starts(fake.calls()),
            (std::vector<std::string>{ns(first), ns(first + slots[0]), ns(first + slots[0] + slots[1]), "now",
                                      ns(late_start + slots[3]), ns(late_start + slots[3] + slots[4]),
                                      ns(late_start + slots[3] + slots[4] + slots[5])}));
}

TEST_F(Timeline, a_lead_in_puts_each_tones_first_sample_on_its_slot) {
  // A wake-up late by less than the lead moves nothing.
  clock.late_wake_ups = {{handover_ms(3), 40ms}, {handover_ms(6), 90ms}};
  TonePlayer& tones = logged_player_for(DEVICE_CLOCK);
  play(tones, WORKED_EXAMPLE_TONES);
  expect_onsets_on(tone_onsets(fake.calls()), timeline(FIRST_ONSET, WORKED_EXAMPLE_TONES));
  // Each started once, from the offset that leaves the time to its slot
  // of the silence, the wake-ups late by up to 90 ms notwithstanding.
  const auto calls = calls_that_matter(fake.calls());
  EXPECT_THAT(calls, ::testing::Not(::testing::Contains(::testing::StartsWith("alSourceRewind"))));
  EXPECT_THAT(calls, ::testing::Contains("alSourcei(1, AL_SAMPLE_OFFSET, " + lead_in_offset(FAKE_UPDATE) + ")"));
  // The second is handed over once the clock has settled, at its first
  // move, later than its handover time.
  EXPECT_THAT(calls, ::testing::Contains("alSourcei(2, AL_SAMPLE_OFFSET, " +
                                         lead_in_offset(HANDOVER_LEAD - FIRST_MOVE_POLL) + ")"));
  for (const std::size_t tone : {4, 7}) {
    EXPECT_THAT(calls, ::testing::Contains("alSourcei(" + std::to_string(tone) + ", AL_SAMPLE_OFFSET, " +
                                           lead_in_offset(HANDOVER_LEAD) + ")"));
  }
  EXPECT_EQ(std::ranges::count_if(calls, [](const std::string& call) { return call.starts_with("alSourcePlay("); }),
            WORKED_EXAMPLE_TONES.size());
}

TEST_F(Timeline, a_lead_in_starts_a_late_tone_at_once_and_the_timeline_follows_from_it) {
  clock.late_wake_ups = {{handover_ms(4), HANDOVER_LEAD + 50ms}};
  TonePlayer& tones = logged_player_for(DEVICE_CLOCK);
  play(tones, WORKED_EXAMPLE_TONES);
  const auto slots = slots_of(WORKED_EXAMPLE_TONES);
  const std::chrono::nanoseconds first = FIRST_ONSET;
  // Started at once, it too begins an update after its start.
  const std::chrono::nanoseconds late_start = first + slots[0] + slots[1] + slots[2] + 50ms + FAKE_UPDATE;
  expect_onsets_on(tone_onsets(fake.calls()),
                   {first, first + slots[0], first + slots[0] + slots[1], late_start, late_start + slots[3],
                    late_start + slots[3] + slots[4], late_start + slots[3] + slots[4] + slots[5]});
}

TEST_F(Timeline, a_lead_in_begins_a_tone_whose_slot_is_less_than_an_update_away_an_update_after_its_start) {
  // 1.19.1 fades a source in over the first update it plays: a tone placed
  // nearer would lose its first milliseconds to the fade (2.1 ms of the
  // first tone on the emulated arm64 machine, where a mix came in between).
  fake.configure(DEVICE_CLOCK);
  const auto starts = choose_tone_starts(*output, clock);
  for (const std::chrono::nanoseconds ahead :
       {std::chrono::nanoseconds{5ms}, std::chrono::nanoseconds{0ms}, FAKE_UPDATE + 1ms}) {
    auto source = create_source(*output);
    ASSERT_TRUE(source.has_value());
    auto tone = create_mono16_buffer(*output, std::vector<std::int16_t>(100), SAMPLE_RATE_HZ);
    ASSERT_TRUE(tone.has_value());
    ASSERT_TRUE(starts->load(*source, std::make_shared<SoundBuffer>(std::move(tone).value())).has_value());
    const std::chrono::nanoseconds now = clock.device_time();
    EXPECT_EQ(starts->start(*source, now + ahead), now + std::max(ahead, FAKE_UPDATE)) << ahead.count() << " ns ahead";
  }
}

TEST_F(Timeline, a_mix_during_a_start_rewinds_the_source_and_starts_it_again_on_its_slot) {
  // A 1024-frame update comes in while tones 3 and 5 are started: only their
  // silence can have played by then.
  constexpr std::chrono::nanoseconds UPDATE{23'219'955};
  TonePlayer& tones = logged_player_for(DEVICE_CLOCK + ";mix_during=alSourcePlay#3:" + ns(UPDATE) +
                                        ";mix_during=alSourcePlay#6:" + ns(UPDATE));
  play(tones, WORKED_EXAMPLE_TONES);
  const auto calls = calls_that_matter(fake.calls());
  EXPECT_THAT(calls, ::testing::Contains("alSourceRewind(3)"));
  EXPECT_THAT(calls, ::testing::Contains("alSourceRewind(5)"));
  EXPECT_EQ(std::ranges::count_if(calls, [](const std::string& call) { return call.starts_with("alSourceRewind("); }),
            2);
  // The mixes moved the device clock on: the timeline keeps its slots on it.
  expect_onsets_on(tone_onsets(fake.calls()), timeline(FIRST_ONSET, WORKED_EXAMPLE_TONES));
}

TEST_F(Timeline, a_mix_during_a_start_is_undone_only_while_all_it_can_have_played_is_silence) {
  // The first tone begins a lead after its start: a mix of one update can
  // have played only its silence, a mix longer than the lead some of it. The
  // device holds what the mix made (a clock that jumps further than that is
  // a break).
  for (const auto& [mix, rewound] : {std::pair{23'219'955, true}, std::pair{150'000'000, false}}) {
    TonePlayer& tones =
        logged_player_for(DEVICE_CLOCK + ";latency_ns=200000000;mix_during=alSourcePlay#1:" + std::to_string(mix));
    play(tones, {WORKED_EXAMPLE_TONES[0]});
    EXPECT_EQ(std::ranges::count(calls_that_matter(fake.calls()), std::string{"alSourceRewind(1)"}), rewound ? 1 : 0)
        << mix << " ns";
  }
}

TEST_F(Timeline, the_lead_ins_silence_is_made_once_with_the_player_and_deleted_after_every_source) {
  TonePlayer& tones = logged_player_for(DEVICE_CLOCK + ";playing_queries=2");
  play(tones, WORKED_EXAMPLE_TONES);
  player.reset();
  const auto calls = calls_that_matter(fake.calls());
  EXPECT_THAT(calls, ::testing::Not(::testing::Contains(::testing::StartsWith("FAULT"))))
      << ::testing::PrintToString(calls);
  // 500 ms of silence is buffer 1, made before the first source.
  const auto silence = std::ranges::find(calls, "alBufferData(1, AL_FORMAT_MONO16, 44100 bytes, 44100 Hz)");
  ASSERT_NE(silence, calls.end());
  EXPECT_LT(silence, std::ranges::find(calls, "alGenSources(1) = 1"));
  EXPECT_EQ(
      std::ranges::count_if(calls, [](const std::string& call) { return call.ends_with("44100 bytes, 44100 Hz)"); }),
      1);
  for (std::size_t tone = 1; tone <= WORKED_EXAMPLE_TONES.size(); ++tone) {
    EXPECT_THAT(calls, ::testing::Contains("alSourceQueueBuffers(" + std::to_string(tone) + ", 2: 1 " +
                                           std::to_string(tone + 1) + ")"));
  }
  EXPECT_EQ(calls.back(), "alDeleteBuffers(1, 1)");
  EXPECT_EQ(std::ranges::count(calls, "alDeleteBuffers(1, 1)"), 1);
}

// A mixer's update rate, as ALC_REFRESH reports it.
struct UpdateCase {
  std::string name;
  int refresh_hz;
  std::chrono::nanoseconds first_after;  // the first reading
};

void PrintTo(const UpdateCase& c, std::ostream* out) {
  *out << c.name;
}

class MixerUpdates : public Timeline, public ::testing::WithParamInterface<UpdateCase> {};

TEST_P(MixerUpdates, place_the_first_tone_and_hand_each_later_one_over_by_the_update) {
  const UpdateCase& c = GetParam();
  const std::chrono::nanoseconds update{1'000'000'000 / c.refresh_hz};
  for (const std::string& script : {DEVICE_CLOCK, SCHEDULED}) {
    const std::chrono::nanoseconds first = clock.device_time() + c.first_after;
    SCOPED_TRACE(script);
    TonePlayer& tones = logged_player_for(script + ";refresh_hz=" + std::to_string(c.refresh_hz));
    play(tones, WORKED_EXAMPLE_TONES);
    expect_onsets_on(tone_onsets(fake.calls()), timeline(first, WORKED_EXAMPLE_TONES));
    if (script == DEVICE_CLOCK) {  // the first player: its sources count from 1
      EXPECT_THAT(calls_that_matter(fake.calls()), ::testing::Contains("alSourcei(3, AL_SAMPLE_OFFSET, " +
                                                                       lead_in_offset(SCHEDULING_LEAD + update) + ")"));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, MixerUpdates,
                         ::testing::Values(UpdateCase{"the_fakes_43_hz", 43, FAKE_UPDATE},
                                           // An update shorter than the start's margin: the margin.
                                           UpdateCase{"fast_200_hz", 200, START_MARGIN},
                                           UpdateCase{"slow_10_hz", 10, 100ms}),
                         [](const auto& info) { return info.param.name; });

TEST_F(Timeline, the_first_tone_waits_for_a_mixer_yet_to_start_and_past_its_first_burst) {
  // The mixer starts 30 ms after the player is made, filling its buffer at
  // once: the first tone begins an update after the first reading that
  // shows it running, on either way of starting.
  for (const std::string& script : {DEVICE_CLOCK, SCHEDULED}) {
    clock.start_mixer_at(clock.since_start() + 30ms);
    const std::chrono::nanoseconds first =
        RecordingClock::DEVICE_CLOCK_AHEAD + clock.since_start() + 30ms + FAKE_UPDATE;
    TonePlayer& tones = logged_player_for(script);
    play(tones, WORKED_EXAMPLE_TONES);
    expect_onsets_on(tone_onsets(fake.calls()), timeline(first, WORKED_EXAMPLE_TONES));
  }
}

TEST_F(Timeline, a_mixer_that_wakes_late_keeps_every_tone_on_its_slot_while_its_clock_settles) {
  // As on the emulated arm64 machine: the mixer reports 10 updates a second
  // but mixes 90 ms every 120 ms for the first 600 ms, too slowly for its
  // clock to settle, yet never standing still for long. The later tones
  // are handed over by the mixer's own clock, before it reaches their
  // slots, and none is late.
  for (const std::string& script : {DEVICE_CLOCK, SCHEDULED}) {
    SCOPED_TRACE(script);
    const std::chrono::nanoseconds start = clock.since_start();
    clock.mix_late(90ms, 120ms, start + 600ms);
    const std::chrono::nanoseconds first = clock.device_time() + 100ms;
    TonePlayer& tones = logged_player_for(script + ";refresh_hz=10");
    play(tones, WORKED_EXAMPLE_TONES);
    expect_onsets_on(tone_onsets(fake.calls()), timeline(first, WORKED_EXAMPLE_TONES));
  }
}

TEST_F(Timeline, a_first_tone_placed_on_a_clock_that_then_stands_still_is_placed_again_once_it_runs) {
  // As PulseAudio's null sink does: the clock stands still for 1.5 s after
  // its first reading, or after the mixer's start where the first reading
  // came before it (on a loaded machine, 2 ms before), then runs, at once
  // or (OpenAL Soft 1.24.3 there) with a first move of more than the device
  // holds. Nothing of the first tone was mixed, so it is rewound and placed
  // an update after the clock runs again; no line comes before, and every
  // later tone and line keeps that timeline. (Placed on a clock taken to run
  // since the mixer's start, that first tone was heard an update before the
  // join settled, and its line came an update late; taken to be heard while
  // the clock stood still, its join was kept across the jump, and the line
  // came as that join had it, 20 ms early.)
  struct StandStill {
    std::string name;
    bool mixer_starts_after_the_first_reading;
    std::chrono::nanoseconds jump_on_resuming;
  };
  const std::vector<StandStill> stand_stills{
      {.name = "from the first reading", .mixer_starts_after_the_first_reading = false, .jump_on_resuming = 0ms},
      {.name = "from the mixer's start", .mixer_starts_after_the_first_reading = true, .jump_on_resuming = 0ms},
      {.name = "from the first reading, a jump on resuming",
       .mixer_starts_after_the_first_reading = false,
       .jump_on_resuming = 40ms}};
  for (const StandStill& still : stand_stills) {
    for (const std::string& script : {DEVICE_CLOCK, SCHEDULED}) {
      SCOPED_TRACE(script + ", standing still " + still.name);
      const std::chrono::nanoseconds mixer_start = 2ms;
      std::chrono::nanoseconds still_from = clock.since_start();
      std::chrono::nanoseconds device_start = clock.device_time();
      if (still.mixer_starts_after_the_first_reading) {
        still_from += mixer_start;
        device_start += mixer_start;
        clock.start_mixer_at(still_from);
      }
      clock.stand_still(still_from, still_from + 1500ms);
      if (still.jump_on_resuming > 0ms) {
        clock.catch_up_at(still_from + 1500ms, still.jump_on_resuming);
      }
      // Where the clock stands once it runs again.
      const std::chrono::nanoseconds resumed_at = device_start + still.jump_on_resuming;
      TonePlayer& tones = logged_player_for(script);
      play(tones, WORKED_EXAMPLE_TONES);
      const auto calls = calls_that_matter(fake.calls());
      EXPECT_THAT(calls, ::testing::Contains("alSourceRewind(1)"));
      // While it stands still it is read once an update: a reading shows it
      // running again within one, the next shows it at the steady clock's
      // rate, and the tone goes an update after that (to the sample: the
      // join rises with its drift meanwhile).
      const auto onsets = tone_onsets(fake.calls());
      ASSERT_FALSE(onsets.empty());
      const std::chrono::nanoseconds first = onsets.front();
      EXPECT_GT(first, resumed_at + (2 * FAKE_UPDATE));
      EXPECT_LE(first, resumed_at + (3 * FAKE_UPDATE) + (2 * HALF_A_SAMPLE));
      const auto expected = timeline(first, WORKED_EXAMPLE_TONES);
      expect_onsets_on(onsets, expected);
      std::vector<std::chrono::nanoseconds> heard;
      heard.reserve(expected.size());
      for (const auto onset : expected) {
        heard.push_back(onset - resumed_at + still_from + 1500ms);
      }
      expect_lines_at(heard);
      lines.shown.clear();
    }
  }
}

TEST_F(Timeline, a_tone_cut_by_a_hold_up_is_placed_again_whole_after_it) {
  // The device clock stands still for a second from 30 ms into tone 3: the
  // sound server stopped while the program reads the clock, or the program
  // stopped with its mixer. That tone, and any handed over after it, is
  // rewound and placed again once the clock runs, and the timeline goes on
  // from there. Tones 1 and 2 keep their slots; no line comes twice.
  for (const bool program_stopped : {false, true}) {
    for (const std::string& script : {DEVICE_CLOCK, SCHEDULED}) {
      SCOPED_TRACE(script + (program_stopped ? ", the program stopped" : ", the sound system stalled"));
      const std::chrono::nanoseconds start = clock.since_start();
      const std::chrono::nanoseconds first = clock.device_time() + FAKE_UPDATE;
      const auto slots = slots_of(WORKED_EXAMPLE_TONES);
      const std::chrono::nanoseconds onset_3 = first + slots[0] + slots[1];
      const std::chrono::nanoseconds stall = start + (onset_3 - clock.device_time()) + 30ms;
      if (program_stopped) {
        clock.stop_program(stall, 1s);
      } else {
        clock.stand_still(stall, stall + 1s);
      }
      TonePlayer& tones = logged_player_for(script);
      play(tones, WORKED_EXAMPLE_TONES);
      EXPECT_THAT(calls_that_matter(fake.calls()), ::testing::Contains("alSourceRewind(3)"));
      const auto onsets = tone_onsets(fake.calls());
      ASSERT_EQ(onsets.size(), WORKED_EXAMPLE_TONES.size());
      // The stall left the clock a second behind; the tone goes once it runs.
      EXPECT_GT(onsets[2], onset_3 + 30ms);
      expect_onsets_on({onsets[0], onsets[1]}, {first, first + slots[0]});
      // Each later tone on its slot after it, to the sample: that tone was
      // itself placed to the nearest one.
      std::chrono::nanoseconds slot = onsets[2];
      for (std::size_t i = 3; i < onsets.size(); ++i) {
        slot += slots[i - 1];
        EXPECT_NEAR(static_cast<double>(onsets[i].count()), static_cast<double>(slot.count()),
                    static_cast<double>((2 * HALF_A_SAMPLE).count()))
            << "tone " << i + 1;
      }
      EXPECT_EQ(lines.texts(), (std::vector<std::string>{line_of(1), line_of(2), line_of(3), line_of(4), line_of(5),
                                                         line_of(6), line_of(7)}));
      lines.shown.clear();
    }
  }
}

TEST_F(Timeline, after_a_break_the_tone_placed_again_waits_for_the_mixer_to_have_caught_up) {
  // The program is stopped for a second from 30 ms into tone 3; 3 ms after
  // it goes on, its mixer catches up 30 ms at once, less than the device
  // holds, as PulseAudio's does once its stream has run dry, and the server
  // drops what the burst mixes. Tone 3 goes again only once the clock has
  // been seen running at its rate after that, not an update after the first
  // reading, which would have put it inside the burst.
  for (const std::string& script : {DEVICE_CLOCK, SCHEDULED}) {
    SCOPED_TRACE(script);
    const std::chrono::nanoseconds start = clock.since_start();
    const std::chrono::nanoseconds first = clock.device_time() + FAKE_UPDATE;
    const auto slots = slots_of(WORKED_EXAMPLE_TONES);
    const std::chrono::nanoseconds onset_3 = first + slots[0] + slots[1];
    const std::chrono::nanoseconds stop = start + (onset_3 - clock.device_time()) + 30ms;
    clock.stop_program(stop, 1s);
    const std::chrono::nanoseconds burst = stop + 1s + 3ms;
    // Where the clock stands once the burst is mixed: it stood for the stop.
    const std::chrono::nanoseconds burst_over = onset_3 + 30ms + 3ms + 30ms;
    clock.catch_up_at(burst, 30ms);
    TonePlayer& tones = logged_player_for(script);
    play(tones, WORKED_EXAMPLE_TONES);
    const auto onsets = tone_onsets(fake.calls());
    ASSERT_EQ(onsets.size(), WORKED_EXAMPLE_TONES.size());
    EXPECT_GT(onsets[2], burst_over + FAKE_UPDATE);
    EXPECT_EQ(lines.texts(), (std::vector<std::string>{line_of(1), line_of(2), line_of(3), line_of(4), line_of(5),
                                                       line_of(6), line_of(7)}));
    lines.shown.clear();
  }
}

// The mixer changes what the device answers only at its updates: nothing is
// asked again before the next one can have come.
TEST_F(Timeline, the_device_is_asked_again_only_once_its_mixer_can_have_moved) {
  const auto ms = [](std::chrono::nanoseconds time) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(time).count();
  };
  // A tone that reports AL_PLAYING past its end: asked first just after the
  // update that passes its end (a quarter of an update after, for the
  // mixer's own wake-ups), then once an update, three times. Only the run's
  // end comes between.
  TonePlayer& tones = logged_player_for(SCHEDULED + ";playing_queries=3");
  const std::chrono::nanoseconds start = clock.since_start();
  play(tones, {WORKED_EXAMPLE_TONES[0]});
  const std::chrono::nanoseconds end = start + FAKE_UPDATE + 75ms;
  const auto run_end = ms(end + DRAIN_MARGIN);
  std::vector<std::int64_t> asked;
  std::ranges::copy_if(clock.deadlines_ms, std::back_inserter(asked),
                       [&](std::int64_t deadline) { return deadline >= ms(end) && deadline != run_end; });
  ASSERT_EQ(asked.size(), 4U) << ::testing::PrintToString(clock.deadlines_ms);
  EXPECT_LE(asked.front(), ms(end + FAKE_UPDATE + FIRST_MOVE_POLL));
  for (std::size_t i = 1; i < asked.size(); ++i) {
    // In whole ms, as the deadlines are recorded.
    EXPECT_NEAR(static_cast<double>(asked[i] - asked[i - 1]), static_cast<double>(ms(FAKE_UPDATE)), 1.0)
        << "question " << i + 1;
  }

  // A clock that stands still for 1.5 s from its first reading, as
  // PulseAudio's null sink's may: looked at a quarter of an update apart
  // until it is seen standing still, then once an update, not at every
  // poll.
  const std::chrono::nanoseconds still_from = clock.since_start();
  clock.deadlines_ms.clear();
  clock.stand_still(still_from, still_from + 1500ms);
  play(logged_player_for(DEVICE_CLOCK), {WORKED_EXAMPLE_TONES[0]});
  const auto wake_ups = std::ranges::count_if(
      clock.deadlines_ms, [&](std::int64_t deadline) { return deadline < ms(still_from + 1500ms); });
  EXPECT_LE(wake_ups, (1500ms / FAKE_UPDATE) + 8) << ::testing::PrintToString(clock.deadlines_ms);
}

TEST_F(Timeline, a_clock_that_never_settles_is_a_fatal_stop_at_the_answer_limit) {
  clock.start_mixer_at(1h);
  TonePlayer& tones = logged_player_for(DEVICE_CLOCK);
  tones.queue_line(line_of(1));
  EXPECT_THROW(std::ignore = tones.play_tone(329.63F, 75), FatalStop);
  EXPECT_GT(clock.since_start(), platform::SOUND_SYSTEM_ANSWER_LIMIT);
  EXPECT_LT(clock.since_start(), platform::SOUND_SYSTEM_ANSWER_LIMIT + 10ms);
  EXPECT_THAT(lines.texts(), ElementsAre(line_of(1)));
}

TEST_F(Timeline, without_a_device_clock_each_start_waits_for_its_slot_on_the_steady_clock) {
  // Move 3 comes 1 ms late, within the tolerance: the timeline holds. Move 5
  // comes 30 ms late: it starts at once, and the timeline follows from it.
  clock.late_wake_ups = {{241, 1ms}, {513, 30ms}};
  TonePlayer& tones = logged_player_for("");
  play(tones, WORKED_EXAMPLE_TONES);
  // Each line just before its start, at the wake-up.
  expect_lines_at({0ms, 100ms, 242ms, 341ms, 543ms, 643ms, 784ms});
  EXPECT_THAT(starts(fake.calls()), ::testing::Each("now"));
}

TEST_F(Timeline, without_a_device_clock_a_tone_slow_to_make_keeps_the_timeline) {
  // Each tone takes 30 ms to make, more than the tolerance: it is made as
  // soon as its move comes, so only the first start is later by it.
  clock.take_for_each_tone_made(30ms);
  TonePlayer& tones = logged_player_for("");
  play(tones, WORKED_EXAMPLE_TONES);
  expect_lines_at({30ms, 130ms, 271ms, 371ms, 543ms, 643ms, 784ms});
  EXPECT_THAT(starts(fake.calls()), ::testing::Each("now"));
}

TEST_F(Timeline, without_a_device_clock_each_line_comes_just_before_its_start) {
  TonePlayer& tones = logged_player_for("");
  play(tones, WORKED_EXAMPLE_TONES);
  ASSERT_EQ(lines.texts().size(), WORKED_EXAMPLE_TONES.size());
  const auto calls = fake.calls();
  for (std::size_t i = 0; i < lines.shown.size(); ++i) {
    EXPECT_EQ(lines.shown[i].text, line_of(i + 1));
    const std::size_t before = lines.shown[i].calls_before;
    ASSERT_LT(before + 1, calls.size());
    // The context is made current, then the source played.
    EXPECT_EQ(calls[before + 1], "alSourcePlay(" + std::to_string(i + 1) + ")") << "line " << i + 1;
  }
}

// Lines against a device that reports its latency: each one when its tone
// is heard, whatever the way of starting.
struct LatencyCase {
  std::string name;
  std::string script;
  std::chrono::milliseconds heard_after;  // the latency, as capped
};

void PrintTo(const LatencyCase& c, std::ostream* out) {
  *out << c.name;
}

class LineTimes : public Timeline, public ::testing::WithParamInterface<LatencyCase> {};

TEST_P(LineTimes, each_line_comes_at_its_slot_plus_the_latency) {
  TonePlayer& tones = logged_player_for(GetParam().script);
  play(tones, WORKED_EXAMPLE_TONES);
  // Where each tone begins, on the virtual clock, is where the fake has it.
  std::vector<std::chrono::nanoseconds> heard;
  for (const auto onset : tone_onsets(fake.calls())) {
    heard.push_back(onset - RecordingClock::DEVICE_CLOCK_AHEAD + GetParam().heard_after);
  }
  ASSERT_EQ(heard.size(), WORKED_EXAMPLE_TONES.size());
  expect_lines_at(heard);
}

INSTANTIATE_TEST_SUITE_P(
    Latencies, LineTimes,
    ::testing::Values(LatencyCase{"lead_in_30_ms", DEVICE_CLOCK + ";latency_ns=30000000", 30ms},
                      LatencyCase{"scheduled_30_ms", SCHEDULED + ";latency_ns=30000000", 30ms},
                      LatencyCase{"lead_in_none", DEVICE_CLOCK + ";latency_ns=0", 0ms},
                      LatencyCase{"lead_in_above_the_cap", DEVICE_CLOCK + ";latency_ns=5000000000", MAX_DRAIN_WAIT},
                      LatencyCase{"lead_in_negative", DEVICE_CLOCK + ";latency_ns=-1", 0ms},
                      LatencyCase{"lead_in_far_below_zero", DEVICE_CLOCK + ";latency_ns=-5000000000", 0ms}),
    [](const auto& info) { return info.param.name; });

TEST_F(Timeline, a_failed_clock_read_is_no_reading_and_moves_no_tone_or_line) {
  // A read that writes nothing leaves the values at -1, not at a clock of 0.
  for (const std::string& script : {DEVICE_CLOCK, SCHEDULED}) {
    const std::chrono::nanoseconds start = clock.since_start();
    const std::chrono::nanoseconds first = clock.device_time() + FAKE_UPDATE;
    TonePlayer& tones = logged_player_for(script + ";null=alcGetInteger64vSOFT#3;null=alcGetInteger64vSOFT#9" +
                                          ";null=alcGetInteger64vSOFT#20");
    play(tones, WORKED_EXAMPLE_TONES);
    const auto onsets = timeline(first, WORKED_EXAMPLE_TONES);
    expect_onsets_on(tone_onsets(fake.calls()), onsets);
    std::vector<std::chrono::nanoseconds> heard;
    heard.reserve(onsets.size());
    for (const auto onset : onsets) {
      heard.push_back(onset - first + FAKE_UPDATE + start);
    }
    expect_lines_at(heard);
    lines.shown.clear();
  }
}

TEST_F(Timeline, a_line_due_with_a_handover_is_shown_before_it) {
  // Three 300 ms tones, 400 ms slots, heard a handover lead short of a slot
  // after they begin: each line is due at the next tone's handover.
  const std::vector<std::pair<float, std::uint32_t>> long_tones(3, {329.63F, 300});
  const std::chrono::nanoseconds latency = 400ms - HANDOVER_LEAD;
  TonePlayer& tones = logged_player_for(SCHEDULED + ";latency_ns=" + ns(latency));
  play(tones, long_tones);
  const auto onsets = timeline(FIRST_ONSET, long_tones);
  expect_onsets_on(tone_onsets(fake.calls()), onsets);
  const auto calls = fake.calls();
  for (std::size_t line = 1; line <= 2; ++line) {
    const auto next_start = std::ranges::find_if(calls, [&](const std::string& call) {
      return call.starts_with("alSourcePlayAtTimeSOFT(" + std::to_string(line + 1) + ",");
    });
    ASSERT_NE(next_start, calls.end());
    EXPECT_LT(lines.shown[line - 1].calls_before, static_cast<std::size_t>(next_start - calls.begin()))
        << "line " << line;
  }
  std::vector<std::chrono::nanoseconds> heard;
  heard.reserve(onsets.size());
  for (const auto onset : onsets) {
    heard.push_back(onset - RecordingClock::DEVICE_CLOCK_AHEAD + latency);
  }
  expect_lines_at(heard);
}

TEST_F(Timeline, a_latency_longer_than_a_slot_keeps_every_tone_a_lead_ahead_and_the_lines_in_order) {
  // Ten moves of the smallest disc: 100 ms slots, heard 250 ms after their
  // slots, each tone asked three times before it reports AL_STOPPED.
  const std::vector<std::pair<float, std::uint32_t>> smallest(10, {329.63F, 75});
  TonePlayer& tones = logged_player_for(DEVICE_CLOCK + ";latency_ns=250000000;playing_queries=3");
  play(tones, smallest);
  const auto onsets = timeline(FIRST_ONSET, smallest);
  expect_onsets_on(tone_onsets(fake.calls()), onsets);
  std::vector<std::chrono::nanoseconds> heard;
  heard.reserve(onsets.size());
  for (const auto onset : onsets) {
    heard.push_back(onset - RecordingClock::DEVICE_CLOCK_AHEAD + 250ms);
  }
  expect_lines_at(heard);
  // Each tone is handed over its lead ahead of its slot, as its offset into
  // the silence shows.
  const auto calls = calls_that_matter(fake.calls());
  EXPECT_THAT(calls, ::testing::Contains("alSourcei(1, AL_SAMPLE_OFFSET, " + lead_in_offset(FAKE_UPDATE) + ")"));
  EXPECT_THAT(calls, ::testing::Contains("alSourcei(2, AL_SAMPLE_OFFSET, " +
                                         lead_in_offset(HANDOVER_LEAD - FIRST_MOVE_POLL) + ")"));
  for (std::size_t tone = 3; tone <= smallest.size(); ++tone) {
    EXPECT_THAT(calls, ::testing::Contains("alSourcei(" + std::to_string(tone) + ", AL_SAMPLE_OFFSET, " +
                                           lead_in_offset(HANDOVER_LEAD) + ")"));
  }
  // No tone is deleted before it reports AL_STOPPED, and the latency holds
  // back lines, not tones: no more are alive at once than the lead allows
  // (the one still asked whether it has played out, the one playing, the
  // one handed over more than a 100 ms slot ahead, the one made next).
  EXPECT_THAT(calls, ::testing::Not(::testing::Contains(::testing::StartsWith("FAULT"))));
  EXPECT_EQ(sources_alive(calls), (SourcesAlive{.most = 4, .left = 0}));
}

TEST_F(Timeline, a_line_waits_for_the_tone_before_it_to_play_out) {
  // The first tone reports AL_PLAYING far beyond its slot: the second line
  // comes only once it has stopped.
  TonePlayer& tones = logged_player_for(DEVICE_CLOCK + ";playing_queries=60");
  play(tones, {WORKED_EXAMPLE_TONES[0], WORKED_EXAMPLE_TONES[1]});
  ASSERT_EQ(lines.shown.size(), 2U);
  EXPECT_EQ(lines.shown[0].at, FAKE_UPDATE);
  const auto calls = fake.calls();
  const auto first_deleted = std::ranges::find(calls, "alDeleteSources(1, 1)");
  ASSERT_NE(first_deleted, calls.end());
  EXPECT_GT(lines.shown[1].calls_before, static_cast<std::size_t>(first_deleted - calls.begin()));
  EXPECT_GT(lines.shown[1].at, FAKE_UPDATE + 100ms);
}

TEST_F(Timeline, a_tone_is_deleted_only_once_it_reports_stopped_and_few_exist_at_once) {
  // With a device clock the next tone is made while two may still play,
  // and a tone is asked once an update: three answers of AL_PLAYING keep it
  // alive three updates longer, beside one more. Without a device clock,
  // each is made at its slot.
  for (const auto& [script, most] :
       {std::pair{SCHEDULED + ";playing_queries=3", 4}, std::pair{DEVICE_CLOCK + ";playing_queries=3", 4},
        std::pair{std::string{"playing_queries=3"}, 2}}) {
    TonePlayer& tones = logged_player_for(script);
    play(tones, WORKED_EXAMPLE_TONES);
    const auto calls = calls_that_matter(fake.calls());
    EXPECT_THAT(calls, ::testing::Not(::testing::Contains(::testing::StartsWith("FAULT")))) << script;
    for (std::size_t i = 2; i < calls.size(); ++i) {
      if (calls[i].starts_with("alDeleteSources")) {
        EXPECT_THAT(calls[i - 2], ::testing::EndsWith("AL_SOURCE_STATE) = AL_STOPPED")) << script;
        EXPECT_EQ(calls[i - 1], "alGetError() = 0") << script;
      }
    }
    EXPECT_EQ(sources_alive(calls), (SourcesAlive{.most = most, .left = 0})) << script;
  }
}

TEST_F(Timeline, a_fatal_stop_comes_after_every_line_that_waited) {
  // The third tone's upload fails while the first two lines wait for their
  // tones to be heard.
  // The lead-in's silence is the first upload.
  TonePlayer& tones = logged_player_for(DEVICE_CLOCK + ";latency_ns=250000000;raise=alBufferData#4:0xA005");
  for (std::size_t i = 0; i < 2; ++i) {
    tones.queue_line(line_of(i + 1));
    ASSERT_TRUE(tones.play_tone(329.63F, 75).has_value());
  }
  EXPECT_TRUE(lines.shown.empty());
  tones.queue_line(line_of(3));
  EXPECT_THROW(std::ignore = tones.play_tone(329.63F, 75), FatalStop);
  EXPECT_THAT(lines.texts(), ElementsAre(line_of(1), line_of(2), line_of(3)));
}

TEST_F(Timeline, a_clock_that_cannot_be_read_for_a_start_stops_after_every_line_that_waited) {
  // Every read of the device clock for the third tone's start fails, while
  // the first two lines wait for their tones to be heard.
  const std::string script = SCHEDULED + ";latency_ns=250000000";
  const auto third_start_read = [&] {
    TonePlayer& tones = logged_player_for(script);
    play(tones, {WORKED_EXAMPLE_TONES[0], WORKED_EXAMPLE_TONES[1], WORKED_EXAMPLE_TONES[2]});
    int reads = 0;
    int clock_reads = 0;
    for (const std::string& call : fake.calls()) {
      if (call.starts_with("alcGetInteger64vSOFT(")) {
        ++reads;
        if (call.contains("ALC_DEVICE_CLOCK_SOFT, 1)") && ++clock_reads == 3) {
          return reads;
        }
      }
    }
    return 0;
  }();
  ASSERT_GT(third_start_read, 0);
  lines.shown.clear();
  std::string failing = script;
  for (int attempt = 0; attempt < CLOCK_READ_ATTEMPTS; ++attempt) {
    failing += ";null=alcGetInteger64vSOFT#" + std::to_string(third_start_read + attempt);
  }
  TonePlayer& tones = logged_player_for(failing);
  for (std::size_t i = 0; i < 2; ++i) {
    tones.queue_line(line_of(i + 1));
    const auto& [frequency, length_ms] = WORKED_EXAMPLE_TONES[i];
    ASSERT_TRUE(tones.play_tone(frequency, length_ms).has_value());
  }
  EXPECT_TRUE(lines.shown.empty());
  tones.queue_line(line_of(3));
  const auto& [frequency, length_ms] = WORKED_EXAMPLE_TONES[2];
  EXPECT_THROW(std::ignore = tones.play_tone(frequency, length_ms), FatalStop);
  EXPECT_THAT(lines.texts(), ElementsAre(line_of(1), line_of(2), line_of(3)));
}

struct StartWay {
  std::string name;
  std::string script;
};

class TimelineInARun : public ::testing::TestWithParam<StartWay> {};

TEST_P(TimelineInARun, a_source_that_never_stops_ends_the_run_with_101_at_the_answer_limit) {
  // The first tone never plays out: the second line, which waits for it,
  // never comes.
  const std::string script = GetParam().script + ";playing_queries=forever";
  const auto started = std::chrono::steady_clock::now();
  const auto run = run_program({.args = {"2"}, .fake_openal_script = script});
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(run.status, FATAL_STATUS);
  EXPECT_THAT(run.errors, ElementsAre("hanoi-tones: playing a tone: the sound system did not answer within 10 s"));
  EXPECT_EQ(run.out, "Found device: Fake Device\nMoving disc size 1/1 from 1 to 2\n");
  EXPECT_GE(took, 10s);
}

INSTANTIATE_TEST_SUITE_P(Starts, TimelineInARun,
                         ::testing::Values(StartWay{"scheduled", SCHEDULED}, StartWay{"device_clock", DEVICE_CLOCK},
                                           StartWay{"steady_clock", ""}),
                         [](const auto& info) { return info.param.name; });

// A reading held up in its call, as a loaded machine does now and then,
// has a device time from well before its steady time: taken as it came, it
// looks like a device fallen behind, and the tone playing is placed again.
// Started at times on the clock, as no start is made again after a mix.
TEST(ReadingsInARun, one_held_up_in_its_call_is_made_again_and_breaks_nothing) {
  const auto run = run_program({.args = {"3"}, .fake_openal_script = SCHEDULED + ";reading_held_up=800:60000000"});
  EXPECT_EQ(run.status, 0);
  const auto names = call_names(run.al_calls);
  EXPECT_EQ(std::ranges::count(names, "alSourcePlayAtTimeSOFT") + std::ranges::count(names, "alSourcePlay"), 7);
  EXPECT_THAT(names, ::testing::Not(::testing::Contains("alSourceRewind")));
}

// ---- A tone that is not heard ends the run, as the program runs it. ----

struct PlaybackFailureRow {
  std::string name;
  std::string discs;
  std::string script;
  std::string out_after_devices;  // the move lines and the failure line
  std::size_t tones_released;     // tones deleted before the failure, each once it has played out
  std::string last_call;          // the failure is reported right after it
};

void PrintTo(const PlaybackFailureRow& row, std::ostream* out) {
  *out << row.name;
}

class PlaybackFailures : public ::testing::TestWithParam<PlaybackFailureRow> {};

TEST_P(PlaybackFailures, end_with_status_2_and_the_failure_line_releasing_nothing) {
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
const std::string FIRST_TWO_OF_TWO_DISCS = "Moving disc size 1/1 from 1 to 2\nMoving disc size 2/2 from 1 to 3\n";
const std::string LONG_LATENCY = DEVICE_CLOCK + ";latency_ns=250000000";

INSTANTIATE_TEST_SUITE_P(
    Table, PlaybackFailures,
    ::testing::Values(
        PlaybackFailureRow{"source_creation_fails_on_tone_2", "2", "raise=alGenSources#2:0xA004",
                           FIRST_TWO_OF_TWO_DISCS + INVALID_OPERATION_LINE, 0, "alGetError() = 40964"},
        PlaybackFailureRow{"start_fails_on_the_only_tone", "1", "raise=alSourcePlay#1:0xA004",
                           "Moving disc size 1/1 from 1 to 3\n" + INVALID_OPERATION_LINE, 0, "alGetError() = 40964"},
        // The first tone has played out and gone by the second's start.
        PlaybackFailureRow{"start_fails_on_tone_2_of_3", "2", "raise=alSourcePlay#2:0xA004",
                           FIRST_TWO_OF_TWO_DISCS + INVALID_OPERATION_LINE, 1, "alGetError() = 40964"},
        PlaybackFailureRow{"attach_fails", "1", "raise=alSourcei:0xA001",
                           "Moving disc size 1/1 from 1 to 3\nFailed to play sound: AUDIO ERROR: AL Invalid Name\n", 0,
                           "alGetError() = 40961"},
        // A failed question whether the last tone has played out is its
        // failure, not an error left pending for a check that never comes.
        PlaybackFailureRow{"play_out_question_fails_on_the_only_tone", "1", "raise=alGetSourcei#1:0xA004",
                           "Moving disc size 1/1 from 1 to 3\n" + INVALID_OPERATION_LINE, 0, "alGetError() = 40964"},
        // Lost by the end of the last tone: the failure comes from the end
        // of the run, as from a tone's start.
        PlaybackFailureRow{"device_lost_during_the_last_tone", "1",
                           "device_extensions=ALC_EXT_disconnect;disconnect_after=1",
                           "Moving disc size 1/1 from 1 to 3\nFailed to play sound: AUDIO ERROR: ALC Invalid Device\n",
                           0, "alcGetIntegerv(device1, ALC_CONNECTED, 1)"},
        PlaybackFailureRow{"device_lost_during_tone_2", "3", "device_extensions=ALC_EXT_disconnect;disconnect_after=2",
                           "Moving disc size 1/1 from 1 to 3\nMoving disc size 2/2 from 1 to 2\n"
                           "Failed to play sound: AUDIO ERROR: ALC Invalid Device\n",
                           1, "alcGetIntegerv(device1, ALC_CONNECTED, 1)"},
        // With a device clock and a long latency, lines still wait to be
        // heard when the failure comes: they are shown first, in order.
        PlaybackFailureRow{"lead_in_source_creation_fails_on_tone_3", "2",
                           LONG_LATENCY + ";raise=alGenSources#3:0xA004",
                           FIRST_TWO_OF_TWO_DISCS + "Moving disc size 1/1 from 2 to 3\n" + INVALID_OPERATION_LINE, 0,
                           "alGetError() = 40964"},
        PlaybackFailureRow{"lead_in_start_fails_on_tone_2_of_3", "2", LONG_LATENCY + ";raise=alSourcePlay@2:0xA004",
                           FIRST_TWO_OF_TWO_DISCS + INVALID_OPERATION_LINE, 0, "alGetError() = 40964"},
        // A mix during tone 1's start has it started again, as a slow
        // machine does: the failure is still tone 2's.
        PlaybackFailureRow{
            "lead_in_start_fails_on_tone_2_after_tone_1_is_started_again", "2",
            LONG_LATENCY + ";mix_during=alSourcePlay#1:" + ns(FAKE_UPDATE) + ";raise=alSourcePlay@2:0xA004",
            FIRST_TWO_OF_TWO_DISCS + INVALID_OPERATION_LINE, 0, "alGetError() = 40964"},
        // The second tone is handed over before the first ends, where the
        // loss is found.
        PlaybackFailureRow{"lead_in_device_lost_during_tone_2", "3",
                           DEVICE_CLOCK + ",ALC_EXT_disconnect;latency_ns=250000000;disconnect_after=2",
                           "Moving disc size 1/1 from 1 to 3\nMoving disc size 2/2 from 1 to 2\n"
                           "Failed to play sound: AUDIO ERROR: ALC Invalid Device\n",
                           0, "alcGetIntegerv(device1, ALC_CONNECTED, 1)"}),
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

TEST(PlaybackFatalStop, a_lead_in_that_cannot_be_made_stops_with_101_before_any_move) {
  const auto run = run_program({.args = {"1"}, .fake_openal_script = DEVICE_CLOCK + ";raise=alBufferData#1:0xA005"});
  EXPECT_EQ(run.status, FATAL_STATUS);
  EXPECT_THAT(run.errors, ElementsAre("hanoi-tones: creating the lead-in's silence: OUT_OF_MEMORY"));
  EXPECT_EQ(run.out, "Found device: Fake Device\n");
  // The failed upload's buffer was deleted before the diagnostic.
  EXPECT_THAT(calls_that_matter(run.calls_before_diagnostic()), ::testing::Contains("alDeleteBuffers(1, 1)"));
  EXPECT_THAT(calls_that_matter(run.calls_after_diagnostic()), ElementsAreArray(TEARDOWN));
}

// ---- The end of a run. ----

struct EndCase {
  std::string name;
  std::string script;
  std::uint32_t length_ms;
  // From when the tone is heard to begin (its line) to the run's end.
  std::chrono::milliseconds end_after;
};

void PrintTo(const EndCase& c, std::ostream* out) {
  *out << c.name;
}

class PlaybackEnd : public Timeline, public ::testing::WithParamInterface<EndCase> {};

// The line comes as the tone is heard to begin, the latency after it is
// mixed: the end is counted from there.
TEST_P(PlaybackEnd, comes_a_margin_after_the_last_tone_is_heard_to_its_end_or_with_its_pause) {
  TonePlayer& tones = logged_player_for(GetParam().script);
  play(tones, {{329.63F, GetParam().length_ms}});
  ASSERT_EQ(lines.shown.size(), 1U);
  EXPECT_NEAR(static_cast<double>(clock.since_start().count()),
              static_cast<double>((lines.shown[0].at + GetParam().end_after).count()),
              static_cast<double>(HALF_A_SAMPLE.count()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlaybackEnd,
    ::testing::Values(
        EndCase{"latency_reported", DEVICE_CLOCK + ";latency_ns=62777732", 75, 75ms + DRAIN_MARGIN},
        EndCase{"no_latency", DEVICE_CLOCK + ";latency_ns=0", 75, 75ms + DRAIN_MARGIN},
        EndCase{"latency_above_the_cap", DEVICE_CLOCK + ";latency_ns=5000000000", 75, 75ms + DRAIN_MARGIN},
        EndCase{"scheduled", SCHEDULED + ";latency_ns=30000000", 75, 75ms + DRAIN_MARGIN},
        EndCase{"pause_longer_than_the_margin", DEVICE_CLOCK + ";latency_ns=30000000", 600, 800ms},
        EndCase{"without_a_device_clock", "device_extensions=", 75, 75ms + FALLBACK_DRAIN_WAIT},
        EndCase{"without_its_query", DEVICE_CLOCK + ";null=alcGetProcAddress", 75, 75ms + FALLBACK_DRAIN_WAIT}),
    [](const auto& info) { return info.param.name; });

std::vector<std::string> then_teardown(std::vector<std::string> calls) {
  calls.insert(calls.end(), TEARDOWN.begin(), TEARDOWN.end());
  return calls;
}

// The end is the timeline's: the pass after the last tone is deleted and its
// wake-up at the end read the clock, and nothing else is asked.
// Each of those two readings is made again where it was held up in its
// call: on a loaded machine (two cores, a busy loop on each, or the rest of
// the suite beside it), a time slice of another process took it past 2 ms.
TEST(PlaybackEndInARun, comes_after_the_last_tone_and_before_the_lead_in_and_the_teardown) {
  const auto run = run_program({.args = {"1"}, .fake_openal_script = DEVICE_CLOCK + ";latency_ns=1000000"});
  EXPECT_EQ(run.status, 0);
  const auto calls = calls_that_matter(run.al_calls);
  const std::string reading = "alcGetInteger64vSOFT(device1, ALC_DEVICE_CLOCK_LATENCY_SOFT, 2)";
  const auto deleted = std::ranges::find(calls, "alDeleteBuffers(1, 2)");
  ASSERT_NE(deleted, calls.end());
  const auto readings_end =
      std::find_if(deleted + 1, calls.end(), [&](const std::string& call) { return call != reading; });
  const auto readings = readings_end - (deleted + 1);
  EXPECT_GE(readings, 2);
  EXPECT_LE(readings, 2 * CLOCK_READ_ATTEMPTS);
  ASSERT_NE(deleted, calls.begin());
  EXPECT_EQ(*(deleted - 1), "alDeleteSources(1, 1)");
  EXPECT_THAT(std::vector(readings_end, calls.end()), ElementsAreArray(then_teardown({"alDeleteBuffers(1, 1)"})));
}

TEST(PlaybackEndInARun, without_the_extension_the_teardown_follows_the_last_tone) {
  const auto run = run_program({.args = {"1"}});
  EXPECT_EQ(run.status, 0);
  const auto calls = calls_that_matter(run.al_calls);
  ASSERT_GE(calls.size(), 6U);
  EXPECT_THAT(std::vector(calls.end() - 6, calls.end()),
              ElementsAreArray(then_teardown({"alDeleteSources(1, 1)", "alDeleteBuffers(1, 1)"})));
}

TEST(PlaybackEndInARun, zero_discs_play_nothing_and_do_not_wait_for_it) {
  const auto run = run_program({.args = {"0"}, .fake_openal_script = DEVICE_CLOCK + ";latency_ns=900000000"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "Found device: Fake Device\n");
  const auto calls = calls_that_matter(run.al_calls);
  ASSERT_GE(calls.size(), 5U);
  EXPECT_THAT(std::vector(calls.end() - 5, calls.end()), ElementsAreArray(then_teardown({"alGetError() = 0"})));
}

}  // namespace
}  // namespace hanoi
