#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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

// Where the moves' lines go when their time has come: standard output in
// the program; tests note when each one arrives.
class LineDisplay {
 public:
  LineDisplay() = default;
  LineDisplay(const LineDisplay&) = delete;
  LineDisplay& operator=(const LineDisplay&) = delete;
  LineDisplay(LineDisplay&&) = delete;
  LineDisplay& operator=(LineDisplay&&) = delete;
  virtual ~LineDisplay() = default;

  // Whole lines, each with its newline.
  virtual void show(std::string_view lines) = 0;
};

// A time on the device's own clock (ALC_SOFT_device_clock): where the mixer
// stands, in nanoseconds of the samples it has mixed.
using DeviceTime = std::chrono::nanoseconds;

// ALC_SOFT_device_clock of the output's device: alcGetInteger64vSOFT.
class DeviceClock {
 public:
  DeviceClock(const AudioOutput& output, LPALCGETINTEGER64VSOFT get_integer64);

  [[nodiscard]] DeviceTime now() const;
  // The clock and how long a sample mixed now takes to be heard, read
  // together (ALC_DEVICE_CLOCK_LATENCY_SOFT).
  struct Reading {
    DeviceTime time;
    std::chrono::nanoseconds latency;
  };
  [[nodiscard]] Reading now_with_latency() const;

 private:
  ALCdevice* device_;
  LPALCGETINTEGER64VSOFT get_integer64_;
};

// How far ahead of its slot each tone is handed to OpenAL, on top of one
// update of the mixer: the clock stands still between updates, so the
// update that holds a slot may be mixed up to one update before the slot's
// time as read from the clock. This is what a late wake-up may take.
inline constexpr std::chrono::milliseconds SCHEDULING_LEAD{100};
// The longest mixer update taken into account: OpenAL Soft's longest period
// of 8192 frames is 186 ms at 44.1 kHz.
inline constexpr std::chrono::milliseconds LONGEST_UPDATE{200};
// The silence queued ahead of each tone where the device has a clock but
// cannot start a source at a time on it: a tone may be handed over the lead
// and an update ahead of its slot, on a clock that lags by one more.
inline constexpr std::chrono::milliseconds LEAD_IN_LENGTH = SCHEDULING_LEAD + (2 * LONGEST_UPDATE);
// How often a tone is started before its start is taken as it came, when a
// mix keeps coming in between.
inline constexpr int START_ATTEMPTS = 3;
// The least time from a start to the tone's first sample, for a tone whose
// slot has passed where OpenAL cannot start a source at a time: a start on
// an emulated ARM machine took longer than two mixer updates of 64 frames
// (2.9 ms), and a start that may have played some of the tone cannot be
// made again.
inline constexpr std::chrono::milliseconds START_MARGIN{10};
// Without a device clock, a tone started this little after its slot still
// keeps the timeline: the work between two tones takes a fraction of it.
inline constexpr std::chrono::milliseconds ON_TIME_TOLERANCE{2};
// How often a tone that has had its time is asked whether it has played out,
// and a mixer yet to start whether it has.
inline constexpr std::chrono::milliseconds PLAY_OUT_POLL{2};
// The longest wait for a device's mixer to start before the first tone is
// placed; a device that has not started by then is taken as it is.
inline constexpr std::chrono::milliseconds MIXER_START_WAIT{1000};

// The longest wait for the device's reported latency, at the end of a run
// and before a line, and the wait used at the end where the device cannot
// report it.
inline constexpr std::chrono::milliseconds MAX_DRAIN_WAIT{1000};
inline constexpr std::chrono::milliseconds FALLBACK_DRAIN_WAIT{200};
// Waited on top of a reported latency: PipeWire takes a stream's last
// quantum (about 21 ms) after the latency that OpenAL Soft reports for it,
// and closing the device any sooner cut off the end of the last tone.
inline constexpr std::chrono::milliseconds DRAIN_MARGIN{50};

// A way of starting tones at times on the device clock, with that clock,
// chosen once for the run by what the device and its context offer
// (tone_player.cpp).
class DeviceClockStarts;

