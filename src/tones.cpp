#include "tones.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "console.hpp"
#include "platform/sleep.hpp"
#include "platform/streams.hpp"

namespace hanoi {
namespace {

constexpr int PLAYBACK_FAILED_STATUS = 2;

// What the device still holds to play, as it reports it. Without a report:
// OpenAL Soft mixes three periods of 1024 frames ahead (about 70 ms at
// 44.1 kHz) and a sound server adds a few tens of ms more; 200 ms covers both
// and is still too short to notice at the end of a run.
std::chrono::nanoseconds device_latency(const AudioOutput& output) {
  const OpenAlFunctions& al = output.al();
  ALCdevice* const device = output.device().handle();
  if (al.alcIsExtensionPresent(device, "ALC_SOFT_device_clock") != ALC_TRUE) {
    return FALLBACK_DRAIN_WAIT;
  }
  void* const entry_point = al.alcGetProcAddress(device, "alcGetInteger64vSOFT");
  if (entry_point == nullptr) {
    return FALLBACK_DRAIN_WAIT;
  }
  const auto get_integer64 = function_cast<LPALCGETINTEGER64VSOFT>(entry_point);
  ALCint64SOFT latency_ns = -1;
  get_integer64(device, ALC_DEVICE_LATENCY_SOFT, 1, &latency_ns);
  if (latency_ns < 0) {
    return FALLBACK_DRAIN_WAIT;
  }
  return std::chrono::nanoseconds{latency_ns};
}

}  // namespace

ToneClock::TimePoint SteadyToneClock::now() {
  return std::chrono::steady_clock::now();
}

void SteadyToneClock::sleep_until(TimePoint deadline) {
  platform::sleep_until(deadline);
}

SoundBuffer::SoundBuffer(std::shared_ptr<const AudioOutput> output, ALuint name)
    : output_(std::move(output)), name_(name) {}

SoundBuffer::SoundBuffer(SoundBuffer&& other) noexcept
    : output_(std::move(other.output_)), name_(std::exchange(other.name_, 0)) {}

SoundBuffer::~SoundBuffer() {
  if (output_) {
    make_context_current(*output_);
    output_->al().alDeleteBuffers(1, &name_);
  }
}

SoundSource::SoundSource(std::shared_ptr<const AudioOutput> output, ALuint name)
    : output_(std::move(output)), name_(name) {}

SoundSource::SoundSource(SoundSource&& other) noexcept
    : output_(std::move(other.output_)), name_(std::exchange(other.name_, 0)), buffer_(std::move(other.buffer_)) {}

void SoundSource::abandon() {
  output_.reset();
  if (buffer_) {
    buffer_->abandon();
  }
}

SoundSource::~SoundSource() {
  if (output_) {
    make_context_current(*output_);
    output_->al().alDeleteSources(1, &name_);
  }
  // buffer_ is released after this body, so the buffer is deleted second.
}

std::vector<std::int16_t> tone_samples(float frequency_hz, std::uint32_t count) {
  std::vector<std::int16_t> samples(count);
  std::int16_t* const out = samples.data();
  for (std::uint32_t k = 0; k < count; ++k) {
    out[k] = tone_sample(k, frequency_hz);
  }
  return samples;
}

AudioResult<SoundSource> create_source(const AudioOutput& output) {
  make_context_current(output);
  ALuint name = 0;
  output.al().alGenSources(1, &name);
  if (auto checked = check_al_error(output.device().library()); !checked) {
    return std::unexpected(std::move(checked).error());
  }
  return SoundSource{output.shared_from_this(), name};
}

AudioResult<SoundBuffer> create_mono16_buffer(const AudioOutput& output, std::vector<std::int16_t> samples,
                                              std::int32_t frequency_hz) {
  make_context_current(output);
  ALuint name = 0;
  output.al().alGenBuffers(1, &name);
  if (auto checked = check_al_error(output.device().library()); !checked) {
    return std::unexpected(std::move(checked).error());
  }
  // OpenAL keeps its own copy; `samples` goes on return.
  return upload_mono16(SoundBuffer{output.shared_from_this(), name}, samples.data(), samples.size(), frequency_hz);
}

AudioResult<SoundBuffer> upload_mono16(SoundBuffer buffer, const std::int16_t* samples, std::size_t count,
                                       std::int32_t frequency_hz) {
  const std::uint64_t size = std::uint64_t{sizeof(std::int16_t)} * count;
  if (size > static_cast<std::uint64_t>(std::numeric_limits<ALsizei>::max())) {
    return std::unexpected(AudioError{AudioErrorKind::INVALID_VALUE});  // the buffer is deleted on the way out
  }
  const AudioOutput& output = buffer.output();
  make_context_current(output);
  output.al().alBufferData(buffer.name(), AL_FORMAT_MONO16, samples, static_cast<ALsizei>(size), frequency_hz);
  if (auto checked = check_al_error(output.device().library()); !checked) {
    return std::unexpected(std::move(checked).error());
  }
  return buffer;
}

AudioResult<void> attach_buffer(SoundSource& source, std::shared_ptr<SoundBuffer> buffer) {
  if (&buffer->output().device() != &source.output().device()) {
    return std::unexpected(AudioError{AudioErrorKind::WRONG_DEVICE});
  }
  make_context_current(source.output());
  source.output().al().alSourcei(source.name(), AL_BUFFER, static_cast<ALint>(buffer->name()));
  source.buffer_ = std::move(buffer);
  return {};
}

void start_playback(const SoundSource& source) {
  make_context_current(source.output());
  source.output().al().alSourcePlay(source.name());
}

AudioResult<void> play_tone(const AudioOutput& output, float frequency_hz, std::uint32_t length_ms, ToneClock& clock) {
  auto source = create_source(output);
  if (!source) {
    return std::unexpected(std::move(source).error());
  }
  if (length_ms > MAX_TONE_MS) {
    fatal_stop("playing a tone", "a tone of " + std::to_string(length_ms) + " ms is longer than the longest of " +
                                     std::to_string(MAX_TONE_MS) + " ms");
  }
  auto buffer = create_mono16_buffer(output, tone_samples(frequency_hz, sample_count(length_ms)), SAMPLE_RATE_HZ);
  if (!buffer) {
    fatal_stop("creating the tone's buffer", buffer.error().diagnostic());
  }
  auto handle = std::make_shared<SoundBuffer>(std::move(buffer).value());
  if (auto attached = attach_buffer(*source, std::move(handle)); !attached) {
    fatal_stop("attaching the tone's buffer", attached.error().diagnostic());
  }
  start_playback(*source);
  // The AL error state keeps the first error since the last query, so this
  // one check covers the attach and the start alike.
  if (auto checked = check_al_error(output.device().library()); !checked) {
    source->abandon();
    return std::unexpected(std::move(checked).error());
  }

  // Both waits count from the moment playback started, so the pause keeps its
  // full length even when the first wake-up comes a little late.
  const ToneClock::TimePoint started = clock.now();
  const std::chrono::milliseconds length{length_ms};
  clock.sleep_until(started + length);
  clock.sleep_until(started + length + length / 3);
  // A lost sound server raises no AL error: OpenAL goes on taking sources
  // and buffers and plays nothing.
  if (!output.device().is_connected()) {
    source->abandon();
    return std::unexpected(AudioError{AudioErrorKind::INVALID_DEVICE});
  }
  return {};
}

void play_move_tone(const AudioOutput& output, float frequency_hz, std::uint32_t length_ms, ToneClock& clock) {
  if (auto played = play_tone(output, frequency_hz, length_ms, clock); !played) {
    write_stdout_line("Failed to play sound: " + played.error().description() + "\n");
    platform::exit_now(PLAYBACK_FAILED_STATUS);
  }
}

void wait_for_playback_end(const AudioOutput& output, ToneClock& clock) {
  const std::chrono::nanoseconds wait = std::min<std::chrono::nanoseconds>(device_latency(output), MAX_DRAIN_WAIT);
  clock.sleep_until(clock.now() + wait);
}

}  // namespace hanoi
