#include "tones.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "console.hpp"
#include "fake_openal_control.hpp"
#include "program_run.hpp"

namespace hanoi {
namespace {

using testing::call_names;
using ::testing::ElementsAre;
using testing::FakeOpenAl;
using testing::run_program;

// Virtual time: each deadline is recorded, in ms after the latest now(), and
// reached at once.
class RecordingClock final : public ToneClock {
 public:
  TimePoint now() override {
    started_ = current_;
    return current_;
  }
  void sleep_until(TimePoint deadline) override {
    deadlines_ms.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - started_).count());
    current_ = std::max(current_, deadline);
  }
  std::vector<std::int64_t> deadlines_ms;

 private:
  TimePoint current_{};
  TimePoint started_{};
};

class Tones : public ::testing::Test {
 protected:
  void SetUp() override { output = open_output(""); }

  std::shared_ptr<const AudioOutput> open_output(const std::string& script) {
    fake.configure(script);
    auto library = load_audio_library();
    EXPECT_TRUE(library.has_value());
    auto device = open_default_device(*library);
    EXPECT_TRUE(device.has_value());
    auto created = create_context(*device);
    EXPECT_TRUE(created.has_value());
    fake.configure(script);
    return *created;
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
  RecordingClock clock;
  std::shared_ptr<const AudioOutput> output;
};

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

TEST_F(Tones, one_tone_makes_its_al_calls_in_order_and_sleeps_its_length_then_a_third) {
  ASSERT_TRUE(play_tone(*output, 329.63F, 75, clock).has_value());
  EXPECT_THAT(fake.calls(),
              ElementsAre("alcSetThreadContext(context1)", "alGenSources(1) = 1", "alGetError() = 0",
                          "alcSetThreadContext(context1)", "alGenBuffers(1) = 1", "alGetError() = 0",
                          "alcSetThreadContext(context1)", "alBufferData(1, AL_FORMAT_MONO16, 6614 bytes, 44100 Hz)",
                          "alGetError() = 0", "alcSetThreadContext(context1)", "alSourcei(1, AL_BUFFER, 1)",
                          "alcSetThreadContext(context1)", "alSourcePlay(1)", "alcSetThreadContext(context1)",
                          "alDeleteSources(1, 1)", "alcSetThreadContext(context1)", "alDeleteBuffers(1, 1)"));
  EXPECT_THAT(clock.deadlines_ms, ElementsAre(75, 100));
}

TEST_F(Tones, lengths_give_their_sample_counts_and_waits) {
  struct Case {
    std::uint32_t length_ms;
    std::size_t samples;
    std::int64_t pause_ms;
  };
  for (const Case& c : {Case{75, 3307, 25}, Case{106, 4674, 35}, Case{212, 9349, 70}, Case{1000, 44100, 333},
                        Case{0, 0, 0}, Case{1, 44, 0}, Case{MAX_TONE_MS, 4294943, 32463}}) {
    fake.configure("");
    clock.deadlines_ms.clear();
    ASSERT_TRUE(play_tone(*output, 261.63F, c.length_ms, clock).has_value());
    EXPECT_EQ(uploaded_samples().size(), c.samples) << c.length_ms << " ms";
    EXPECT_THAT(clock.deadlines_ms, ElementsAre(c.length_ms, c.length_ms + c.pause_ms)) << c.length_ms << " ms";
    EXPECT_THAT(fake.calls(), ::testing::Contains("alBufferData(1, AL_FORMAT_MONO16, " + std::to_string(2 * c.samples) +
                                                  " bytes, 44100 Hz)"));
  }
}

TEST_F(Tones, the_worked_examples_tones_agree_with_a_double_precision_sine_within_one_unit) {
  // Single-precision rounding of the phase grows with the sample index; over
  // these lengths it stays within one unit of the same sine taken in double.
  for (const auto& [frequency, length_ms] :
       {std::pair{329.63F, 75U}, std::pair{311.13F, 106U}, std::pair{261.63F, 75U}, std::pair{329.63F, 129U},
        std::pair{293.66F, 75U}, std::pair{493.88F, 106U}}) {
    fake.configure("");
    ASSERT_TRUE(play_tone(*output, frequency, length_ms, clock).has_value());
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
    fake.configure("raise=alGenSources:" + std::to_string(code));
    const auto played = play_tone(*output, 329.63F, 75, clock);
    ASSERT_FALSE(played.has_value());
    EXPECT_EQ(played.error(), AudioError{kind});
    EXPECT_THAT(call_names(fake.calls()), ElementsAre("alcSetThreadContext", "alGenSources", "alGetError"));
  }
  EXPECT_TRUE(clock.deadlines_ms.empty());
}

TEST_F(Tones, an_error_left_by_alSourcePlay_fails_the_next_tones_source) {
  fake.configure("raise=alSourcePlay#1:0xA004");
  ASSERT_TRUE(play_tone(*output, 329.63F, 75, clock).has_value());
  const auto next = play_tone(*output, 311.13F, 106, clock);
  ASSERT_FALSE(next.has_value());
  EXPECT_EQ(next.error(), AudioError{AudioErrorKind::INVALID_OPERATION});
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
  fake.configure(GetParam().script);
  EXPECT_THROW(static_cast<void>(play_tone(*output, 329.63F, GetParam().length_ms, clock)), FatalStop);
  auto names = call_names(fake.calls());
  std::erase(names, "alcSetThreadContext");
  ASSERT_GE(names.size(), 2U);
  EXPECT_EQ(std::vector(names.begin() + 2, names.end()), GetParam().calls_after_gen_sources);
  EXPECT_TRUE(clock.deadlines_ms.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToneFatalStops,
    ::testing::Values(
        FatalCase{"longer_than_the_longest", "", MAX_TONE_MS + 1, {"alDeleteSources"}},
        FatalCase{
            "buffer_creation", "raise=alGenBuffers:0xA005", 75, {"alGenBuffers", "alGetError", "alDeleteSources"}},
        FatalCase{"buffer_upload",
                  "raise=alBufferData:0xA003",
                  75,
                  {"alGenBuffers", "alGetError", "alBufferData", "alGetError", "alDeleteBuffers", "alDeleteSources"}}),
    [](const auto& info) { return info.param.name; });

TEST_F(Tones, more_than_2147483647_bytes_are_refused_before_the_upload) {
  std::vector<std::int16_t> samples(std::size_t{1} << 30U);  // 2^31 bytes
  fake.configure("");
  const auto buffer = create_mono16_buffer(*output, std::move(samples), SAMPLE_RATE_HZ);
  ASSERT_FALSE(buffer.has_value());
  EXPECT_EQ(buffer.error(), AudioError{AudioErrorKind::INVALID_VALUE});
  EXPECT_THAT(fake.calls(), ElementsAre("alcSetThreadContext(context1)", "alGenBuffers(1) = 1", "alGetError() = 0",
                                        "alcSetThreadContext(context1)", "alDeleteBuffers(1, 1)"));
}

TEST_F(Tones, a_buffer_of_another_device_is_refused_without_an_al_call) {
  fake.configure("");
  auto library = load_audio_library();
  auto other_device = open_default_device(*library);
  auto other = create_context(*other_device);
  ASSERT_TRUE(other.has_value());
  auto source = create_source(*output);
  auto buffer = create_mono16_buffer(**other, {1, 2, 3}, SAMPLE_RATE_HZ);
  ASSERT_TRUE(source.has_value() && buffer.has_value());
  fake.configure("");
  const auto attached = attach_buffer(*source, std::make_shared<SoundBuffer>(std::move(*buffer)));
  ASSERT_FALSE(attached.has_value());
  EXPECT_EQ(attached.error(), AudioError{AudioErrorKind::WRONG_DEVICE});
  // The refused buffer was released right there.
  EXPECT_THAT(call_names(fake.calls()), ElementsAre("alcSetThreadContext", "alDeleteBuffers"));
}

TEST_F(Tones, attaching_replaces_the_buffer_a_source_held) {
  auto source = create_source(*output);
  auto first = create_mono16_buffer(*output, {1}, SAMPLE_RATE_HZ);
  auto second = create_mono16_buffer(*output, {2}, SAMPLE_RATE_HZ);
  ASSERT_TRUE(source && first && second);
  ASSERT_TRUE(attach_buffer(*source, std::make_shared<SoundBuffer>(std::move(*first))).has_value());
  fake.configure("");
  ASSERT_TRUE(attach_buffer(*source, std::make_shared<SoundBuffer>(std::move(*second))).has_value());
  EXPECT_THAT(fake.calls(), ElementsAre("alcSetThreadContext(context1)", "alSourcei(1, AL_BUFFER, 2)",
                                        "alcSetThreadContext(context1)", "alDeleteBuffers(1, 1)"));
}

// ---- The playback failure, run as the program. ----

TEST(PlaybackFailure, ends_the_run_with_status_2_and_one_line_releasing_nothing) {
  const auto run = run_program({.args = {"2"}, .fake_openal_script = "raise=alSourcePlay#1:0xA004"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out,
            "Found device: Fake Device\n"
            "Moving disc size 1/1 from 1 to 2\n"
            "Moving disc size 2/2 from 1 to 3\n"
            "Failed to play sound: AUDIO ERROR: AL Invalid Operation\n");
  EXPECT_THAT(run.errors, ElementsAre());
  EXPECT_EQ(run.al_calls.back(), "alGetError() = 40964");
  // Only the first tone's source was ever deleted.
  const auto names = call_names(run.al_calls);
  EXPECT_EQ(std::count(names.begin(), names.end(), "alDeleteSources"), 1);
}

TEST(PlaybackFailure, a_closed_stdout_still_ends_with_status_2) {
  const auto run = run_program({.args = {"1"},
                                .fake_openal_script = "raise=alGenSources:0xA002",
                                .stdout_kind = testing::Launch::Stdout::CLOSED});
  EXPECT_EQ(run.status, 2);
  EXPECT_THAT(run.errors, ElementsAre());
}

TEST(PlaybackFatalStop, a_failed_upload_stops_with_101_after_releasing_source_and_output) {
  const auto run = run_program({.args = {"1"}, .fake_openal_script = "raise=alBufferData:0xA005"});
  EXPECT_EQ(run.status, FATAL_STATUS);
  ASSERT_EQ(run.errors.size(), 1U);
  EXPECT_THAT(run.errors[0], ::testing::HasSubstr("OUT_OF_MEMORY"));
  EXPECT_THAT(run.calls_after_diagnostic(),
              ElementsAre("alcSetThreadContext(context1)", "alDeleteSources(1, 1)", "alcSetThreadContext(NULL)",
                          "alcDestroyContext(context1)", "alcCloseDevice(device1)", "unloaded"));
}

}  // namespace
}  // namespace hanoi

namespace hanoi {
namespace {

class PlaybackEnd : public Tones {};

TEST_F(PlaybackEnd, waits_for_the_latency_the_device_reports_within_a_cap) {
  struct Case {
    std::string script;
    std::int64_t wait_ms;
  };
  for (const Case& c :
       {Case{"device_extensions=ALC_SOFT_device_clock;latency_ns=62777732", 62},
        Case{"device_extensions=ALC_SOFT_device_clock;latency_ns=0", 0},
        Case{"device_extensions=ALC_SOFT_device_clock;latency_ns=5000000000", 1000},
        Case{"device_extensions=ALC_SOFT_device_clock;latency_ns=-1", 200},
        Case{"device_extensions=ALC_SOFT_device_clock;null=alcGetProcAddress", 200}, Case{"device_extensions=", 200}}) {
    fake.configure(c.script);
    clock.deadlines_ms.clear();
    wait_for_playback_end(*output, clock);
    EXPECT_THAT(clock.deadlines_ms, ElementsAre(c.wait_ms)) << c.script;
    EXPECT_THAT(call_names(fake.calls()), ::testing::Not(::testing::Contains("alGetError"))) << c.script;
  }
}

TEST(PlaybackEndInARun, comes_after_the_last_tone_and_before_the_teardown) {
  const auto run =
      run_program({.args = {"1"}, .fake_openal_script = "device_extensions=ALC_SOFT_device_clock;latency_ns=1000000"});
  EXPECT_EQ(run.status, 0);
  const std::vector<std::string> end(run.al_calls.end() - 8, run.al_calls.end());
  EXPECT_THAT(end, ElementsAre("alDeleteBuffers(1, 1)", "alcIsExtensionPresent(device1, ALC_SOFT_device_clock) = 1",
                               "alcGetProcAddress(device1, alcGetInteger64vSOFT)",
                               "alcGetInteger64vSOFT(device1, ALC_DEVICE_LATENCY_SOFT, 1)", "alcSetThreadContext(NULL)",
                               "alcDestroyContext(context1)", "alcCloseDevice(device1)", "unloaded"))
      << ::testing::PrintToString(run.al_calls);
}

TEST(PlaybackEndInARun, without_the_extension_only_the_probe_precedes_the_teardown) {
  const auto run = run_program({.args = {"1"}});
  EXPECT_EQ(run.status, 0);
  const std::vector<std::string> end(run.al_calls.end() - 7, run.al_calls.end());
  EXPECT_THAT(end, ElementsAre("alcSetThreadContext(context1)", "alDeleteBuffers(1, 1)",
                               "alcIsExtensionPresent(device1, ALC_SOFT_device_clock) = 0", "alcSetThreadContext(NULL)",
                               "alcDestroyContext(context1)", "alcCloseDevice(device1)", "unloaded"));
}

}  // namespace
}  // namespace hanoi
