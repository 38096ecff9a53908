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
#include "playback_clock.hpp"
#include "tones.hpp"

namespace hanoi {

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

// Plays the tones of a run on one timeline, and shows each move's line when
// its tone is heard. Tone k's slot begins where the slot of tone k-1 ends,
// its length plus a pause of a third of it later.
//
// Each tone is made as soon as its move comes and handed to OpenAL a lead
// ahead of its slot (none on the steady clock); it starts on its slot's
// sample. Its line is shown when the slot is heard, by the join of the
// device clock to the steady clock, once the tones before it have played
// out; a line never holds up a handover. A tone is asked whether it has
// played out just after the mixer's update that passes its end, then once an
// update, and deleted once it reports AL_STOPPED. The
// first tone starts an update after the clock's first reading; no other
// tone is handed over, and no line shown, before the clock has settled. A
// first tone placed on a clock that then stands still is placed again once
// it runs.
//
// A tone that cannot start in its slot, because the program was held up,
// starts at once and the timeline begins again from it. Where the join sees
// a break (the program stopped and let go on, a sound system that stalled),
// every tone whose sound may have been lost is placed again, the first as a
// first tone once the clock has settled again, and no line is shown twice.
class TonePlayer {
 public:
  // Chooses how tones are started (choose_tone_starts).
  TonePlayer(const AudioOutput& output, ToneClock& clock, LineDisplay& display);
  TonePlayer(const TonePlayer&) = delete;
  TonePlayer& operator=(const TonePlayer&) = delete;
  TonePlayer(TonePlayer&&) = delete;
  TonePlayer& operator=(TonePlayer&&) = delete;
  ~TonePlayer();

  // The line of the next tone's move, shown when that tone is heard.
  void queue_line(std::string_view line);

  // Makes the next tone and returns once it is handed over. What is returned
  // is a tone that was not heard: a failed source creation, an error from
  // attaching or starting it (one AL error check after the start covers
  // both), a failed question whether a tone before has played out, or a
  // device lost by the end of a tone before or after a break
  // (INVALID_DEVICE).
  // The lines of the tones handed over are shown first, and a failure of
  // this tone's own shows its line too; every source and buffer is left
  // undeleted, for a run that ends at once. Every other failure is a fatal
  // stop, after the waiting lines: a clock that does not settle within
  // SOUND_SYSTEM_ANSWER_LIMIT of the program's running time among them; a
  // tone that does not play out within it from its end, or a clock that does
  // not run again within it after a break, ends the process (watchdog).
  [[nodiscard]] AudioResult<void> play_tone(float frequency_hz, std::uint32_t length_ms);
  // Shows the lines still waiting, each at its time, waits for the tones to
  // play out and deletes them, and returns once the device has played the
  // last one to the end of its pause: a sound server still holds the end of
  // the last tone, and closing the output sooner would cut it off. Failures
  // as above.
  [[nodiscard]] AudioResult<void> finish();

 private:
  using TimePoint = ToneClock::TimePoint;

  struct Move {
    std::size_t number;               // from 1
    std::optional<SoundSource> tone;  // until it has played out
    std::string line;                 // until it is shown; empty after
    std::chrono::milliseconds length;
    std::chrono::milliseconds slot_length;
    std::optional<DeviceTime> onset;     // once it is handed over
    std::optional<TimePoint> next_poll;  // once it has been asked whether it has played out
  };

  // What the timeline does next. At the same moment the clock is read
  // first, then tones are asked whether they have played out (a line may be
  // waiting for that), then lines come (a line just before its own tone),
  // then handovers; within a kind, the older move first. Once every tone has
  // played out, the run ends where the last tone is heard to its end and the
  // device's margin after it, or with its pause, as each move does.
  enum class Due : std::uint8_t { SETTLE, PLAY_OUT, LINE, HANDOVER, END };
  struct Entry {
    TimePoint time{};
    Due kind{};
    std::size_t move{};
    friend auto operator<=>(const Entry&, const Entry&) = default;
  };

