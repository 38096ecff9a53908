#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

#include "audio_error.hpp"
#include "audio_setup.hpp"
#include "tones.hpp"

namespace hanoi {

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

// A time on the clock that starts the tones: the device's own clock
// (ALC_SOFT_device_clock, the samples its mixer has mixed), or the steady
// clock's time since its epoch where the device has none.
using DeviceTime = std::chrono::nanoseconds;

// One look at both clocks: where the tones' clock stands, when on the steady
// clock, and how long a sample mixed now takes to be heard.
struct ClockReading {
  ToneClock::TimePoint steady;
  DeviceTime device;
  std::chrono::nanoseconds latency;
  int continues = 0;  // how often the program had been let go on after a stop (platform::times_continued)
};

// How far ahead of its slot each tone is handed to OpenAL, on top of one
// mixer update: what a late wake-up may take.
inline constexpr std::chrono::milliseconds SCHEDULING_LEAD{100};
// The longest mixer update taken into account: OpenAL Soft's longest period,
// 8192 frames, is 186 ms at 44.1 kHz.
inline constexpr std::chrono::milliseconds LONGEST_UPDATE{200};
// The silence queued ahead of each tone where the device cannot start a
// source at a time on its clock: enough for a tone handed over the lead and
// an update ahead, on a clock that lags by one more.
inline constexpr std::chrono::milliseconds LEAD_IN_LENGTH = SCHEDULING_LEAD + (2 * LONGEST_UPDATE);
// How often a start is made before it is taken as it came, while a mix
// keeps coming in between.
inline constexpr int START_ATTEMPTS = 3;
// How often the clock is read for a start before it is taken as one that
// cannot be read, and a reading held up in its call made before it is
// taken as it came.
inline constexpr int CLOCK_READ_ATTEMPTS = 3;
// The least time from a start to the first sample of a tone that begins
// after its lead-in: a start on an emulated ARM machine took longer than two
// 64-frame updates, and only a start that has played nothing but silence can
// be made again.
inline constexpr std::chrono::milliseconds START_MARGIN{10};
// Without a device clock, a start this little after its slot keeps the
// timeline: the work between two tones takes a fraction of it.
inline constexpr std::chrono::milliseconds ON_TIME_TOLERANCE{2};
// The shortest wait between two readings of the clocks while the device's
// clock settles, or two questions to a tone past its end whether it has
// played out. A device's answers change only at its mixer's updates, and are
// asked once an update; on the steady clock, this often.
inline constexpr std::chrono::milliseconds PLAY_OUT_POLL{2};
// The longest a reading of both clocks is taken to last: one held up for
// longer in its call may have its device time from well before its steady
// time, and is made again. What a break allows for the polling covers it.
inline constexpr std::chrono::nanoseconds LONGEST_READ = PLAY_OUT_POLL;
// The most a device's clock is taken to lag the steady clock, a second of
// steady time after a reading: the join rises by this much a second between
// readings, so that it follows a device clock that runs slow.
inline constexpr double JOIN_DRIFT = 0.0005;
// The longest latency taken from the device, for its lines and for the end
// of a run.
inline constexpr std::chrono::milliseconds MAX_DRAIN_WAIT{1000};
// Without a device clock, how long after a tone's end the device is taken
// to have played it: OpenAL Soft mixes three periods of 1024 frames ahead
// (about 70 ms at 44.1 kHz) and a sound server adds a few tens of ms more;
// 200 ms covers both and is still too short to notice at the end of a run.
inline constexpr std::chrono::milliseconds FALLBACK_DRAIN_WAIT{200};
// With one, waited after the last tone is heard to its end, by the join:
// PipeWire takes a stream's last quantum after the latency that OpenAL Soft
// reports, and closing the device any sooner cut off the end of the last
// tone (on a slow machine, the emulated arm64 one on two cores, 20 ms of it
// with 50 ms waited, and 9 ms of it in 1 of 5 runs with 100 ms).
inline constexpr std::chrono::milliseconds DRAIN_MARGIN{200};

// The device clock joined to the steady clock from many readings. The clock
// stands still between mixer updates, so each reading lies behind the time
// by up to one update: the lower envelope of steady time less device time is
// when the mixer reaches a time. When a sample is heard is that plus the
// latency, the least over the readings of the last two updates: a latency
// reported in steps is as far behind as the clock, and a server's stream
// settles to a longer one a moment after it starts (PulseAudio's, by 16 ms).
// Readings count only once the clock is seen to run at the steady clock's
// rate: a mixer first fills its output buffer in one burst, and a device may
// then stand still while a server drains it. A clock that stood still for
// longer than an update after that has lost time, and the mixer's join starts
// again. Once a settled join has the first tone heard, sound flows on without
// a break, fed from what the device holds while the mixer stands still, and
// a sample's heard time moves only at a break: later latencies may lower the
// heard join, but raise it only as the join drifts. (PulseAudio's null sink
// reports 80 ms more 1.6 s after its clock starts, while what it plays stays
// on the beat.) Once that sound has flowed for the longest update, they lower
// it only as the join drifts too: on a loaded machine PulseAudio's reports
// fell 11.5 ms in 2.4 s while what it played kept its place.
//
// A break is where the sound cannot have flowed on: the program was stopped
// and let go on, the settled clock fell behind the steady clock by more than
// the device holds (its latency and an update), or the clock jumped ahead by
// more than that, or stepped back. A server whose stream ran dry drops what
// comes late, and the mixer then catches up at once: its clock jumps to
// where it would have been, often before the program's next reading. After
// a break the join starts again from the reading that shows it, as from a
// first reading.
//
// What is heard keeps its place across a break where the server drops what
// came late (PulseAudio does, to a millisecond or so), but its latency
// reports then stray for seconds, 85-286 ms long after a stall of 1 s. So
// the heard join of before the break is kept, if its sound had flowed for
// the longest update or more (a stream only just begun still moves its
// place). A server that pauses a stream run dry and plays on from where it
// stood (PipeWire) moves the place by the whole break: a mixer seen behind
// the kept place by more than an update (as far as its join may lie behind
// it) shows that, and the reports are taken again.
class ClockJoin {
 public:
  // The steady clock itself needs no settling.
  enum class Clock : std::uint8_t { DEVICE, STEADY };
  // Where the join stands, from its readings alone.
  enum class State : std::uint8_t {
    WAITING,  // the clock has not moved since its first reading (or the mixer's start), or since a break
    RUNNING,  // it has moved, not yet at the steady clock's rate
    SETTLED,  // it has been seen to move at the steady clock's rate
  };

