#include "tone_player.hpp"

#include <algorithm>
#include <array>
#include <ranges>
#include <string>
#include <utility>
#include <vector>

#include "console.hpp"
#include "platform/sleep.hpp"
#include "platform/streams.hpp"
#include "platform/watchdog.hpp"

namespace hanoi {

class DeviceClockStarts {
 public:
  DeviceClockStarts(DeviceClock clock, DeviceTime update) : clock_(clock), update_(update) {}
  DeviceClockStarts(const DeviceClockStarts&) = delete;
  DeviceClockStarts& operator=(const DeviceClockStarts&) = delete;
  DeviceClockStarts(DeviceClockStarts&&) = delete;
  DeviceClockStarts& operator=(DeviceClockStarts&&) = delete;
  virtual ~DeviceClockStarts() = default;

  [[nodiscard]] const DeviceClock& clock() const { return clock_; }
  // How long one update of the mixer lasts.
  [[nodiscard]] DeviceTime update() const { return update_; }
  // How long before its slot a tone is handed over.
  [[nodiscard]] DeviceTime handover_lead() const { return SCHEDULING_LEAD + update_; }
  // Gives the source its tone, and whatever must come before it.
  [[nodiscard]] virtual AudioResult<void> load(SoundSource& source, std::shared_ptr<SoundBuffer> tone) const = 0;
  // Starts the source so that its tone begins on `slot`, or as soon as the
  // mixer can where the slot has been passed; returns where the tone begins.
  [[nodiscard]] virtual DeviceTime start(const SoundSource& source, DeviceTime slot) const = 0;

 private:
  DeviceClock clock_;
  DeviceTime update_;
};

namespace {

constexpr int PLAYBACK_FAILED_STATUS = 2;
constexpr const char* PLAYING_STEP = "playing a tone";
constexpr std::int64_t NS_PER_SECOND = 1'000'000'000;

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

// How long one update of the mixer lasts (ALC_REFRESH: updates a second),
// at most LONGEST_UPDATE; that where the device does not say.
DeviceTime update_length(const AudioOutput& output) {
  ALCint refresh_hz = 0;
  output.al().alcGetIntegerv(output.device().handle(), ALC_REFRESH, 1, &refresh_hz);
  return refresh_hz > 0 ? std::min<DeviceTime>(DeviceTime{NS_PER_SECOND / refresh_hz}, LONGEST_UPDATE)
                        : DeviceTime{LONGEST_UPDATE};
}

// The samples of the tones' rate in `time` (at most a few seconds), to the nearest.
ALint samples_in(std::chrono::nanoseconds time) {
  return static_cast<ALint>(((time.count() * SAMPLE_RATE_HZ) + (NS_PER_SECOND / 2)) / NS_PER_SECOND);
}

// AL_SOFT_source_start_delay: OpenAL starts the source at a time on the
// device clock itself.
class StartsAtTime final : public DeviceClockStarts {
 public:
  StartsAtTime(DeviceClock clock, DeviceTime update, PlaySourceAtTime play_at_time)
      : DeviceClockStarts(clock, update), play_at_time_(play_at_time) {}

  [[nodiscard]] AudioResult<void> load(SoundSource& source, std::shared_ptr<SoundBuffer> tone) const override {
    return attach_buffer(source, std::move(tone));
  }

  [[nodiscard]] DeviceTime start(const SoundSource& source, DeviceTime slot) const override {
    const DeviceTime now = clock().now();
    if (slot < now) {
      start_playback(source);
      return now;
    }
    make_context_current(source.output());
    play_at_time_(source.name(), slot.count());
    return slot;
  }

 private:
  PlaySourceAtTime play_at_time_;
};

// Only ALC_SOFT_device_clock: a source that is started begins at the mixer's
// next update, whose first sample is where the device clock stands at the
// start. A silence queued ahead of each tone, entered at the sample that
// leaves the right amount of it, puts the tone's first sample on its slot.
// OpenAL Soft 1.19 fades a source in over the first update it plays, so a
// tone whose slot has passed begins an update after its start, and the fade
// passes in silence; and at least START_MARGIN after it, so that a start
// that must be made again has played only silence.
class StartsAfterLeadIn final : public DeviceClockStarts {
 public:
  // The one silence of the run, shared by every source that queues it.
  StartsAfterLeadIn(DeviceClock clock, DeviceTime update, const AudioOutput& output)
      : DeviceClockStarts(clock, update) {
    auto silence = create_mono16_buffer(output, std::vector<std::int16_t>(LEAD_IN_SAMPLES), SAMPLE_RATE_HZ);
    if (!silence) {
      fatal_stop("creating the lead-in's silence", silence.error().diagnostic());
    }
    silence_ = std::make_shared<SoundBuffer>(std::move(silence).value());
  }

