/*
 * Computes a sine tone's 16-bit samples, uploads them to OpenAL buffers and controls the sources
 * that play them. A tone's samples go through create_mono16_buffer into a buffer, which is then
 * attached to a source alone or queued behind a lead-in before playback starts. Wrappers share
 * ownership of the output, so it outlives the names they delete, and the output's context is made
 * current before its AL calls. Creation and upload query the AL error at once; attaching,
 * queueing, offsetting, starting and rewinding leave it pending for the caller.
 */
#include "tones.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <utility>

namespace hanoi {

SoundBuffer::SoundBuffer(std::shared_ptr<const AudioOutput> output, ALuint name)
    : output_(std::move(output)), name_(name) {}

// The moved-from wrapper is left with a null output_, which is what stops its destructor from
// deleting the name a second time.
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
    : output_(std::move(other.output_)),
      name_(std::exchange(other.name_, 0)),
      lead_in_(std::move(other.lead_in_)),
      buffer_(std::move(other.buffer_)) {}

// The list copies the shared pointers, but the copies reach the same SoundBuffer objects, so a
// lead-in is abandoned for every source that shares it. A source without a lead-in holds null
// there.
void SoundSource::abandon() {
  output_.reset();
  for (const auto& buffer : {lead_in_, buffer_}) {
    if (buffer) {
      buffer->abandon();
    }
  }
}

SoundSource::~SoundSource() {
  if (output_) {
    make_context_current(*output_);
    output_->al().alDeleteSources(1, &name_);
  }
  // The buffers are released after this body, the tone's before the
  // lead-in, so each is deleted after the source.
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
  // The name is wrapped only after this check, so a failed generation leaves nothing to delete.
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
  // Computed in 64 bits because alBufferData takes a signed 32-bit size: 1073741823 samples make
  // 2147483646 bytes and pass, one more makes 2147483648 and is refused.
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
  // Stored after the AL call, so a buffer held before is released only once the source has been
  // told to use the new one.
  source.buffer_ = std::move(buffer);
  return {};
}

AudioResult<void> queue_buffers(SoundSource& source, std::shared_ptr<SoundBuffer> lead_in,
                                std::shared_ptr<SoundBuffer> tone) {
  const AudioDevice& device = source.output().device();
  // Both buffers are checked before anything is queued, so a refusal leaves the source as it was.
  if (&lead_in->output().device() != &device || &tone->output().device() != &device) {
    return std::unexpected(AudioError{AudioErrorKind::WRONG_DEVICE});
  }
  make_context_current(source.output());
  const std::array<ALuint, 2> names{lead_in->name(), tone->name()};
  source.output().al().alSourceQueueBuffers(source.name(), static_cast<ALsizei>(names.size()), names.data());
  source.lead_in_ = std::move(lead_in);
  source.buffer_ = std::move(tone);
  return {};
}

// The offset counts from the start of the first queued buffer: with a lead-in of 1000 samples, an
// offset of 400 leaves 600 samples before the tone.
void set_start_offset(const SoundSource& source, ALint sample) {
  make_context_current(source.output());
  source.output().al().alSourcei(source.name(), AL_SAMPLE_OFFSET, sample);
}

void start_playback(const SoundSource& source) {
  make_context_current(source.output());
  source.output().al().alSourcePlay(source.name());
}

void rewind_playback(const SoundSource& source) {
  make_context_current(source.output());
  source.output().al().alSourceRewind(source.name());
}

}  // namespace hanoi