  // Runs the timeline until `done` holds.
  template <typename Done>
  [[nodiscard]] AudioResult<void> run_until(Done done);
  void observe();
  [[nodiscard]] std::optional<Entry> next_due() const;
  // When a play-out question that may be asked from `askable` is asked,
  // given the next other wake-up and the first line that waits for a tone.
  [[nodiscard]] TimePoint asked_at(TimePoint askable, std::optional<TimePoint> woken,
                                   std::optional<TimePoint> held_line) const;
  // When the run ends, once every tone has played out.
  [[nodiscard]] std::optional<TimePoint> run_end() const;
  // When the next tone goes, where it may go now.
  [[nodiscard]] std::optional<TimePoint> handover_time() const;
  // A quarter of an update after the mixer is expected to have reached
  // `time`: the mixer's own wake-ups vary by about that much.
  [[nodiscard]] TimePoint after_mixed(DeviceTime time) const;
  // An update, or on the steady clock a poll: the device's answers change
  // only at its mixer's updates.
  [[nodiscard]] TimePoint::duration an_update() const;
  // Once an update after the latest reading.
  [[nodiscard]] TimePoint an_update_later() const;
  // The latest reading shows the mixer past `time`.
  [[nodiscard]] bool clock_passed(DeviceTime time) const;
  // When a tone is next asked whether it has played out: at once where the
  // clock has passed its `end`, else just after the update that passes it.
  [[nodiscard]] TimePoint play_out_question(const Move& move, DeviceTime end) const;
  // When the clocks are next read while the clock settles.
  [[nodiscard]] TimePoint next_settle_check() const;
  // Where the first tone goes, from the clock's latest reading.
  [[nodiscard]] DeviceTime first_slot() const;
  [[nodiscard]] AudioResult<void> act(const Entry& entry);
  [[nodiscard]] AudioResult<void> settle();
  // After a break: every tone handed over whose sound from `lost_from` on
  // may not have been heard is stopped and placed again, the first of them
  // as a first tone, and every one after it.
  void place_again_from(DeviceTime lost_from);
  // Arms or stops the watchdog for what the timeline waits on.
  void keep_watch();
  [[nodiscard]] AudioResult<void> hand_over(Move& move);
  [[nodiscard]] AudioResult<void> ask_whether_played_out(Move& move);
  [[nodiscard]] Move& move_numbered(std::size_t number);
  [[nodiscard]] AudioResult<bool> has_played_out(const SoundSource& source) const;
  void show(const std::string& lines);
  // A tone that was not heard: the lines of the tones handed over (and of
  // this move, where the failure is its own), then the error, with nothing
  // deleted, as the run ends at once.
  enum class Failed : std::uint8_t { BEFORE_THIS_MOVE, THIS_MOVE };
  [[nodiscard]] AudioResult<void> fail(AudioError error, Failed which);
  [[noreturn]] void stop_fatally(std::string_view step, std::string_view problem);

  const AudioOutput& output_;
  ToneClock& clock_;
  LineDisplay& display_;
  std::unique_ptr<const ToneStarts> starts_;
  ClockJoin join_;
  TimePoint woke_{};  // when the clocks were last read
  // While the clock settles: when it was last checked, and the time counted
  // against the answer limit.
  struct Settling {
    TimePoint last_check;
    std::chrono::nanoseconds counted;
  };
  std::optional<Settling> settling_;
  TimePoint next_settle_check_{};
  int breaks_seen_ = 0;
  // The first tone may go before the clock has settled until it has once
  // been placed on a clock that then stood still, or a break has been seen:
  // a mixer let go on catches up in a burst, and a server whose stream ran
  // dry drops what it mixes then.
  bool first_tone_may_go_early_ = true;
  bool watching_ = false;     // whether the watchdog watches the sound system
  std::string waiting_line_;  // the next tone's
  std::size_t moves_made_ = 0;
  std::optional<DeviceTime> next_slot_;  // once the tone before has begun
  DeviceTime last_tone_end_{};           // of the tone before, with next_slot_
  // Oldest first. Declared last, so that its sources are deleted before a
  // lead-in that they share.
  std::deque<Move> moves_;
};

}  // namespace hanoi