  [[nodiscard]] AudioResult<void> load(SoundSource& source, std::shared_ptr<SoundBuffer> tone) const override {
    return queue_buffers(source, silence_, std::move(tone));
  }

  [[nodiscard]] DeviceTime start(const SoundSource& source, DeviceTime slot) const override {
    for (int attempt = 1;; ++attempt) {
      const DeviceTime before = clock().now();
      const DeviceTime begins = slot >= before ? std::min<DeviceTime>(slot, before + LEAD_IN_LENGTH)
                                               : before + std::max<DeviceTime>(update(), START_MARGIN);
      set_start_offset(source, static_cast<ALint>(LEAD_IN_SAMPLES) - samples_in(begins - before));
      start_playback(source);
      const DeviceTime after = clock().now();
      // A mix came in between, so the source may begin only with the update
      // after it. Where that mix could have played nothing of it but
      // silence, it is rewound and started again; the tone keeps its slot.
      if (after == before || after > begins || attempt == START_ATTEMPTS) {
        return begins;
      }
      rewind_playback(source);
    }
  }

 private:
  static constexpr std::uint32_t LEAD_IN_SAMPLES = sample_count(static_cast<std::uint32_t>(LEAD_IN_LENGTH.count()));

  std::shared_ptr<SoundBuffer> silence_;
};

// The way of starting on the device clock that the context allows; none
// without a device clock.
std::unique_ptr<const DeviceClockStarts> device_clock_starts(const AudioOutput& output) {
  const LPALCGETINTEGER64VSOFT get_integer64 = device_integer64_query(output);
  if (get_integer64 == nullptr) {
    return nullptr;
  }
  const DeviceClock clock{output, get_integer64};
  const DeviceTime update = update_length(output);
  make_context_current(output);
  const OpenAlFunctions& al = output.al();
  if (al.alIsExtensionPresent("AL_SOFT_source_start_delay") == AL_TRUE) {
    if (void* const play_at_time = al.alGetProcAddress("alSourcePlayAtTimeSOFT")) {
      return std::make_unique<const StartsAtTime>(clock, update, function_cast<PlaySourceAtTime>(play_at_time));
    }
  }
  return std::make_unique<const StartsAfterLeadIn>(clock, update, output);
}

bool is_line(const std::string& line) {
  return !line.empty();
}

}  // namespace

ToneClock::TimePoint SteadyToneClock::now() {
  return std::chrono::steady_clock::now();
}

void SteadyToneClock::sleep_until(TimePoint deadline) {
  platform::sleep_until(deadline);
}

DeviceClock::DeviceClock(const AudioOutput& output, LPALCGETINTEGER64VSOFT get_integer64)
    : device_(output.device().handle()), get_integer64_(get_integer64) {}

DeviceTime DeviceClock::now() const {
  ALCint64SOFT clock_ns = 0;
  get_integer64_(device_, ALC_DEVICE_CLOCK_SOFT, 1, &clock_ns);
  return DeviceTime{clock_ns};
}

DeviceClock::Reading DeviceClock::now_with_latency() const {
  std::array<ALCint64SOFT, 2> values{};
  get_integer64_(device_, ALC_DEVICE_CLOCK_LATENCY_SOFT, static_cast<ALCsizei>(values.size()), values.data());
  return {DeviceTime{values[0]}, std::chrono::nanoseconds{values[1]}};
}

TonePlayer::TonePlayer(const AudioOutput& output, ToneClock& clock, LineDisplay& display)
    : output_(output), clock_(clock), display_(display), device_starts_(device_clock_starts(output)) {}

TonePlayer::~TonePlayer() = default;

void TonePlayer::queue_line(std::string_view line) {
  // A move without a tone, which the solver never makes, would leave its
  // line to be shown with the next one.
  waiting_line_ += line;
}

AudioResult<void> TonePlayer::play_tone(float frequency_hz, std::uint32_t length_ms) {
  auto source = create_source(output_);
  if (!source) {
    return fail(std::move(source).error());
  }
  if (length_ms > MAX_TONE_MS) {
    stop_fatally(PLAYING_STEP, "a tone of " + std::to_string(length_ms) + " ms is longer than the longest of " +
                                   std::to_string(MAX_TONE_MS) + " ms");
  }
  auto buffer = create_mono16_buffer(output_, tone_samples(frequency_hz, sample_count(length_ms)), SAMPLE_RATE_HZ);
  if (!buffer) {
    stop_fatally("creating the tone's buffer", buffer.error().diagnostic());
  }
  auto tone = std::make_shared<SoundBuffer>(std::move(buffer).value());
  const auto loaded =
      device_starts_ ? device_starts_->load(*source, std::move(tone)) : attach_buffer(*source, std::move(tone));
  if (!loaded) {
    stop_fatally("attaching the tone's buffer", loaded.error().diagnostic());
  }
  const std::chrono::milliseconds length{length_ms};
  const std::chrono::milliseconds slot_length = length + length / 3;
  return device_starts_ ? play_on_device_clock(std::move(*source), length, slot_length)
                        : play_on_steady_clock(std::move(*source), slot_length);
}

AudioResult<void> TonePlayer::play_on_steady_clock(SoundSource source, std::chrono::milliseconds slot_length) {
  const TimePoint now = clock_.now();
  TimePoint slot = next_slot_.value_or(now);
  if (now > slot + ON_TIME_TOLERANCE) {
    slot = now;
  } else if (slot > now) {
    clock_.sleep_until(slot);
  }
  show(std::exchange(waiting_line_, {}));
  start_playback(source);
  const TimePoint next_slot = slot + slot_length;
  next_slot_ = next_slot;
  // The AL error state keeps the first error since the last query, so this
  // one check covers the attach and the start alike.
  if (auto checked = check_al_error(output_.device().library()); !checked) {
    return fail(std::move(checked).error(), &source);
  }
  // The tone before this one goes once it has played out, waited for only
  // now that this one has started: a mixer that runs ahead in large steps
  // may report it stopped only after this tone's slot has begun.
  if (auto released = release_tones_before(moves_.end()); !released) {
    return fail(std::move(released).error(), &source);
  }
  moves_.clear();
  moves_.push_back({.tone = std::move(source), .line = {}, .line_due = slot, .played_out_due = next_slot});
  clock_.sleep_until(next_slot);
  // A lost sound server raises no AL error: OpenAL goes on taking sources
  // and buffers and plays nothing.
  if (!output_.device().is_connected()) {
    return fail(AudioError{AudioErrorKind::INVALID_DEVICE});
  }
  return {};
}

AudioResult<void> TonePlayer::play_on_device_clock(SoundSource source, std::chrono::milliseconds length,
                                                   std::chrono::milliseconds slot_length) {
  // The tone was made as soon as the move came, right after the tone before
  // started; it is handed over when its time comes. On a slow machine the
  // making of a long tone can take longer than the lead.
  if (next_handover_.has_value()) {
    // A failure while this tone waits is one of the tone before, and comes
    // before this move's line, as where the move came only at the handover.
    if (auto ran = run_timeline_until(*next_handover_); !ran) {
      waiting_line_.clear();
      return fail(std::move(ran).error(), &source);
    }
    // A lost sound server raises no AL error (as on the steady clock).
    if (!output_.device().is_connected()) {
      waiting_line_.clear();
      return fail(AudioError{AudioErrorKind::INVALID_DEVICE}, &source);
    }
  }
  const DeviceTime slot =
      device_starts_->start(source, next_device_slot_.has_value() ? *next_device_slot_ : first_slot());
  if (auto checked = check_al_error(output_.device().library()); !checked) {
    return fail(std::move(checked).error(), &source);
  }
  // Device times map to the steady clock through one reading of both.
  const DeviceClock::Reading reading = device_starts_->clock().now_with_latency();
  const TimePoint now = clock_.now();
  const auto steady_time_of = [&](DeviceTime time) {
    return now + std::chrono::duration_cast<TimePoint::duration>(time - reading.time);
  };
  const auto latency = std::chrono::duration_cast<TimePoint::duration>(
      std::clamp<std::chrono::nanoseconds>(reading.latency, std::chrono::nanoseconds::zero(), MAX_DRAIN_WAIT));
  moves_.push_back({.tone = std::move(source),
                    .line = std::exchange(waiting_line_, {}),
                    .line_due = steady_time_of(slot) + latency,
                    .played_out_due = steady_time_of(slot + length)});
  const DeviceTime next_slot = slot + slot_length;
  next_device_slot_ = next_slot;
  next_handover_ = steady_time_of(next_slot) - device_starts_->handover_lead();
  return {};
}

DeviceTime TonePlayer::first_slot() {
  const DeviceClock& device_clock = device_starts_->clock();
  DeviceTime mixed = device_clock.now();
  // A device's clock counts what its mixer has mixed since the device
  // opened. A mixer that starts, a moment after the context is made, first
  // fills the whole output buffer (three updates of 4096 frames through
  // PulseAudio) at once: a timeline placed before that burst has the mixer
  // past the slots of its second tone. The burst runs without a pause, so
  // an update after the clock has begun to move it is over.
  if (mixed == DeviceTime::zero()) {
    const TimePoint give_up = clock_.now() + MIXER_START_WAIT;
    while (mixed == DeviceTime::zero() && clock_.now() < give_up) {
      clock_.sleep_until(clock_.now() + PLAY_OUT_POLL);
      mixed = device_clock.now();
    }
    clock_.sleep_until(clock_.now() + device_starts_->update());
    mixed = device_clock.now();
  }
  // The first tone too is handed over a lead ahead: a sound server links a
  // new stream a moment after it starts, and PipeWire 1.4 lost the first
  // 10 ms of a first tone that started at once.
  return mixed + SCHEDULING_LEAD;
}

AudioResult<void> TonePlayer::run_timeline_until(TimePoint deadline) {
  const auto sleep_until = [&](TimePoint time) {
    if (time > clock_.now()) {
      clock_.sleep_until(time);
    }
  };
  for (;;) {
    while (!moves_.empty() && !moves_.front().tone.has_value() && moves_.front().line.empty()) {
      moves_.pop_front();
    }
    const auto playing = std::ranges::find_if(moves_, [](const Move& move) { return move.tone.has_value(); });
    const auto waiting = std::ranges::find_if(moves_, is_line, &Move::line);
    // What is due first, up to the deadline; a tone's play-out before a line
    // of the same moment, which may have to wait for it.
    TimePoint next = deadline;
    if (waiting != moves_.end() && waiting->line_due <= next) {
      next = waiting->line_due;
    }
    const bool poll = playing != moves_.end() && playing->played_out_due <= next;
    if (poll) {
      next = playing->played_out_due;
    }
    sleep_until(next);
    if (poll) {
      ask_whether_played_out(*playing);
    } else if (waiting != moves_.end() && waiting->line_due <= deadline) {
      // A line is shown once the tones before it have played out.
      if (auto released = release_tones_before(waiting); !released) {
        return released;
      }
      show(std::exchange(waiting->line, {}));
    } else {
      return {};
    }
  }
}

void TonePlayer::ask_whether_played_out(Move& move) {
  if (!move.tone.has_value()) {
    return;
  }
  if (has_played_out(*move.tone)) {
    move.tone.reset();
  } else {
    move.played_out_due = clock_.now() + PLAY_OUT_POLL;
  }
}

AudioResult<void> TonePlayer::release_tones_before(const std::deque<Move>::iterator& end) {
  for (auto move = moves_.begin(); move != end; ++move) {
    if (move->tone.has_value()) {
      if (auto played_out = wait_until_played_out(*move->tone); !played_out) {
        return played_out;
      }
      move->tone.reset();
    }
  }
  return {};
}

AudioResult<void> TonePlayer::finish() {
  const auto last_waiting = std::ranges::find_if(moves_ | std::views::reverse, is_line, &Move::line);
  if (last_waiting != std::ranges::rend(moves_)) {
    if (auto ran = run_timeline_until(last_waiting->line_due); !ran) {
      return fail(std::move(ran).error());
    }
  }
  // With a device clock the last tone's move returned at its start: whether
  // the device is still there is asked here, as after every other tone.
  if (next_handover_.has_value() && !output_.device().is_connected()) {
    return fail(AudioError{AudioErrorKind::INVALID_DEVICE});
  }
  show(std::exchange(waiting_line_, {}));
  if (auto released = release_tones_before(moves_.end()); !released) {
    return fail(std::move(released).error());
  }
  moves_.clear();
  return {};
}

bool TonePlayer::has_played_out(const SoundSource& source) const {
  make_context_current(output_);
  // A query that fails writes nothing and leaves its error pending for the
  // next check: the source then counts as stopped.
  ALint state = AL_STOPPED;
  output_.al().alGetSourcei(source.name(), AL_SOURCE_STATE, &state);
  return state != AL_PLAYING;
}

AudioResult<void> TonePlayer::wait_until_played_out(const SoundSource& source) {
  platform::watch_step(PLAYING_STEP);
  while (!has_played_out(source)) {
    if (!output_.device().is_connected()) {
      platform::stop_watching();
      return std::unexpected(AudioError{AudioErrorKind::INVALID_DEVICE});
    }
    clock_.sleep_until(clock_.now() + PLAY_OUT_POLL);
  }
  platform::stop_watching();
  return {};
}

void TonePlayer::show(const std::string& lines) {
  if (!lines.empty()) {
    display_.show(lines);
  }
}

void TonePlayer::show_waiting_lines() {
  for (Move& move : moves_) {
    show(std::exchange(move.line, {}));
  }
  show(std::exchange(waiting_line_, {}));
}

AudioResult<void> TonePlayer::fail(AudioError error, SoundSource* unplayed) {
  show_waiting_lines();
  if (unplayed != nullptr) {
    unplayed->abandon();
  }
  for (Move& move : moves_) {
    if (move.tone.has_value()) {
      move.tone->abandon();
    }
  }
  return std::unexpected(std::move(error));
}

void TonePlayer::stop_fatally(std::string_view step, std::string_view problem) {
  show_waiting_lines();
  fatal_stop(step, problem);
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
