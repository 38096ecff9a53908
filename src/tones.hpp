#pragma once

#include <bit>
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

// One OpenAL source for one tone; deleted when released, and then the
// buffers it holds are let go, its tone's first. It is neither stopped nor
// detached first. Move-only.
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

  // Lets go of the source and its buffers without deleting any in OpenAL:
  // for a run that ends at once, with nothing released.
  void abandon();

 private:
  friend AudioResult<void> attach_buffer(SoundSource& source, std::shared_ptr<SoundBuffer> buffer);
  friend AudioResult<void> queue_buffers(SoundSource& source, std::shared_ptr<SoundBuffer> lead_in,
                                         std::shared_ptr<SoundBuffer> tone);

  std::shared_ptr<const AudioOutput> output_;
  ALuint name_;
  std::shared_ptr<SoundBuffer> lead_in_;  // shared with other sources; released after the tone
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
[[nodiscard]] constexpr std::uint32_t sample_count(std::uint32_t length_ms) {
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
// Queues `lead_in` and then `tone` on the source, which keeps both. Like
// attach_buffer: WRONG_DEVICE for a buffer of another device, and no AL
// error query after the call.
[[nodiscard]] AudioResult<void> queue_buffers(SoundSource& source, std::shared_ptr<SoundBuffer> lead_in,
                                              std::shared_ptr<SoundBuffer> tone);
// Where in its buffers, in samples, the source starts when it is next played.
void set_start_offset(const SoundSource& source, ALint sample);
void start_playback(const SoundSource& source);
// Stops the source and rewinds it to its first buffer's start, its offset
// forgotten (alSourceRewind).
void rewind_playback(const SoundSource& source);

}  // namespace hanoi
