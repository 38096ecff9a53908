/*
 * Checks tone synthesis and the ownership of the audio objects that carry it to OpenAL. Samples
 * are first compared with fixed values and with a separately written calculation, then read back
 * from a fake OpenAL after a real upload. The remaining tests compare the fake's recorded calls
 * with an exact list, so both refusals and the order of deletions are visible. Several of them
 * call configure("") just before the step under test, so that earlier set-up calls stay out of
 * that list.
 */
#include "tones.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "audio_fixture.hpp"
#include "fake_openal_control.hpp"
#include "program_run.hpp"

namespace hanoi {
namespace {

using testing::calls_that_matter;
using ::testing::ElementsAre;
using testing::FakeOpenAl;

class Tones : public ::testing::Test {
 protected:
  // Each test gets a new fake and a new output, so the object names expected in the call lists
  // start from 1 again.
  void SetUp() override { output = testing::open_fake_output(fake, ""); }

  // A tone's samples made and uploaded as the player does.
  void upload_tone(float frequency_hz, std::uint32_t length_ms) const {
    // The returned buffer is discarded, so its handle is gone when this statement ends. Callers
    // look at the samples through the fake's last_buffer_samples().
    std::ignore = testing::value_or_throw(
        create_mono16_buffer(*output, tone_samples(frequency_hz, sample_count(length_ms)), SAMPLE_RATE_HZ),
        "uploading a tone");
  }

  FakeOpenAl fake;
  // Declared after fake so that it is destroyed first, while the fake it was opened on still
  // exists.
  std::shared_ptr<const AudioOutput> output;
};

// The three-disc run's tones: (frequency, length).
const std::vector<std::pair<float, std::uint32_t>> WORKED_EXAMPLE_TONES{
    {329.63F, 75}, {311.13F, 106}, {261.63F, 75}, {329.63F, 129}, {293.66F, 75}, {493.88F, 106}, {329.63F, 75}};

TEST(ToneSample, follows_the_single_precision_order) {
  EXPECT_EQ(tone_sample(0, 329.63F), 0);
  EXPECT_EQ(tone_sample(0, 493.88F), 0);
  // For k = 1 the phase is about 0.04696, its sine about 0.04695, and times 32767 that is about
  // 1538.3, cut to 1538.
  EXPECT_EQ(tone_samples(329.63F, 5), (std::vector<std::int16_t>{0, 1538, 3073, 4601, 6119}));
  // Pins the constant bit for bit. The comparisons below use TWO_PI on both sides, so they would
  // not notice a changed value.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(TWO_PI), 0x40C90FDBU);
}

TEST(ToneSample, never_reaches_minus_32768) {
  for (std::uint32_t k = 0; k < 44100; ++k) {
    ASSERT_GE(tone_sample(k, 392.0F), -32767);
  }
}

// The same steps written another way: each single-precision operation as the
// exact double-precision result rounded once to float, which is the same
// value for a product or a quotient of two floats.
std::int16_t independent_sample(std::uint32_t k, float frequency_hz) {
  // The product of two 24-bit significands fits in a double's 53 bits, so the cast to float is the
  // only rounding. Converting k is exact up to 2^24, far above the sample counts used here.
  const auto x1 = static_cast<float>(static_cast<double>(TWO_PI) * static_cast<double>(static_cast<float>(k)));
  const auto x2 = static_cast<float>(static_cast<double>(x1) * static_cast<double>(frequency_hz));
  const auto x3 = static_cast<float>(static_cast<double>(x2) / 44100.0);
  // The sine stays in single precision, so this only cross-checks the arithmetic around it. The
  // next test compares with a double-precision sine.
  const auto y = static_cast<float>(static_cast<double>(sinf(x3)) * 32767.0);
  return static_cast<std::int16_t>(std::trunc(static_cast<double>(y)));
}

TEST_F(Tones, every_uploaded_sample_of_the_worked_example_follows_the_exact_order) {
  for (const auto& [frequency, length_ms] : WORKED_EXAMPLE_TONES) {
    upload_tone(frequency, length_ms);
    const auto samples = fake.last_buffer_samples();
    // 441 / 10 is 44100 samples per second expressed per millisecond, multiplied first and then
    // cut: 75 ms gives 33075 / 10 = 3307. Checking the size also keeps an empty upload from
    // passing the loop unnoticed.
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
    upload_tone(frequency, length_ms);
    const auto samples = fake.last_buffer_samples();
    ASSERT_EQ(samples.size(), length_ms * 441 / 10);
    for (std::size_t k = 0; k < samples.size(); ++k) {
      const double phase =
          static_cast<double>(TWO_PI) * static_cast<double>(k) * static_cast<double>(frequency) / 44100.0;
      // Truncation turns a tiny difference into a whole unit when it straddles an integer: 99.999
      // becomes 99 and 100.001 becomes 100.
      ASSERT_NEAR(samples[k], std::trunc(std::sin(phase) * 32767.0), 1.0) << frequency << " Hz, sample " << k;
    }
  }
}

TEST_F(Tones, more_than_2147483647_bytes_are_refused_before_the_upload) {
  // Nothing lies behind the samples: a refused upload never reads them, and
  // the fake copies nothing from NULL.
  fake.configure("");
  // 2^30 samples of two bytes are 2147483648 bytes, one more than a signed 32-bit size can hold.
  const auto refused = upload_mono16(SoundBuffer{output, 8}, nullptr, std::size_t{1} << 30U, SAMPLE_RATE_HZ);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), AudioError{AudioErrorKind::INVALID_VALUE});
  // No alBufferData appears, and the buffer handed over is deleted by the refusal.
  EXPECT_THAT(calls_that_matter(fake.calls()), ElementsAre("alDeleteBuffers(1, 8)"));
}

