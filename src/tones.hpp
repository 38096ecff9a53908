#pragma once

#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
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

// What starts a tone at a time on the device's own clock, exact to the
// sample: ALC_SOFT_device_clock and AL_SOFT_source_start_delay.
struct ScheduledStarts {
  LPALCGETINTEGER64VSOFT get_integer64;
  PlaySourceAtTime play_at_time;
};
// None where the device or its context lacks either extension.
[[nodiscard]] std::optional<ScheduledStarts> probe_scheduled_starts(const AudioOutput& output);

// How far ahead of the device clock each tone is scheduled: more than the
// mixer may run ahead of it in one step, so that it has not mixed past a
// tone's slot when the tone is handed over.
inline constexpr std::chrono::milliseconds SCHEDULING_LEAD{100};
// Without scheduled starts, a tone started this little after its slot still
// keeps the timeline: the work between two tones takes a fraction of it.
inline constexpr std::chrono::milliseconds ON_TIME_TOLERANCE{2};
// How often a tone that has had its time is asked whether it has played out.
inline constexpr std::chrono::milliseconds PLAY_OUT_POLL{2};

// Plays the tones of a run on one timeline: tone k's slot begins where the
// slot of tone k-1 ends, its length plus a pause of a third of it later, and
// the program goes on to the next move at the end of each slot. A tone that
// cannot start in its slot, because the program was held up, starts at once
// and the timeline begins again from it. A tone's source and buffer are
// deleted only once the source reports AL_STOPPED, which is waited for once
// the next tone has started (or at the end, in finish): at most two exist at
// once.
class TonePlayer {
 public:
  TonePlayer(const AudioOutput& output, ToneClock& clock);
  TonePlayer(const TonePlayer&) = delete;
  TonePlayer& operator=(const TonePlayer&) = delete;
  TonePlayer(TonePlayer&&) = delete;
  TonePlayer& operator=(TonePlayer&&) = delete;
  ~TonePlayer() = default;

  // Plays one tone in its slot. What is returned is a tone that was not
  // heard: a failed source creation, an error from attaching or starting it
  // (one AL error check after the start covers both), or a device lost by
  // the end of the slot or while a tone plays out (INVALID_DEVICE). The last
  // two leave every source and buffer undeleted, as the run ends at once.
  // Every other failure is a fatal stop, and a tone that does not play out
  // within SOUND_SYSTEM_ANSWER_LIMIT of its wait ends the process (watchdog).
  [[nodiscard]] AudioResult<void> play_tone(float frequency_hz, std::uint32_t length_ms);
  // Waits for the last tone to play out and deletes it; failures as above.
  [[nodiscard]] AudioResult<void> finish();

 private:
  using DeviceTime = std::chrono::nanoseconds;

  // Start `source` in its slot, and return when to go on to the next move.
  ToneClock::TimePoint start_on_steady_clock(const SoundSource& source, std::chrono::milliseconds slot_length);
  ToneClock::TimePoint start_on_device_clock(const ScheduledStarts& starts, const SoundSource& source,
                                             std::chrono::milliseconds slot_length);
  [[nodiscard]] AudioResult<void> wait_until_played_out(const SoundSource& source);
  // Waits for the tone before to play out, then deletes it.
  [[nodiscard]] AudioResult<void> release_played_out();
  // For a run that ends at once: nothing is deleted.
  void abandon(SoundSource& source);

  const AudioOutput& output_;
  ToneClock& clock_;
  std::optional<ScheduledStarts> scheduled_;
  // Where the next tone's slot begins, on the clock that starts the tones.
  std::optional<ToneClock::TimePoint> next_slot_;
  std::optional<DeviceTime> next_device_slot_;
  std::optional<SoundSource> playing_out_;  // the tone before, until it has played out
};

// play_tone, or on failure the "Failed to play sound: " line and exit status 2,
// releasing nothing.
void play_move_tone(TonePlayer& player, float frequency_hz, std::uint32_t length_ms);
// finish, failing the same way.
void finish_playback(TonePlayer& player);

// The longest wait for the device's reported latency, and the wait used
// where the device cannot report it.
inline constexpr std::chrono::milliseconds MAX_DRAIN_WAIT{1000};
inline constexpr std::chrono::milliseconds FALLBACK_DRAIN_WAIT{200};
// Waited on top of a reported latency: PipeWire takes a stream's last
// quantum (about 21 ms) after the latency that OpenAL Soft reports for it,
// and closing the device any sooner cut off the end of the last tone.
inline constexpr std::chrono::milliseconds DRAIN_MARGIN{50};

// Waits until the device has played out what it still holds, so that closing
// it does not cut off the end of the last tone. Reads no AL error state.
void wait_for_playback_end(const AudioOutput& output, ToneClock& clock);

}  // namespace hanoi