  ClockJoin(Clock clock, DeviceTime update);

  void add(const ClockReading& reading);
  // A first tone's sample mixed at `onset`: from when it is heard on, the
  // heard join is held, until a break.
  void hold_heard_from(DeviceTime onset) { sound_from_ = onset; }

  [[nodiscard]] State state() const { return state_; }
  [[nodiscard]] bool settled() const { return state_ == State::SETTLED; }
  // Waiting, and the clock has stood still for longer than an update since
  // it was first read, or since the mixer started: the mixer has not yet
  // played on.
  [[nodiscard]] bool stood_still_from_the_start() const;
  // The clock has not moved for longer than an update since it last did.
  [[nodiscard]] bool stands_still() const;
  [[nodiscard]] const std::optional<ClockReading>& latest() const { return latest_; }

  // The breaks seen so far, and from where on the device clock the sound of
  // the latest may have been lost: a sample there or later may not have
  // been heard.
  [[nodiscard]] int breaks() const { return breaks_; }
  [[nodiscard]] DeviceTime lost_from() const { return lost_from_; }

  // When the mixer reaches `time`, and when a sample mixed at `time` is
  // heard, on the steady clock. Before the clock has settled, from the
  // readings so far.
  [[nodiscard]] ToneClock::TimePoint mixed_at(DeviceTime time) const;
  [[nodiscard]] ToneClock::TimePoint heard_at(DeviceTime time) const;
  // The later of that and what the latency reports say: where the run may
  // end, whichever of them is right.
  [[nodiscard]] ToneClock::TimePoint surely_heard_at(DeviceTime time) const;

