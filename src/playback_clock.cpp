#include "playback_clock.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "console.hpp"
#include "platform/continues.hpp"
#include "platform/sleep.hpp"

namespace hanoi {
namespace {

using std::chrono::nanoseconds;

constexpr std::int64_t NS_PER_SECOND = 1'000'000'000;

// alcGetInteger64vSOFT, where the device offers ALC_SOFT_device_clock.
LPALCGETINTEGER64VSOFT device_integer64_query(const AudioOutput& output) {
  const OpenAlFunctions& al = output.al();
  ALCdevice* const device = output.device().handle();
  if (al.alcIsExtensionPresent(device, "ALC_SOFT_device_clock") != ALC_TRUE) {
    return nullptr;
  }
  return function_cast<LPALCGETINTEGER64VSOFT>(al.alcGetProcAddress(device, "alcGetInteger64vSOFT"));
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
ALint samples_in(nanoseconds time) {
  return static_cast<ALint>(((time.count() * SAMPLE_RATE_HZ) + (NS_PER_SECOND / 2)) / NS_PER_SECOND);
}

nanoseconds mixed_offset_of(const ClockReading& reading) {
  return reading.steady.time_since_epoch() - reading.device;
}

// What the device holds between mixing and playing, as far as a latency is
// believed: none below zero, and no more than the longest drain.
nanoseconds held_by_device(const ClockReading& reading) {
  return std::clamp<nanoseconds>(reading.latency, nanoseconds::zero(), MAX_DRAIN_WAIT);
}

// Where on the device clock the sound being heard at the reading was mixed.
DeviceTime heard_at_reading(const ClockReading& reading) {
  return reading.device - held_by_device(reading);
}

nanoseconds heard_offset_of(const ClockReading& reading) {
  return mixed_offset_of(reading) + held_by_device(reading);
}

// The steady time of a device time, by a join's offset.
ToneClock::TimePoint steady_time_of(DeviceTime time, nanoseconds offset) {
  return ToneClock::TimePoint{std::chrono::duration_cast<ToneClock::TimePoint::duration>(time + offset)};
}

// The steady clock: each tone starts when its slot comes, with no lead, and
// is heard as it starts.
class StartsOnSteadyClock final : public ToneStarts {
 public:
  explicit StartsOnSteadyClock(ToneClock& clock) : clock_(clock) {}

  [[nodiscard]] std::optional<ClockReading> read() const override {
    const ToneClock::TimePoint now = clock_.now();
    return ClockReading{.steady = now, .device = now.time_since_epoch(), .latency = nanoseconds::zero()};
  }
  [[nodiscard]] ClockJoin new_join() const override { return ClockJoin{ClockJoin::Clock::STEADY, update()}; }
  [[nodiscard]] DeviceTime update() const override { return DeviceTime::zero(); }
  [[nodiscard]] DeviceTime handover_lead() const override { return DeviceTime::zero(); }
  [[nodiscard]] DeviceTime first_slot(DeviceTime now) const override { return now; }
  [[nodiscard]] DeviceTime played_out_after() const override { return FALLBACK_DRAIN_WAIT; }

  [[nodiscard]] AudioResult<void> load(SoundSource& source, std::shared_ptr<SoundBuffer> tone) const override {
    return attach_buffer(source, std::move(tone));
  }

  [[nodiscard]] std::optional<DeviceTime> start(const SoundSource& source, DeviceTime slot) const override {
    start_playback(source);
    const DeviceTime now = clock_.now().time_since_epoch();
    return now > slot + ON_TIME_TOLERANCE ? now : slot;
  }

 private:
  ToneClock& clock_;
};

// ALC_SOFT_device_clock: alcGetInteger64vSOFT, and the mixer's update.
class DeviceClockStarts : public ToneStarts {
 public:
  DeviceClockStarts(const AudioOutput& output, LPALCGETINTEGER64VSOFT get_integer64, ToneClock& clock)
      : device_(output.device().handle()),
        get_integer64_(get_integer64),
        clock_(clock),
        update_(update_length(output)) {}

  // A reading held up in its call would look like a clock fallen behind, a
  // break: it is made again, and the last one taken as it came. The steady
  // clock is read after the device's, so that what is held up even so lies
  // above the join.
  [[nodiscard]] std::optional<ClockReading> read() const override {
    for (int attempt = 1;; ++attempt) {
      std::array<ALCint64SOFT, 2> values{-1, -1};
      const ToneClock::TimePoint asked = clock_.now();
      get_integer64_(device_, ALC_DEVICE_CLOCK_LATENCY_SOFT, static_cast<ALCsizei>(values.size()), values.data());
      const ToneClock::TimePoint now = clock_.now();
      if (values[0] < 0) {
        return std::nullopt;
      }
      if (now - asked <= LONGEST_READ || attempt == CLOCK_READ_ATTEMPTS) {
        return ClockReading{.steady = now,
                            .device = DeviceTime{values[0]},
                            .latency = nanoseconds{values[1]},
                            .continues = platform::times_continued()};
      }
    }
  }
  [[nodiscard]] ClockJoin new_join() const override { return ClockJoin{ClockJoin::Clock::DEVICE, update()}; }
  [[nodiscard]] DeviceTime update() const override { return update_; }
  [[nodiscard]] DeviceTime handover_lead() const override { return SCHEDULING_LEAD + update_; }
  // A new source plays from the mixer's next update on: the first tone
  // begins an update after that, once 1.19's fade-in of a new source has
  // passed in silence, and a start at a time is made before its update.
  [[nodiscard]] DeviceTime first_slot(DeviceTime now) const override {
    return now + std::max<DeviceTime>(update_, START_MARGIN);
  }
  [[nodiscard]] DeviceTime played_out_after() const override { return DRAIN_MARGIN; }

 protected:
  // A read that fails leaves the value at -1, not at a clock of 0: it is
  // made again; none where the clock cannot be read at all.
  [[nodiscard]] std::optional<DeviceTime> clock_now() const {
    for (int attempt = 0; attempt < CLOCK_READ_ATTEMPTS; ++attempt) {
      ALCint64SOFT clock_ns = -1;
      get_integer64_(device_, ALC_DEVICE_CLOCK_SOFT, 1, &clock_ns);
      if (clock_ns >= 0) {
        return DeviceTime{clock_ns};
      }
    }
    return std::nullopt;
  }

 private:
  ALCdevice* device_;
  LPALCGETINTEGER64VSOFT get_integer64_;
  ToneClock& clock_;
  DeviceTime update_;
};

// AL_SOFT_source_start_delay: OpenAL starts the source at a time on the
// device clock itself.
class StartsAtTime final : public DeviceClockStarts {
 public:
  StartsAtTime(const AudioOutput& output, LPALCGETINTEGER64VSOFT get_integer64, ToneClock& clock,
               PlaySourceAtTime play_at_time)
      : DeviceClockStarts(output, get_integer64, clock), play_at_time_(play_at_time) {}

  [[nodiscard]] AudioResult<void> load(SoundSource& source, std::shared_ptr<SoundBuffer> tone) const override {
    return attach_buffer(source, std::move(tone));
  }

  [[nodiscard]] std::optional<DeviceTime> start(const SoundSource& source, DeviceTime slot) const override {
    const auto now = clock_now();
    if (!now.has_value()) {
      return std::nullopt;
    }
    if (slot < *now) {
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
// tone whose slot is less than an update away (or has passed) begins an
// update after its start, and the fade passes in silence; and at least
// START_MARGIN after it, so that a start that must be made again has played
// only silence.
class StartsAfterLeadIn final : public DeviceClockStarts {
 public:
  // The one silence of the run, shared by every source that queues it.
  StartsAfterLeadIn(const AudioOutput& output, LPALCGETINTEGER64VSOFT get_integer64, ToneClock& clock)
      : DeviceClockStarts(output, get_integer64, clock) {
    auto silence = create_mono16_buffer(output, std::vector<std::int16_t>(LEAD_IN_SAMPLES), SAMPLE_RATE_HZ);
    if (!silence) {
      fatal_stop("creating the lead-in's silence", silence.error().diagnostic());
    }
    silence_ = std::make_shared<SoundBuffer>(std::move(silence).value());
  }

  [[nodiscard]] AudioResult<void> load(SoundSource& source, std::shared_ptr<SoundBuffer> tone) const override {
    return queue_buffers(source, silence_, std::move(tone));
  }

  [[nodiscard]] std::optional<DeviceTime> start(const SoundSource& source, DeviceTime slot) const override {
    for (int attempt = 1;; ++attempt) {
      const auto read_before = clock_now();
      if (!read_before.has_value()) {
        return std::nullopt;
      }
      const DeviceTime before = *read_before;
      const DeviceTime earliest = before + std::max<DeviceTime>(update(), START_MARGIN);
      const DeviceTime begins = slot >= earliest ? std::min<DeviceTime>(slot, before + LEAD_IN_LENGTH) : earliest;
      set_start_offset(source, static_cast<ALint>(LEAD_IN_SAMPLES) - samples_in(begins - before));
      start_playback(source);
      const auto read_after = clock_now();
      if (!read_after.has_value()) {
        return std::nullopt;
      }
      const DeviceTime after = *read_after;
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

}  // namespace

ToneClock::TimePoint SteadyToneClock::now() {
  return std::chrono::steady_clock::now();
}

void SteadyToneClock::sleep_until(TimePoint deadline) {
  platform::sleep_until(deadline);
}

ClockJoin::ClockJoin(Clock clock, DeviceTime update)
    : clock_(clock), update_(update), state_(clock == Clock::STEADY ? State::SETTLED : State::WAITING) {}

void ClockJoin::add(const ClockReading& reading) {
  if (!latest_.has_value()) {
    start_from(reading);
    return;
  }
  const auto rise = std::chrono::duration_cast<nanoseconds>((reading.steady - latest_->steady) * JOIN_DRIFT);
  if (const auto lost = break_shown_by(*latest_, reading, rise)) {
    ++breaks_;
    lost_from_ = *lost;
    keep_heard_place(*latest_);
    sound_from_.reset();
    heard_since_.reset();
    start_from(reading);
    return;
  }
  // A clock that leaves 0 is the mixer's start, which fills its output
  // buffer in a burst: the join waits from there, as from a first reading,
  // so that a clock that then stands still (PulseAudio's null sink, 1.5 s)
  // is seen to stand still from the start.
  if (latest_->device == DeviceTime::zero() && reading.device > DeviceTime::zero()) {
    start_from(reading);
    return;
  }
  latest_ = reading;
  mixed_offset_ += rise;
  if (reading.device != last_move_.device) {
    const bool steady_rate = at_steady_rate(reading);
    const bool stood_still = reading.steady - last_move_.steady > reading.device - last_move_.device + update_;
    last_move_ = reading;
    // Until the clock settles, only the readings since it last moved count.
    if (state_ != State::SETTLED) {
      state_ = steady_rate ? State::SETTLED : State::RUNNING;
      start_envelopes(reading);
      return;
    }
    // Settled, a mixer that stood still for longer than an update, though
    // not for as long as the device holds (that is a break), has lost time:
    // its join starts again. What is heard flowed on from what the device
    // held, and keeps its place. (A null sink's mixer through OpenAL Soft
    // 1.24.3 stood still for 141 ms, then moved 121 ms at once, 20 ms behind
    // with 60 ms reported; the join taken again with the 79 ms reported a
    // moment later put the last line 76 ms after its tone.)
    if (stood_still) {
      start_mixed_envelope(reading);
      return;
    }
  }
  mixed_offset_ = std::min(mixed_offset_, mixed_offset_of(reading));
  add_heard(reading, rise);
  check_kept_place();
}

void ClockJoin::keep_heard_place(const ClockReading& before) {
  if (!kept_heard_offset_.has_value() && held_heard_offset_.has_value() && heard_since_.has_value() &&
      before.steady - *heard_since_ >= LONGEST_UPDATE) {
    kept_heard_offset_ = held_heard_offset_;
  }
}

void ClockJoin::check_kept_place() {
  // Only once the clock has settled again: while it catches up or stands
  // still, its join says little. Even then the join may lie an update and
  // its slack behind the mixer; and no device holds more than the longest
  // drain.
  if (kept_heard_offset_.has_value() && state_ == State::SETTLED &&
      (mixed_offset_ > *kept_heard_offset_ + update_with_slack() || *kept_heard_offset_ > latest_heard_offset())) {
    kept_heard_offset_.reset();
  }
}

nanoseconds ClockJoin::update_with_slack() const {
  return update_ + (update_ / 4) + PLAY_OUT_POLL;
}

nanoseconds ClockJoin::holds(const ClockReading& reading) const {
  return held_by_device(reading) + update_with_slack();
}

std::optional<DeviceTime> ClockJoin::break_shown_by(const ClockReading& before, const ClockReading& reading,
                                                    nanoseconds rise) const {
  if (clock_ == Clock::STEADY) {
    return std::nullopt;
  }
  // A stop of the program's stops its mixer too, and the server plays out
  // what it holds. Of what the mixer mixed after the reading before, the
  // part before the stop was heard, but its catch-up, whole or in part
  // before this reading, came too late for a stream run dry, and the two
  // cannot be told apart: all of it is placed again, heard twice in part
  // rather than lost.
  if (reading.continues != before.continues) {
    return before.device;
  }
  const bool fell_behind = mixed_offset_of(reading) - (mixed_offset_ + rise) > holds(last_move_);
  // A clock that jumped or stepped back: from what was being heard at the
  // reading before, the rest of what the device held then may be lost. A
  // clock that leaves 0 is the mixer's start, which has lost nothing.
  const bool jumped = before.device > DeviceTime::zero() &&
                      reading.device - before.device > (reading.steady - before.steady) + holds(reading);
  if (reading.device < before.device || jumped) {
    return heard_at_reading(before);
  }
  if (state_ != State::SETTLED || !fell_behind) {
    return std::nullopt;
  }
  // No reading came in between: the program itself was held up, and the
  // server played out what had been mixed. Else the device stood still while
  // the program watched: the server was held up with what it held.
  if (reading.steady - before.steady > holds(last_move_)) {
    return reading.device;
  }
  return heard_at_reading(last_move_);
}

void ClockJoin::start_from(const ClockReading& reading) {
  last_move_ = reading;
  latest_ = reading;
  state_ = clock_ == Clock::STEADY ? State::SETTLED : State::WAITING;
  start_envelopes(reading);
}

void ClockJoin::add_heard(const ClockReading& reading, nanoseconds rise) {
  if (held_heard_offset_.has_value()) {
    const nanoseconds followed = std::min(*held_heard_offset_ + rise, heard_offset_of(reading));
    // Once its place has settled, it falls only as it drifts; but, like a
    // kept place, it never lies more than the longest drain after the mixer.
    const nanoseconds settled_floor = std::min(*held_heard_offset_ - rise, latest_heard_offset());
    held_heard_offset_ = place_settled(reading) ? std::max(followed, settled_floor) : followed;
    return;
  }
  const nanoseconds window = 2 * update_;
  while (!recent_heard_.empty() && reading.steady - recent_heard_.front().steady > window) {
    recent_heard_.pop_front();
  }
  recent_heard_.push_back({.steady = reading.steady, .offset = heard_offset_of(reading)});
  // Only a settled join says that the first tone is heard: one placed while
  // the clock stood still from the start is placed again and never heard,
  // and the latency that a server reports while it drains its first burst
  // falls by tens of ms.
  if (state_ == State::SETTLED && sound_from_.has_value() && reading.steady >= heard_at(*sound_from_)) {
    held_heard_offset_ = reported_heard_offset();
    if (!heard_since_.has_value()) {
      heard_since_ = reading.steady;
    }
  }
}

bool ClockJoin::place_settled(const ClockReading& reading) const {
  return breaks_ == 0 && heard_since_.has_value() && reading.steady - *heard_since_ >= LONGEST_UPDATE;
}

nanoseconds ClockJoin::heard_offset() const {
  if (kept_heard_offset_.has_value()) {
    return std::min(*kept_heard_offset_, latest_heard_offset());
  }
  return reported_heard_offset();
}

nanoseconds ClockJoin::reported_heard_offset() const {
  if (held_heard_offset_.has_value()) {
    return *held_heard_offset_;
  }
  const auto least = std::ranges::min_element(recent_heard_, {}, &HeardOffset::offset);
  return least != recent_heard_.end() ? least->offset : mixed_offset_;
}

// A move that came after about as much steady time as it moved the clock:
// at most an update early, as the reading before it may have come late in
// its update, and never late. A quarter of an update and the polling are
// allowed for the mixer's own wake-ups.
bool ClockJoin::at_steady_rate(const ClockReading& move) const {
  const DeviceTime slack = (update_ / 4) + PLAY_OUT_POLL;
  const DeviceTime moved = move.device - last_move_.device;
  const nanoseconds took = move.steady - last_move_.steady;
  return took <= moved + slack && moved <= took + update_ + slack;
}

bool ClockJoin::stands_still() const {
  return latest_.has_value() && latest_->steady - last_move_.steady > update_with_slack();
}

bool ClockJoin::stood_still_from_the_start() const {
  return state_ == State::WAITING && stands_still();
}

void ClockJoin::start_envelopes(const ClockReading& reading) {
  held_heard_offset_.reset();
  start_mixed_envelope(reading);
}

void ClockJoin::start_mixed_envelope(const ClockReading& reading) {
  mixed_offset_ = mixed_offset_of(reading);
  recent_heard_.clear();
  add_heard(reading, nanoseconds::zero());
}

ToneClock::TimePoint ClockJoin::mixed_at(DeviceTime time) const {
  return steady_time_of(time, mixed_offset_);
}

ToneClock::TimePoint ClockJoin::heard_at(DeviceTime time) const {
  return steady_time_of(time, heard_offset());
}

ToneClock::TimePoint ClockJoin::surely_heard_at(DeviceTime time) const {
  return steady_time_of(time, std::max(heard_offset(), reported_heard_offset()));
}

std::unique_ptr<const ToneStarts> choose_tone_starts(const AudioOutput& output, ToneClock& clock) {
  const LPALCGETINTEGER64VSOFT get_integer64 = device_integer64_query(output);
  if (get_integer64 == nullptr) {
    return std::make_unique<const StartsOnSteadyClock>(clock);
  }
  make_context_current(output);
  const OpenAlFunctions& al = output.al();
  if (al.alIsExtensionPresent("AL_SOFT_source_start_delay") == AL_TRUE) {
    if (void* const play_at_time = al.alGetProcAddress("alSourcePlayAtTimeSOFT")) {
      return std::make_unique<const StartsAtTime>(output, get_integer64, clock,
                                                  function_cast<PlaySourceAtTime>(play_at_time));
    }
  }
  return std::make_unique<const StartsAfterLeadIn>(output, get_integer64, clock);
}

}  // namespace hanoi