TEST_F(Tones, the_largest_accepted_upload_passes_its_size_in_bytes) {
  fake.configure("");
  // One sample fewer gives 2147483646 bytes, the largest even size within the limit.
  const auto accepted = upload_mono16(SoundBuffer{output, 7}, nullptr, (std::size_t{1} << 30U) - 1, SAMPLE_RATE_HZ);
  ASSERT_TRUE(accepted.has_value());
  EXPECT_THAT(calls_that_matter(fake.calls()),
              ElementsAre("alBufferData(7, AL_FORMAT_MONO16, 2147483646 bytes, 44100 Hz)", "alGetError() = 0"));
}

TEST_F(Tones, a_buffer_of_another_device_is_refused_without_an_al_call) {
  // Both outputs share one fake, so their calls land in the same record.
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
  // The order matters: OpenAL refuses to delete a buffer that is still attached to a source, so
  // the new one is attached first.
  EXPECT_THAT(calls_that_matter(fake.calls()), ElementsAre("alSourcei(1, AL_BUFFER, 2)", "alDeleteBuffers(1, 1)"));
}

TEST_F(Tones, a_lead_in_is_queued_before_the_tone_and_deleted_with_its_last_source) {
  auto lead_in = std::make_shared<SoundBuffer>(
      testing::value_or_throw(create_mono16_buffer(*output, {0, 0}, SAMPLE_RATE_HZ), "creating the lead-in"));
  // Optionals let the test destroy each source at a chosen moment.
  std::optional<SoundSource> sources[2];
  for (auto& source : sources) {
    source.emplace(testing::value_or_throw(create_source(*output), "creating a source"));
    auto tone = testing::value_or_throw(create_mono16_buffer(*output, {1}, SAMPLE_RATE_HZ), "creating a tone");
    ASSERT_TRUE(queue_buffers(*source, lead_in, std::make_shared<SoundBuffer>(std::move(tone))).has_value());
  }
  // Drops the test's own share, leaving the two sources as the only owners of the lead-in.
  lead_in.reset();
  fake.configure("");
  sources[0].reset();
  sources[1].reset();
  // Each source goes before its own tone, buffers 2 and 3. The shared lead-in, buffer 1, survives
  // the first source and is deleted only after the second.
  EXPECT_THAT(calls_that_matter(fake.calls()),
              ElementsAre("alDeleteSources(1, 1)", "alDeleteBuffers(1, 2)", "alDeleteSources(1, 2)",
                          "alDeleteBuffers(1, 3)", "alDeleteBuffers(1, 1)"));
}

TEST_F(Tones, queueing_names_the_lead_in_first_and_refuses_a_buffer_of_another_device) {
  auto other = testing::open_fake_output(fake, "");
  auto source = testing::value_or_throw(create_source(*output), "creating a source");
  const auto buffer_on = [&](const AudioOutput& where) {
    return std::make_shared<SoundBuffer>(
        testing::value_or_throw(create_mono16_buffer(where, {1}, SAMPLE_RATE_HZ), "creating a buffer"));
  };
  // Puts the foreign buffer first as lead-in, then as tone, so a check of just one argument would
  // fail. The same source must still accept a valid pair afterwards.
  for (const auto& [lead_in_output, tone_output] : {std::pair{other, output}, std::pair{output, other}}) {
    auto lead_in = buffer_on(*lead_in_output);
    auto tone = buffer_on(*tone_output);
    const auto queued = queue_buffers(source, std::move(lead_in), std::move(tone));
    ASSERT_FALSE(queued.has_value());
    EXPECT_EQ(queued.error(), AudioError{AudioErrorKind::WRONG_DEVICE});
  }
  fake.configure("");
  auto lead_in = buffer_on(*output);
  auto tone = buffer_on(*output);
  ASSERT_TRUE(queue_buffers(source, std::move(lead_in), std::move(tone)).has_value());
  EXPECT_THAT(calls_that_matter(fake.calls()), ::testing::Contains("alSourceQueueBuffers(1, 2: 1 2)"));
  // Both handles were moved into the call, so the absence of deletions shows that the source keeps
  // the buffers alive.
  EXPECT_THAT(calls_that_matter(fake.calls()), ::testing::Not(::testing::Contains(::testing::StartsWith("alDelete"))));
}

}  // namespace
}  // namespace hanoi
