#pragma once

#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "audio_error.hpp"
#include "audio_setup.hpp"

namespace hanoi {

inline constexpr std::int32_t SAMPLE_RATE_HZ = 44100;
inline constexpr std::uint32_t MS_PER_SECOND = 1000;
inline constexpr float TONE_AMPLITUDE = 32767.0F;
// The single-precision value nearest to 2*pi.
inline constexpr float TWO_PI = std::bit_cast<float>(0x40C90FDBU);
// The longest length whose product with the sample rate still fits in 32
// bits: 97391 ms.
inline constexpr std::uint32_t MAX_TONE_MS =
    std::numeric_limits<std::uint32_t>::max() / static_cast<std::uint32_t>(SAMPLE_RATE_HZ);

// Where playback waits. The program sleeps on the monotonic clock; tests
// record the deadlines instead of waiting for them.
class ToneClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  ToneClock() = default;
  ToneClock(const ToneClock&) = delete;
  ToneClock& operator=(const ToneClock&) = delete;
  ToneClock(ToneClock&&) = delete;
  ToneClock& operator=(ToneClock&&) = delete;
  virtual ~ToneClock() = default;

  [[nodiscard]] virtual TimePoint now() = 0;
  virtual void sleep_until(TimePoint deadline) = 0;
};

class SteadyToneClock final : public ToneClock {
 public:
  [[nodiscard]] TimePoint now() override;
  void sleep_until(TimePoint deadline) override;
};

// One OpenAL buffer of one tone's samples; deleted when released. Move-only.
class SoundBuffer {
 public:
  SoundBuffer(std::shared_ptr<const AudioOutput> output, ALuint name);
  SoundBuffer(SoundBuffer&& other) noexcept;
  SoundBuffer& operator=(SoundBuffer&&) = delete;
  SoundBuffer(const SoundBuffer&) = delete;
  SoundBuffer& operator=(const SoundBuffer&) = delete;
  ~SoundBuffer();

  [[nodiscard]] ALuint name() const { return name_; }
  [[nodiscard]] const AudioOutput& output() const { return *output_; }

  // Lets go of the buffer without deleting it in OpenAL.
  void abandon() { output_.reset(); }

 private:
  std::shared_ptr<const AudioOutput> output_;
  ALuint name_;
};

// One OpenAL source for one tone; deleted when released, and then the buffer
// it holds is let go. It is neither stopped nor detached first. Move-only.
class SoundSource {
 public:
  SoundSource(std::shared_ptr<const AudioOutput> output, ALuint name);
  SoundSource(SoundSource&& other) noexcept;
  SoundSource& operator=(SoundSource&&) = delete;
  SoundSource(const SoundSource&) = delete;
  SoundSource& operator=(const SoundSource&) = delete;
  ~SoundSource();

  [[nodiscard]] ALuint name() const { return name_; }
  [[nodiscard]] const AudioOutput& output() const { return *output_; }
  [[nodiscard]] const std::shared_ptr<SoundBuffer>& buffer() const { return buffer_; }

  // Lets go of the source and its buffer without deleting either in OpenAL:
  // for a run that ends at once, with nothing released.
  void abandon();

 private:
  friend AudioResult<void> attach_buffer(SoundSource& source, std::shared_ptr<SoundBuffer> buffer);

  std::shared_ptr<const AudioOutput> output_;
  ALuint name_;
  std::shared_ptr<SoundBuffer> buffer_;
};

// Sample k of a sine at `frequency_hz`, in one fixed single-precision order:
// another grouping of the same factors gives other samples.
[[nodiscard]] inline std::int16_t tone_sample(std::uint32_t k, float frequency_hz) {
  auto x = static_cast<float>(k);
  x = TWO_PI * x;
  x = x * frequency_hz;
  x = x / static_cast<float>(SAMPLE_RATE_HZ);
  const float s = std::sin(x);
  const float y = s * TONE_AMPLITUDE;
  return static_cast<std::int16_t>(y);
}
// length_ms * SAMPLE_RATE_HZ / 1000 in 32-bit arithmetic: for lengths up to
// MAX_TONE_MS.
[[nodiscard]] inline std::uint32_t sample_count(std::uint32_t length_ms) {
  return length_ms * static_cast<std::uint32_t>(SAMPLE_RATE_HZ) / MS_PER_SECOND;
}

// tone_sample for k = 0 .. count-1.
[[nodiscard]] std::vector<std::int16_t> tone_samples(float frequency_hz, std::uint32_t count);

[[nodiscard]] AudioResult<SoundSource> create_source(const AudioOutput& output);
[[nodiscard]] AudioResult<SoundBuffer> create_mono16_buffer(const AudioOutput& output,
                                                            std::vector<std::int16_t> samples,
                                                            std::int32_t frequency_hz);
// The upload step of create_mono16_buffer: `count` samples from `samples`.
// More than 2147483647 bytes are refused with INVALID_VALUE before
// alBufferData, and a buffer that is refused or fails is deleted.
[[nodiscard]] AudioResult<SoundBuffer> upload_mono16(SoundBuffer buffer, const std::int16_t* samples, std::size_t count,
                                                     std::int32_t frequency_hz);
[[nodiscard]] AudioResult<void> attach_buffer(SoundSource& source, std::shared_ptr<SoundBuffer> buffer);
void start_playback(const SoundSource& source);

// Plays one tone to its end and then a pause of a third of its length. What
// is returned is a tone that was not heard: a failed source creation, an
// error from attaching or starting it (one AL error check after the start
// covers both), or a device lost by the end of the pause (INVALID_DEVICE).
// The last two leave the tone's source and buffer undeleted, as the run ends
// at once. Every other failure is a fatal stop.
[[nodiscard]] AudioResult<void> play_tone(const AudioOutput& output, float frequency_hz, std::uint32_t length_ms,
                                          ToneClock& clock);

// play_tone, or on failure the "Failed to play sound: " line and exit status 2,
// releasing nothing.
void play_move_tone(const AudioOutput& output, float frequency_hz, std::uint32_t length_ms, ToneClock& clock);

// The longest wait for the device's reported latency, and the wait used
// where the device cannot report it.
inline constexpr std::chrono::milliseconds MAX_DRAIN_WAIT{1000};
inline constexpr std::chrono::milliseconds FALLBACK_DRAIN_WAIT{200};

// Waits until the device has played out what it still holds, so that closing
// it does not cut off the end of the last tone. Reads no AL error state.
void wait_for_playback_end(const AudioOutput& output, ToneClock& clock);

}  // namespace hanoi