// Plays the tones of a run on one timeline, and shows each move's line when
// its tone is heard. Tone k's slot begins where the slot of tone k-1 ends,
// its length plus a pause of a third of it later.
//
// Where the device has a clock, each tone is made as soon as its move comes.
// Each is handed to OpenAL SCHEDULING_LEAD and one mixer update ahead of its
// slot (the first a lead after the mixer has begun) and starts on its slot's
// sample, and its line is shown at the slot plus the latency that the device
// reports (at most MAX_DRAIN_WAIT). Lines wait in order, and the next tone
// is handed over when its time comes, whatever lines still wait. A tone is
// asked whether it has played out from the end of its slot's tone on, and is
// deleted once it reports AL_STOPPED; the line after it is not shown before.
//
// Without a device clock, each tone starts when its slot comes on the steady
// clock, its line just before, and the tone before it is waited for and
// deleted once this one has started.
//
// A tone that cannot start in its slot, because the program was held up,
// starts at once and the timeline begins again from it.
class TonePlayer {
 public:
  // A device with a clock but no scheduled starts gets the lead-in's silence
  // here; a failure to make it is a fatal stop.
  TonePlayer(const AudioOutput& output, ToneClock& clock, LineDisplay& display);
  TonePlayer(const TonePlayer&) = delete;
  TonePlayer& operator=(const TonePlayer&) = delete;
  TonePlayer(TonePlayer&&) = delete;
  TonePlayer& operator=(TonePlayer&&) = delete;
  ~TonePlayer();

  // The line of the next tone's move, shown when that tone is heard.
  void queue_line(std::string_view line);

  // Plays one tone in its slot. Without a device clock it returns when the
  // next move is due; with one, as soon as the tone is handed over. What
  // is returned is a tone that was not heard: a failed source creation, an
  // error from attaching or starting it (one AL error check after the start
  // covers both), or a device lost by then or while a tone plays out
  // (INVALID_DEVICE). Every line still waiting is shown first, and the last
  // two leave every source and buffer undeleted, as the run ends at once.
  // Every other failure is a fatal stop, after the waiting lines, and a tone
  // that does not play out within SOUND_SYSTEM_ANSWER_LIMIT of the wait for
  // it ends the process (watchdog).
  [[nodiscard]] AudioResult<void> play_tone(float frequency_hz, std::uint32_t length_ms);
  // Shows the lines still waiting, each at its time, and waits for the tones
  // to play out and deletes them; failures as above.
  [[nodiscard]] AudioResult<void> finish();

 private:
  using TimePoint = ToneClock::TimePoint;

  // A move whose tone has been started.
  struct Move {
    std::optional<SoundSource> tone;  // until it has played out
    std::string line;                 // until it is shown; empty after
    TimePoint line_due;
    TimePoint played_out_due;  // when to ask whether the tone has played out
  };

  [[nodiscard]] AudioResult<void> play_on_steady_clock(SoundSource source, std::chrono::milliseconds slot_length);
  [[nodiscard]] AudioResult<void> play_on_device_clock(SoundSource source, std::chrono::milliseconds length,
                                                       std::chrono::milliseconds slot_length);
  // Where the first tone's slot begins on the device clock, once the mixer
  // has started.
  [[nodiscard]] DeviceTime first_slot();
  // Shows the lines and deletes the tones that are due before `deadline`,
  // each at its time, then sleeps until it.
  [[nodiscard]] AudioResult<void> run_timeline_until(TimePoint deadline);
  // Deletes the move's tone if it has played out, else asks again later.
  void ask_whether_played_out(Move& move);
  // Waits for each tone of the moves before `end` to play out, and deletes it.
  [[nodiscard]] AudioResult<void> release_tones_before(const std::deque<Move>::iterator& end);
  [[nodiscard]] bool has_played_out(const SoundSource& source) const;
  [[nodiscard]] AudioResult<void> wait_until_played_out(const SoundSource& source);
  void show(const std::string& lines);
  // Every line that waits, at once and in order.
  void show_waiting_lines();
  // A tone that was not heard: the waiting lines, then the error, with
  // nothing deleted, as the run ends at once.
  [[nodiscard]] AudioResult<void> fail(AudioError error, SoundSource* unplayed = nullptr);
  [[noreturn]] void stop_fatally(std::string_view step, std::string_view problem);

  const AudioOutput& output_;
  ToneClock& clock_;
  LineDisplay& display_;
  std::unique_ptr<const DeviceClockStarts> device_starts_;  // none without a device clock
  std::string waiting_line_;                                // the next tone's
  // Where the next tone's slot begins, on the clock that starts the tones.
  std::optional<TimePoint> next_slot_;
  std::optional<DeviceTime> next_device_slot_;
  std::optional<TimePoint> next_handover_;  // when the next tone goes to OpenAL, with a device clock
  // Oldest first. Declared last, so that its sources are deleted before a
  // lead-in that they share.
  std::deque<Move> moves_;
};

// play_tone, or on failure the "Failed to play sound: " line and exit status 2,
// releasing nothing.
void play_move_tone(TonePlayer& player, float frequency_hz, std::uint32_t length_ms);
// finish, failing the same way.
void finish_playback(TonePlayer& player);

// Waits until the device has played out what it still holds, so that closing
// it does not cut off the end of the last tone. Reads no AL error state.
void wait_for_playback_end(const AudioOutput& output, ToneClock& clock);

}  // namespace hanoi
