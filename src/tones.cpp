#include "tones.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "console.hpp"
#include "platform/sleep.hpp"
#include "platform/streams.hpp"
#include "platform/watchdog.hpp"

namespace hanoi {
namespace {

constexpr int PLAYBACK_FAILED_STATUS = 2;
constexpr const char* PLAYING_STEP = "playing a tone";

// The failure line, then the end of the run, with nothing released.
[[noreturn]] void end_unheard(const AudioError& error) {
  write_stdout_line("Failed to play sound: " + error.description() + "\n");
  platform::exit_now(PLAYBACK_FAILED_STATUS);
}

// alcGetInteger64vSOFT, where the device offers ALC_SOFT_device_clock.
LPALCGETINTEGER64VSOFT device_integer64_query(const AudioOutput& output) {
  const OpenAlFunctions& al = output.al();
  ALCdevice* const device = output.device().handle();
  if (al.alcIsExtensionPresent(device, "ALC_SOFT_device_clock") != ALC_TRUE) {
    return nullptr;
  }
  return function_cast<LPALCGETINTEGER64VSOFT>(al.alcGetProcAddress(device, "alcGetInteger64vSOFT"));
}

// What the device still holds to play, as it reports it. Without a report:
// OpenAL Soft mixes three periods of 1024 frames ahead (about 70 ms at
// 44.1 kHz) and a sound server adds a few tens of ms more; 200 ms covers both
// and is still too short to notice at the end of a run.
std::chrono::nanoseconds device_latency(const AudioOutput& output) {
  const LPALCGETINTEGER64VSOFT get_integer64 = device_integer64_query(output);
  if (get_integer64 == nullptr) {
    return FALLBACK_DRAIN_WAIT;
  }
  ALCint64SOFT latency_ns = -1;
  get_integer64(output.device().handle(), ALC_DEVICE_LATENCY_SOFT, 1, &latency_ns);
  if (latency_ns < 0) {
    return FALLBACK_DRAIN_WAIT;
  }
  return std::chrono::nanoseconds{latency_ns} + DRAIN_MARGIN;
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

std::optional<ScheduledStarts> probe_scheduled_starts(const AudioOutput& output) {
  const LPALCGETINTEGER64VSOFT get_integer64 = device_integer64_query(output);
  if (get_integer64 == nullptr) {
    return std::nullopt;
  }
  make_context_current(output);
  const OpenAlFunctions& al = output.al();
  if (al.alIsExtensionPresent("AL_SOFT_source_start_delay") != AL_TRUE) {
    return std::nullopt;
  }
  void* const play_at_time = al.alGetProcAddress("alSourcePlayAtTimeSOFT");
  if (play_at_time == nullptr) {
    return std::nullopt;
  }
  return ScheduledStarts{get_integer64, function_cast<PlaySourceAtTime>(play_at_time)};
}

TonePlayer::TonePlayer(const AudioOutput& output, ToneClock& clock)
    : output_(output), clock_(clock), scheduled_(probe_scheduled_starts(output)) {}

AudioResult<void> TonePlayer::play_tone(float frequency_hz, std::uint32_t length_ms) {
  auto source = create_source(output_);
  if (!source) {
    return std::unexpected(std::move(source).error());
  }
  if (length_ms > MAX_TONE_MS) {
    fatal_stop("playing a tone", "a tone of " + std::to_string(length_ms) + " ms is longer than the longest of " +
                                     std::to_string(MAX_TONE_MS) + " ms");
  }
  auto buffer = create_mono16_buffer(output_, tone_samples(frequency_hz, sample_count(length_ms)), SAMPLE_RATE_HZ);
  if (!buffer) {
    fatal_stop("creating the tone's buffer", buffer.error().diagnostic());
  }
  auto handle = std::make_shared<SoundBuffer>(std::move(buffer).value());
  if (auto attached = attach_buffer(*source, std::move(handle)); !attached) {
    fatal_stop("attaching the tone's buffer", attached.error().diagnostic());
  }
  const std::chrono::milliseconds length{length_ms};
  const std::chrono::milliseconds slot_length = length + length / 3;
  const ToneClock::TimePoint next_move = scheduled_.has_value()
                                             ? start_on_device_clock(scheduled_.value(), *source, slot_length)
                                             : start_on_steady_clock(*source, slot_length);
  // The AL error state keeps the first error since the last query, so this
  // one check covers the attach and the start alike.
  if (auto checked = check_al_error(output_.device().library()); !checked) {
    abandon(*source);
    return std::unexpected(std::move(checked).error());
  }
  // The tone before this one goes once it has played out, waited for only
  // now that this one has started: a mixer that runs ahead in large steps
  // may report it stopped only after this tone's slot has begun.
  if (auto released = release_played_out(); !released) {
    abandon(*source);
    return released;
  }
  clock_.sleep_until(next_move);
  // A lost sound server raises no AL error: OpenAL goes on taking sources
  // and buffers and plays nothing.
  if (!output_.device().is_connected()) {
    abandon(*source);
    return std::unexpected(AudioError{AudioErrorKind::INVALID_DEVICE});
  }
  playing_out_.emplace(std::move(*source));
  return {};
}

AudioResult<void> TonePlayer::finish() {
  return release_played_out();
}

AudioResult<void> TonePlayer::release_played_out() {
  if (!playing_out_.has_value()) {
    return {};
  }
  SoundSource& previous = playing_out_.value();
  if (auto played_out = wait_until_played_out(previous); !played_out) {
    previous.abandon();
    return played_out;
  }
  playing_out_.reset();
  return {};
}

ToneClock::TimePoint TonePlayer::start_on_steady_clock(const SoundSource& source,
                                                       std::chrono::milliseconds slot_length) {
  const ToneClock::TimePoint now = clock_.now();
  ToneClock::TimePoint slot = next_slot_.value_or(now);
  if (now > slot + ON_TIME_TOLERANCE) {
    slot = now;
  } else if (slot > now) {
    clock_.sleep_until(slot);
  }
  start_playback(source);
  next_slot_ = slot + slot_length;
  return *next_slot_;
}

ToneClock::TimePoint TonePlayer::start_on_device_clock(const ScheduledStarts& starts, const SoundSource& source,
                                                       std::chrono::milliseconds slot_length) {
  ALCint64SOFT clock_ns = 0;
  starts.get_integer64(output_.device().handle(), ALC_DEVICE_CLOCK_SOFT, 1, &clock_ns);
  const DeviceTime device_now{clock_ns};
  const ToneClock::TimePoint now = clock_.now();
  DeviceTime slot = next_device_slot_.value_or(device_now + SCHEDULING_LEAD);
  if (slot < device_now) {
    // The mixer has passed the slot: the tone starts with its next mix.
    slot = device_now;
    start_playback(source);
  } else {
    make_context_current(output_);
    starts.play_at_time(source.name(), slot.count());
  }
  next_device_slot_ = slot + slot_length;
  // The next move comes a lead ahead of its slot, as this clock reading
  // places it on the steady clock.
  return now + std::chrono::duration_cast<ToneClock::TimePoint::duration>(*next_device_slot_ - device_now) -
         SCHEDULING_LEAD;
}

AudioResult<void> TonePlayer::wait_until_played_out(const SoundSource& source) {
  platform::watch_step(PLAYING_STEP);
  for (;;) {
    make_context_current(output_);
    // A query that fails writes nothing and leaves its error pending for the
    // next check: the source then counts as stopped.
    ALint state = AL_STOPPED;
    output_.al().alGetSourcei(source.name(), AL_SOURCE_STATE, &state);
    if (state != AL_PLAYING) {
      break;
    }
    if (!output_.device().is_connected()) {
      platform::stop_watching();
      return std::unexpected(AudioError{AudioErrorKind::INVALID_DEVICE});
    }
    clock_.sleep_until(clock_.now() + PLAY_OUT_POLL);
  }
  platform::stop_watching();
  return {};
}

void TonePlayer::abandon(SoundSource& source) {
  source.abandon();
  if (playing_out_.has_value()) {
    playing_out_.value().abandon();
  }
}

void play_move_tone(TonePlayer& player, float frequency_hz, std::uint32_t length_ms) {
  if (auto played = player.play_tone(frequency_hz, length_ms); !played) {
    end_unheard(played.error());
  }
}

void finish_playback(TonePlayer& player) {
  if (auto finished = player.finish(); !finished) {
    end_unheard(finished.error());
  }
}

void wait_for_playback_end(const AudioOutput& output, ToneClock& clock) {
  const std::chrono::nanoseconds wait = std::min<std::chrono::nanoseconds>(device_latency(output), MAX_DRAIN_WAIT);
  clock.sleep_until(clock.now() + wait);
}

}  // namespace hanoi
