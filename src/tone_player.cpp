#include "tone_player.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "console.hpp"
#include "platform/watchdog.hpp"

namespace hanoi {
namespace {

constexpr const char* PLAYING_STEP = "playing a tone";

// A wait between two questions to the device: never shorter than a poll.
ToneClock::TimePoint::duration at_least_a_poll(DeviceTime wait) {
  return std::chrono::duration_cast<ToneClock::TimePoint::duration>(std::max<DeviceTime>(wait, PLAY_OUT_POLL));
}

std::string no_answer_problem() {
  return "the sound system did not answer within " + std::to_string(platform::SOUND_SYSTEM_ANSWER_LIMIT.count()) + " s";
}

}  // namespace

TonePlayer::TonePlayer(const AudioOutput& output, ToneClock& clock, LineDisplay& display)
    : output_(output),
      clock_(clock),
      display_(display),
      starts_(choose_tone_starts(output, clock)),
      join_(starts_->new_join()) {}

TonePlayer::~TonePlayer() = default;

void TonePlayer::queue_line(std::string_view line) {
  // A move without a tone, which the solver never makes, would leave its
  // line to be shown with the next one.
  waiting_line_ += line;
}

AudioResult<void> TonePlayer::play_tone(float frequency_hz, std::uint32_t length_ms) {
  auto source = create_source(output_);
  if (!source) {
    return fail(std::move(source).error(), Failed::THIS_MOVE);
  }
  if (length_ms > MAX_TONE_MS) {
    stop_fatally(PLAYING_STEP, "a tone of " + std::to_string(length_ms) + " ms is longer than the longest of " +
                                   std::to_string(MAX_TONE_MS) + " ms");
  }
  auto buffer = create_mono16_buffer(output_, tone_samples(frequency_hz, sample_count(length_ms)), SAMPLE_RATE_HZ);
  if (!buffer) {
    stop_fatally("creating the tone's buffer", buffer.error().diagnostic());
  }
  if (auto loaded = starts_->load(*source, std::make_shared<SoundBuffer>(std::move(buffer).value())); !loaded) {
    stop_fatally("attaching the tone's buffer", loaded.error().diagnostic());
  }
  const std::chrono::milliseconds length{length_ms};
  const std::size_t number = ++moves_made_;
  moves_.push_back({.number = number,
                    .tone = std::move(*source),
                    .line = std::exchange(waiting_line_, {}),
                    .length = length,
                    .slot_length = length + (length / 3),
                    .onset = std::nullopt,
                    .next_poll = std::nullopt});
  return run_until([&] { return moves_.empty() || moves_.back().onset.has_value(); });
}

AudioResult<void> TonePlayer::finish() {
  const auto ended = [&] {
    const auto end = run_end();
    return moves_.empty() && (!end.has_value() || woke_ >= *end);
  };
  if (auto ran = run_until(ended); !ran) {
    return ran;
  }
  show(std::exchange(waiting_line_, {}));
  return {};
}

template <typename Done>
AudioResult<void> TonePlayer::run_until(Done done) {
  for (;;) {
    observe();
    while (!moves_.empty() && moves_.front().onset.has_value() && !moves_.front().tone.has_value() &&
           moves_.front().line.empty()) {
      moves_.pop_front();
    }
    const std::optional<Entry> next = next_due();
    // What is due now is done before the run returns to the caller: a line
    // due as a tone is handed over is not held until the next tone is made.
    if (next.has_value() && next->time <= woke_ && next->kind != Due::END) {
      if (auto acted = act(*next); !acted) {
        return acted;
      }
      continue;
    }
    if (done() || !next.has_value()) {
      return {};
    }
    // What is due is asked again after the wake-up, from the clocks as they
    // are then.
    keep_watch();
    clock_.sleep_until(next->time);
  }
}

void TonePlayer::observe() {
  // One now for the whole pass: the reading's own, where there is one.
  const auto reading = starts_->read();
  woke_ = reading.has_value() ? reading->steady : clock_.now();
  if (reading.has_value()) {
    join_.add(*reading);
  }
  if (join_.breaks() != breaks_seen_) {
    breaks_seen_ = join_.breaks();
    place_again_from(join_.lost_from());
    first_tone_may_go_early_ = false;
    settling_.reset();
  }
  if (join_.settled()) {
    settling_.reset();
  } else if (!settling_.has_value()) {
    settling_ = Settling{.last_check = woke_, .counted = {}};
    next_settle_check_ = woke_;
  }
}

// The sound system is waited on while a tone past its end has not played
// out, while the clock stands still, and until it has run on again since a
// break: the watchdog ends a run that waits longer than the answer limit (its
// time in a call that never returns among it), and the limit counts from the
// first.
void TonePlayer::keep_watch() {
  const bool waiting =
      join_.stands_still() || (breaks_seen_ > 0 && !join_.settled()) ||
      std::ranges::any_of(moves_, [](const Move& move) { return move.tone.has_value() && move.next_poll.has_value(); });
  if (waiting && !watching_) {
    platform::watch_step(PLAYING_STEP);
  } else if (!waiting && watching_) {
    platform::stop_watching();
  }
  watching_ = waiting;
}

void TonePlayer::place_again_from(DeviceTime lost_from) {
  bool placing_again = false;
  for (Move& move : moves_) {
    if (!move.onset.has_value()) {
      break;
    }
    placing_again = placing_again || (move.tone.has_value() && *move.onset + move.length > lost_from);
    if (!placing_again || !move.tone.has_value()) {
      continue;
    }
    rewind_playback(*move.tone);
    move.onset.reset();
    move.next_poll.reset();
  }
  // The timeline begins again from the next tone to go, as from a first one.
  next_slot_.reset();
}

TonePlayer::TimePoint TonePlayer::after_mixed(DeviceTime time) const {
  return join_.mixed_at(time) + std::chrono::duration_cast<TimePoint::duration>(starts_->update() / 4);
}

TonePlayer::TimePoint::duration TonePlayer::an_update() const {
  return at_least_a_poll(starts_->update());
}

TonePlayer::TimePoint TonePlayer::an_update_later() const {
  return woke_ + an_update();
}

bool TonePlayer::clock_passed(DeviceTime time) const {
  const auto& latest = join_.latest();
  return latest.has_value() && latest->device >= time;
}

// The first tone waits for the mixer to begin: until then, every poll. A
// move's rate is judged by the steady time between the first readings that
// show it and the move before, and the join is as close as those readings
// come after the moves: while the clock moves, it is read a quarter of an
// update apart; while it stands still, once an update.
TonePlayer::TimePoint TonePlayer::next_settle_check() const {
  const auto& latest = join_.latest();
  if (!latest.has_value() || latest->device == DeviceTime::zero()) {
    return woke_ + PLAY_OUT_POLL;
  }
  if (join_.stands_still()) {
    return an_update_later();
  }
  return woke_ + at_least_a_poll(starts_->update() / 4);
}

TonePlayer::TimePoint TonePlayer::play_out_question(const Move& move, DeviceTime end) const {
  const auto& latest = join_.latest();
  if (move.next_poll.has_value()) {
    return *move.next_poll;
  }
  if (!latest.has_value() || clock_passed(end)) {
    return woke_;
  }
  // The clock moves in whole updates from where it stands.
  const DeviceTime update = starts_->update();
  const DeviceTime to_end = end - latest->device;
  const DeviceTime to_edge =
      update > DeviceTime::zero() ? ((to_end + update - DeviceTime{1}) / update) * update : to_end;
  return after_mixed(latest->device + to_edge);
}

std::optional<TonePlayer::Entry> TonePlayer::next_due() const {
  std::optional<Entry> next;
  std::vector<Entry> questions;
  // All that is due now is due at once: its kinds' order decides.
  const auto consider = [&](Entry entry) {
    entry.time = std::max(entry.time, woke_);
    if (entry.kind == Due::PLAY_OUT) {
      questions.push_back(entry);
    } else if (!next.has_value() || entry < *next) {
      next = entry;
    }
  };
  if (!join_.settled()) {
    consider({.time = next_settle_check_, .kind = Due::SETTLE, .move = 0});
  }
  if (const auto end = run_end()) {
    consider({.time = *end, .kind = Due::END, .move = 0});
  }
  // A line waits for every tone before it to play out.
  bool tone_before_playing = false;
  std::optional<TimePoint> first_held_line;
  const auto line_at = [&](TimePoint time, std::size_t number) {
    if (!tone_before_playing) {
      consider({.time = time, .kind = Due::LINE, .move = number});
    } else if (!first_held_line.has_value()) {
      first_held_line = time;
    }
  };
  for (const Move& move : moves_) {
    if (!move.onset.has_value()) {
      if (const auto time = handover_time()) {
        consider({.time = *time, .kind = Due::HANDOVER, .move = move.number});
        // On the steady clock a line comes just before its tone.
        if (!move.line.empty()) {
          line_at(join_.heard_at(next_slot_.value_or(first_slot())), move.number);
        }
      }
      break;  // the tones after it wait for it
    }
    if (!move.line.empty() && join_.settled()) {
      line_at(join_.heard_at(*move.onset), move.number);
    }
    if (move.tone.has_value()) {
      consider(
          {.time = play_out_question(move, *move.onset + move.length), .kind = Due::PLAY_OUT, .move = move.number});
      tone_before_playing = true;
    }
  }
  const std::optional<TimePoint> woken = next.has_value() ? std::optional{next->time} : std::nullopt;
  for (Entry question : questions) {
    question.time = asked_at(question.time, woken, first_held_line);
    if (!next.has_value() || question < *next) {
      next = question;
    }
  }
  return next;
}

// A question is asked at a wake-up that comes anyway within an update after
// its answer can have changed (it changes at most once in that time), not at
// one of its own; but never after a line that waits for it.
TonePlayer::TimePoint TonePlayer::asked_at(TimePoint askable, std::optional<TimePoint> woken,
                                           std::optional<TimePoint> held_line) const {
  std::optional<TimePoint> ride;
  if (woken.has_value() && *woken >= askable) {
    ride = woken;
  }
  if (held_line.has_value()) {
    if (*held_line < askable) {
      return askable;
    }
    ride = ride.has_value() ? std::min(*ride, *held_line) : *held_line;
  }
  return ride.has_value() && *ride <= askable + an_update() ? *ride : askable;
}

std::optional<ToneClock::TimePoint> TonePlayer::run_end() const {
  if (!moves_.empty() || !next_slot_.has_value()) {
    return std::nullopt;
  }
  const auto played_out_after = std::chrono::duration_cast<TimePoint::duration>(starts_->played_out_after());
  return std::max(join_.surely_heard_at(*next_slot_), join_.surely_heard_at(last_tone_end_) + played_out_after);
}

// When the next tone goes to OpenAL: a lead before the mixer reaches its
// slot, once the clock has settled; the first as soon as the mixer is seen
// to run, unless it has been placed on a clock that stood still.
std::optional<ToneClock::TimePoint> TonePlayer::handover_time() const {
  const auto& latest = join_.latest();
  if (next_slot_.has_value()) {
    if (join_.settled()) {
      return join_.mixed_at(*next_slot_) - std::chrono::duration_cast<TimePoint::duration>(starts_->handover_lead());
    }
    // A mixer that wakes late settles late (on the emulated arm64 machine,
    // two updates of 85 ms took 110 and 105 ms), and the next slot must not
    // pass meanwhile: once the clock has moved since its first reading (a
    // clock that stands still from the start may yet take the first tone
    // back), its own reading says when the lead begins.
    if (join_.state() != ClockJoin::State::WAITING && latest.has_value() &&
        *next_slot_ - latest->device <= starts_->handover_lead()) {
      return woke_;
    }
    return std::nullopt;
  }
  const bool mixer_runs = latest.has_value() && latest->device > DeviceTime::zero();
  if (join_.settled() || (first_tone_may_go_early_ && mixer_runs && !join_.stood_still_from_the_start())) {
    return woke_;
  }
  return std::nullopt;
}

AudioResult<void> TonePlayer::act(const Entry& entry) {
  switch (entry.kind) {
    case Due::SETTLE: return settle();
    case Due::HANDOVER: return hand_over(move_numbered(entry.move));
    case Due::LINE: show(std::exchange(move_numbered(entry.move).line, {})); return {};
    case Due::PLAY_OUT: return ask_whether_played_out(move_numbered(entry.move));
    case Due::END: return {};  // which the loop sees
  }
  return {};
}

AudioResult<void> TonePlayer::settle() {
  if (join_.settled() || !settling_.has_value()) {
    return {};
  }
  next_settle_check_ = next_settle_check();
  // A check later than the longest update after the one before is the
  // program's own hold-up (stopped, or not run), not the sound system's.
  settling_->counted += std::min<std::chrono::nanoseconds>(woke_ - settling_->last_check, LONGEST_UPDATE);
  settling_->last_check = woke_;
  if (breaks_seen_ == 0 && settling_->counted > platform::SOUND_SYSTEM_ANSWER_LIMIT) {
    stop_fatally(PLAYING_STEP, no_answer_problem());
  }
  // A lost sound server stops the clock as a break does, and raises no AL
  // error: whether the device is still there is asked as the clock is.
  if (breaks_seen_ > 0 && !output_.device().is_connected()) {
    return fail(AudioError{AudioErrorKind::INVALID_DEVICE}, Failed::BEFORE_THIS_MOVE);
  }
  // A first tone placed on a clock that has not moved since: the mixer has
  // played nothing of it, and it is placed again once the clock runs.
  const auto& latest = join_.latest();
  if (join_.stood_still_from_the_start() && latest.has_value() && next_slot_.has_value()) {
    place_again_from(latest->device);
    first_tone_may_go_early_ = false;
  }
  return {};
}

DeviceTime TonePlayer::first_slot() const {
  const auto& latest = join_.latest();
  return starts_->first_slot(latest.has_value() ? latest->device : DeviceTime::zero());
}

AudioResult<void> TonePlayer::hand_over(Move& move) {
  const DeviceTime slot = next_slot_.value_or(first_slot());
  if (!move.tone.has_value()) {
    return {};
  }
  const bool first_of_timeline = !next_slot_.has_value();
  const auto started = starts_->start(*move.tone, slot);
  if (!started.has_value()) {
    stop_fatally("starting a tone", "the device's clock cannot be read");
  }
  const DeviceTime onset = *started;
  // The AL error state keeps the first error since the last query, so this
  // one check covers the attach and the start alike.
  if (auto checked = check_al_error(output_.device().library()); !checked) {
    return fail(std::move(checked).error(), Failed::THIS_MOVE);
  }
  move.onset = onset;
  next_slot_ = onset + move.slot_length;
  last_tone_end_ = onset + move.length;
  if (first_of_timeline) {
    join_.hold_heard_from(onset);
  }
  return {};
}

AudioResult<void> TonePlayer::ask_whether_played_out(Move& move) {
  // A lost sound server raises no AL error, and OpenAL may report its
  // sources stopped: whether the device is still there is asked once, at
  // the end of each tone.
  if (!move.next_poll.has_value() && !output_.device().is_connected()) {
    return fail(AudioError{AudioErrorKind::INVALID_DEVICE}, Failed::BEFORE_THIS_MOVE);
  }
  // The mixer changes a source's state only as it mixes: before the clock
  // has passed the tone's end, it is still playing.
  const bool end_mixed = move.onset.has_value() && clock_passed(*move.onset + move.length);
  bool played_out = !move.tone.has_value();
  if (!played_out && end_mixed) {
    auto answer = has_played_out(*move.tone);
    if (!answer) {
      return fail(std::move(answer).error(), Failed::BEFORE_THIS_MOVE);
    }
    played_out = *answer;
  }
  if (played_out) {
    move.tone.reset();
    return {};
  }
  move.next_poll = an_update_later();
  return {};
}

TonePlayer::Move& TonePlayer::move_numbered(std::size_t number) {
  return moves_[number - moves_.front().number];
}

AudioResult<bool> TonePlayer::has_played_out(const SoundSource& source) const {
  make_context_current(output_);
  ALint state = AL_STOPPED;
  output_.al().alGetSourcei(source.name(), AL_SOURCE_STATE, &state);
  // A query that fails writes nothing: whether the tone was heard is not
  // known, and its error is this tone's, not left for the next check.
  if (auto checked = check_al_error(output_.device().library()); !checked) {
    return std::unexpected(std::move(checked).error());
  }
  return state != AL_PLAYING;
}

void TonePlayer::show(const std::string& lines) {
  if (!lines.empty()) {
    display_.show(lines);
  }
}

AudioResult<void> TonePlayer::fail(AudioError error, Failed which) {
  for (Move& move : moves_) {
    if (move.onset.has_value() || which == Failed::THIS_MOVE) {
      show(std::exchange(move.line, {}));
    }
  }
  if (which == Failed::THIS_MOVE) {
    show(std::exchange(waiting_line_, {}));
  }
  for (Move& move : moves_) {
    if (move.tone.has_value()) {
      move.tone->abandon();
    }
  }
  platform::stop_watching();
  watching_ = false;
  return std::unexpected(std::move(error));
}

void TonePlayer::stop_fatally(std::string_view step, std::string_view problem) {
  for (Move& move : moves_) {
    show(std::exchange(move.line, {}));
  }
  show(std::exchange(waiting_line_, {}));
  fatal_stop(step, problem);
}

}  // namespace hanoi