 private:
  [[nodiscard]] bool at_steady_rate(const ClockReading& move) const;
  // Where the sound may have been lost from, if `reading`, after `before`,
  // shows a break.
  [[nodiscard]] std::optional<DeviceTime> break_shown_by(const ClockReading& before, const ClockReading& reading,
                                                         std::chrono::nanoseconds rise) const;
  // How far the clock may lag or run ahead of the steady clock while the
  // sound flows: what the device held at `reading`, and an update.
  [[nodiscard]] std::chrono::nanoseconds holds(const ClockReading& reading) const;
  // An update, and what the mixer's own wake-ups and the polling add to it.
  [[nodiscard]] std::chrono::nanoseconds update_with_slack() const;
  void start_from(const ClockReading& reading);
  void start_envelopes(const ClockReading& reading);
  // The same, but a held heard join stays held.
  void start_mixed_envelope(const ClockReading& reading);
  void add_heard(const ClockReading& reading, std::chrono::nanoseconds rise);
  // What is heard has flowed for the longest update, with no break yet: its
  // place no longer moves but as the join drifts, whatever the reports say.
  // (After a break they stray for seconds, and are followed as they return.)
  [[nodiscard]] bool place_settled(const ClockReading& reading) const;
  // On a break: keeps the held join as the place of what is heard.
  void keep_heard_place(const ClockReading& before);
  // Lets the kept place go where the mixer shows that it moved.
  void check_kept_place();
  // The latest a sample mixed can be heard, as steady time less device time:
  // the longest drain after the mixer.
  [[nodiscard]] std::chrono::nanoseconds latest_heard_offset() const { return mixed_offset_ + MAX_DRAIN_WAIT; }
  // Steady time less the device time heard then: the kept place where there
  // is one, but no more than the longest drain after the mixing; else the
  // reported one.
  [[nodiscard]] std::chrono::nanoseconds heard_offset() const;
  // As the latency reports have it: the held join, else the least of the
  // recent readings'.
  [[nodiscard]] std::chrono::nanoseconds reported_heard_offset() const;

  Clock clock_;
  DeviceTime update_;
  State state_;
  int breaks_ = 0;
  DeviceTime lost_from_{};
  // Each is there once latest_ is.
  ClockReading last_move_{};  // the first reading at the clock's latest value
  std::optional<ClockReading> latest_;
  // Steady time since its epoch less device time: its lower envelope, and
  // with the latency added, each recent reading's.
  std::chrono::nanoseconds mixed_offset_{};
  struct HeardOffset {
    ToneClock::TimePoint steady;
    std::chrono::nanoseconds offset;
  };
  std::deque<HeardOffset> recent_heard_;
  std::optional<DeviceTime> sound_from_;
  std::optional<std::chrono::nanoseconds> held_heard_offset_;
  std::optional<ToneClock::TimePoint> heard_since_;  // when the first tone was first heard
  std::optional<std::chrono::nanoseconds> kept_heard_offset_;
};

// A way of starting tones at times on a clock, with that clock, chosen once
// for the run by what the device and its context offer.
class ToneStarts {
 public:
  ToneStarts() = default;
  ToneStarts(const ToneStarts&) = delete;
  ToneStarts& operator=(const ToneStarts&) = delete;
  ToneStarts(ToneStarts&&) = delete;
  ToneStarts& operator=(ToneStarts&&) = delete;
  virtual ~ToneStarts() = default;

  // Both clocks now; none where the device's clock cannot be read.
  [[nodiscard]] virtual std::optional<ClockReading> read() const = 0;
  // A join for this clock, with no readings yet.
  [[nodiscard]] virtual ClockJoin new_join() const = 0;
  // How long one update of the mixer lasts: zero on the steady clock.
  [[nodiscard]] virtual DeviceTime update() const = 0;
  // How long before its slot a tone is handed over.
  [[nodiscard]] virtual DeviceTime handover_lead() const = 0;
  // Where the first tone's slot begins, with the clock at `now`.
  [[nodiscard]] virtual DeviceTime first_slot(DeviceTime now) const = 0;
  // Gives the source its tone, and whatever must come before it.
  [[nodiscard]] virtual AudioResult<void> load(SoundSource& source, std::shared_ptr<SoundBuffer> tone) const = 0;
  // How long after a tone is heard to its end, as the join has it, the
  // device has played it out.
  [[nodiscard]] virtual DeviceTime played_out_after() const = 0;
  // Starts the source so that its tone begins on `slot`, or as soon as it
  // can where the slot has passed; returns where the tone begins, or none
  // where the device's clock cannot be read.
  [[nodiscard]] virtual std::optional<DeviceTime> start(const SoundSource& source, DeviceTime slot) const = 0;
};

// The device's clock where it has one: at times on it where the context can
// start a source at a time (AL_SOFT_source_start_delay), else after a
// lead-in of silence, whose one buffer is made here (a failure to make it is
// a fatal stop, before any tone). Without a device clock, the steady clock, each tone started
// when its slot comes.
[[nodiscard]] std::unique_ptr<const ToneStarts> choose_tone_starts(const AudioOutput& output, ToneClock& clock);

}  // namespace hanoi
