#include "heard_run.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <iterator>
#include <ranges>

#include "solver.hpp"

namespace hanoi::testing {
namespace {

class ScheduledMoves final : public MoveSink {
 public:
  void write_line(std::string_view /*line*/) override {}
  void play_move_tone(float frequency_hz, std::uint32_t length_ms) override {
    const std::uint32_t pause_ms = length_ms / 3;  // whole milliseconds, as the program waits
    tones.push_back({frequency_hz, static_cast<double>(length_ms), static_cast<double>(length_ms + pause_ms)});
  }
  std::vector<ExpectedTone> tones;
};

}  // namespace

std::vector<ExpectedTone> expected_tones(std::uint32_t discs) {
  ScheduledMoves moves;
  move_tower(moves, discs, 1, 3, 1, discs);
  return moves.tones;
}

HeardRun check_heard_run(const Recording& recording, std::uint32_t discs) {
  HeardRun heard{.tones = find_tones(recording), .scheduled_intervals_ms = {}, .rhythm = std::nullopt};
  const auto expected = expected_tones(discs);
  EXPECT_EQ(heard.tones.size(), expected.size());
  if (heard.tones.size() != expected.size()) {
    return heard;
  }
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_NEAR(heard.tones[i].frequency_hz, expected[i].frequency_hz, expected[i].frequency_hz * 0.01)
        << "tone " << i + 1;
    EXPECT_NEAR(heard.tones[i].length_ms, expected[i].length_ms, 5.0) << "tone " << i + 1;
    if (i + 1 < expected.size()) {  // nothing follows the last tone
      heard.scheduled_intervals_ms.push_back(expected[i].interval_ms);
    }
  }
  heard.rhythm = rhythm_error(heard.tones, heard.scheduled_intervals_ms);
  return heard;
}

HeardRun expect_exact_rhythm(const Recording& recording, std::uint32_t discs) {
  HeardRun heard = check_heard_run(recording, discs);
  if (!heard.rhythm.has_value()) {
    ADD_FAILURE() << "the tones are not all there";
    return heard;
  }
  for (std::size_t i = 0; i + 1 < heard.tones.size(); ++i) {
    EXPECT_NEAR(heard.tones[i + 1].start_ms - heard.tones[i].start_ms, heard.scheduled_intervals_ms[i],
                ExactRhythm::EACH_INTERVAL_MS)
        << "from tone " << i + 1;
  }
  EXPECT_LE(heard.rhythm->mean_abs_ms, ExactRhythm::MEAN_MS);
  EXPECT_NEAR(heard.rhythm->last_onset_drift_ms, 0.0, ExactRhythm::LAST_ONSET_MS);
  std::cout << "rhythm: mean " << heard.rhythm->mean_abs_ms << " ms, largest " << heard.rhythm->max_abs_ms
            << " ms, last onset drift " << heard.rhythm->last_onset_drift_ms << " ms\n";
  return heard;
}

void expect_lines_with_their_tones(const std::vector<StampedLine>& lines, const std::vector<HeardTone>& tones,
                                   std::chrono::steady_clock::time_point first_sample) {
  std::vector<double> offsets_ms;  // each line's arrival less its tone's onset
  for (const StampedLine& line : lines) {
    if (line.text.starts_with("Moving disc size ") && offsets_ms.size() < tones.size()) {
      const double came_ms = std::chrono::duration<double, std::milli>(line.came - first_sample).count();
      offsets_ms.push_back(came_ms - tones[offsets_ms.size()].start_ms);
    }
  }
  ASSERT_EQ(offsets_ms.size(), tones.size());
  for (std::size_t i = 0; i < offsets_ms.size(); ++i) {
    EXPECT_GE(offsets_ms[i], LineWithTone::EARLIEST_MS) << "line " << i + 1;
    EXPECT_LE(offsets_ms[i], LineWithTone::LATEST_MS) << "line " << i + 1;
  }
  auto sorted = offsets_ms;
  std::ranges::sort(sorted);
  const double median = sorted[sorted.size() / 2];
  EXPECT_NEAR(median, 0.0, LineWithTone::MEDIAN_MS);
  std::cout << "lines against their tones: median " << median << " ms, earliest " << sorted.front() << " ms, latest "
            << sorted.back() << " ms\n";
}

void expect_lines_on_their_schedule(const std::vector<StampedLine>& lines, std::uint32_t discs) {
  std::vector<std::chrono::steady_clock::time_point> came;
  for (const StampedLine& line : lines) {
    if (line.text.starts_with("Moving disc size ")) {
      came.push_back(line.came);
    }
  }
  const auto expected = expected_tones(discs);
  ASSERT_EQ(came.size(), expected.size());
  double due_ms = 0;
  double earliest_ms = 0;
  double latest_ms = 0;
  for (std::size_t i = 0; i < came.size(); ++i) {
    const double offset_ms = std::chrono::duration<double, std::milli>(came[i] - came.front()).count() - due_ms;
    EXPECT_GE(offset_ms, LineWithTone::EARLIEST_MS) << "line " << i + 1;
    EXPECT_LE(offset_ms, LineWithTone::LATEST_MS) << "line " << i + 1;
    earliest_ms = std::min(earliest_ms, offset_ms);
    latest_ms = std::max(latest_ms, offset_ms);
    due_ms += expected[i].interval_ms;
  }
  std::cout << "lines against the schedule from the first: earliest " << earliest_ms << " ms, latest " << latest_ms
            << " ms\n";
}

void expect_held_run(const Recording& recording, std::uint32_t discs, const std::vector<StampedLine>& lines,
                     const PlayedAt& played_at, HoldSpan hold) {
  // A piece this short says too little of its pitch to be told apart.
  constexpr double SHORTEST_PITCHED_MS = 15.0;
  constexpr double LENGTH_MS = 5.0;
  // How many tones after the one due pipewire-pulse had taken while its
  // graph stood, as measured (a piece of the third after it).
  constexpr std::size_t PIPEWIRE_TAKES_AHEAD = 3;
  // How long after the hold the pieces it cut can still come out.
  constexpr auto PIECES_AFTER_THE_HOLD = std::chrono::seconds(1);
  const auto heard = find_tones(recording);
  const auto expected = expected_tones(discs);
  const bool timed = played_at(0).has_value();
  std::vector<std::vector<double>> starts(expected.size());  // of each piece of a tone, the whole one last
  std::size_t pieces = 0;
  std::vector<double> cut_ms(expected.size());  // of each tone, heard in pieces
  std::size_t repeats = 0;
  std::size_t due = 0;
  const auto pitch_fits = [&](double frequency_hz, std::size_t k) {
    return std::abs(frequency_hz - expected[k].frequency_hz) <= expected[k].frequency_hz * 0.01;
  };
  const auto is_whole = [&](const HeardTone& tone, std::size_t k) {
    return pitch_fits(tone.frequency_hz, k) && std::abs(tone.length_ms - expected[k].length_ms) <= LENGTH_MS;
  };
  // Judged by its periods one by one: PipeWire, its graph stopped and run
  // again, can bring one channel of a piece out a quantum after the other,
  // and the two, folded to one, join out of phase.
  const auto is_piece = [&](const HeardTone& tone, std::size_t k) {
    return k < expected.size() && tone.length_ms < expected[k].length_ms - LENGTH_MS &&
           (pitch_fits(tone.median_period_frequency_hz, k) || tone.length_ms < SHORTEST_PITCHED_MS);
  };
  const auto by_the_hold = [&](const HeardTone& tone) {
    const auto began = played_at(tone.start_ms);
    const auto ended = played_at(tone.start_ms + tone.length_ms);
    return !timed || (began.has_value() && ended.has_value() && *ended >= hold.from &&
                      *began <= hold.until + PIECES_AFTER_THE_HOLD);
  };
  for (const HeardTone& tone : heard) {
    if (due == expected.size()) {
      ADD_FAILURE() << "heard after the last tone: " << tone.length_ms << " ms of " << tone.frequency_hz << " Hz at "
                    << tone.start_ms << " ms";
      continue;
    }
    if (is_whole(tone, due)) {
      starts[due++].push_back(tone.start_ms);
      continue;
    }
    // The tone heard last, heard again as the hold ends: where the mixer
    // caught up before the program read its clock, the program cannot tell
    // how far it had mixed before it was stopped, and a tone that may have
    // been lost is played again.
    if (due > 0 && repeats == 0 && is_whole(tone, due - 1) && by_the_hold(tone)) {
      starts[due - 1].push_back(tone.start_ms);
      ++repeats;
      continue;
    }
    // A piece cut by the hold: of the tone due, or of the one after it, whose
    // start the mixer, catching up as the hold ends, can play before the
    // program stops it; where the recording does not tell when (PipeWire),
    // of any tone handed over by then, as pipewire-pulse takes sound on
    // while its graph is stopped and plays some of it as the graph runs
    // again. Each is heard whole later.
    const std::size_t ahead = timed ? 1 : PIPEWIRE_TAKES_AHEAD;
    std::size_t cut = due;
    while (cut < due + ahead && !is_piece(tone, cut)) {
      ++cut;
    }
    if (is_piece(tone, cut) && by_the_hold(tone)) {
      starts[cut].push_back(tone.start_ms);
      cut_ms[cut] += tone.length_ms;
      ++pieces;
      continue;
    }
    // A tone or two lost: the rest is still checked, against its own.
    constexpr std::size_t LOST_LOOKED_PAST = 3;
    std::size_t next = due + 1;
    while (next < expected.size() && next <= due + LOST_LOOKED_PAST && !is_whole(tone, next)) {
      ++next;
    }
    if (next < expected.size() && is_whole(tone, next)) {
      ADD_FAILURE() << "tones " << due + 1 << " to " << next << " not heard whole before " << tone.start_ms << " ms";
      due = next;
      starts[due++].push_back(tone.start_ms);
      continue;
    }
    ADD_FAILURE() << "heard " << tone.length_ms << " ms of " << tone.frequency_hz << " Hz (its median period "
                  << tone.median_period_frequency_hz << " Hz) at " << tone.start_ms << " ms where tone " << due + 1
                  << " (" << expected[due].length_ms << " ms of " << expected[due].frequency_hz << " Hz) was due";
  }
  EXPECT_EQ(due, expected.size()) << "the last tone heard whole";
  // A piece of the tone cut and of the next at most.
  const auto tones_cut = static_cast<std::size_t>(std::ranges::count_if(cut_ms, [](double ms) { return ms > 0; }));
  EXPECT_LE(tones_cut, 2U) << "tones cut by the hold";
  if (timed) {
    EXPECT_LE(pieces, 2U) << "pieces cut by the hold";
  } else {
    // PipeWire, held, plays what it holds in quanta of 10.7 ms, a quantum of
    // silence between two (Debian 13's: a tone's first 60 ms in up to seven);
    // but what it plays of a tone was handed over once.
    for (std::size_t k = 0; k < expected.size(); ++k) {
      EXPECT_LE(cut_ms[k], expected[k].length_ms + LENGTH_MS) << "tone " << k + 1 << " heard in pieces";
    }
  }
  const auto whole = static_cast<std::size_t>(
      std::ranges::count_if(starts, [](const std::vector<double>& tone) { return !tone.empty(); }));
  std::cout << "held: " << whole << " of " << expected.size() << " tones heard whole, " << pieces << " piece(s) cut, "
            << repeats << " heard again\n";
  if (!timed) {
    return;
  }

  double largest_ms = 0;
  for (std::size_t k = 0; k + 1 < due; ++k) {
    if (starts[k].empty() || starts[k + 1].empty()) {
      continue;  // a lost tone, already failed
    }
    const double from = starts[k].back();
    const double to = starts[k + 1].back();
    if (starts[k + 1].size() > 1 || (*played_at(from) < hold.until && *played_at(to) > hold.from)) {
      continue;  // across the hold
    }
    EXPECT_NEAR(to - from, expected[k].interval_ms, ExactRhythm::EACH_INTERVAL_MS) << "from tone " << k + 1;
    largest_ms = std::max(largest_ms, std::abs(to - from - expected[k].interval_ms));
  }

  std::cout << "held: rhythm off by at most " << largest_ms << " ms but across the hold\n";
  std::size_t line_number = 0;
  bool one_let_go = false;
  std::vector<std::pair<std::size_t, double>> offsets_ms;           // by line number
  std::vector<std::pair<std::size_t, double>> after_the_server_ms;  // of the lines after a hold of the server
  for (const StampedLine& line : lines) {
    if (!line.text.starts_with("Moving disc size ") || line_number >= due) {
      continue;
    }
    std::optional<double> offset;  // from the nearest piece of its tone
    bool played_before_the_hold = false;
    for (const double start : starts[line_number]) {
      if (const auto played = played_at(start)) {
        const double from_it = std::chrono::duration<double, std::milli>(line.came - *played).count();
        offset = offset.has_value() && std::abs(*offset) <= std::abs(from_it) ? offset : from_it;
        played_before_the_hold = played_before_the_hold || *played < hold.from;
      }
    }
    ++line_number;
    if (!offset.has_value()) {
      continue;  // a lost tone, already failed
    }
    // The line came as its tone was due; the server, held, played none of it
    // until it went on.
    if (hold.of_the_server && line.came < hold.from && !played_before_the_hold && !one_let_go) {
      std::cout << "held: line " << line_number << " let go, " << *offset << " ms from its tone, held by the server\n";
      one_let_go = true;
      continue;
    }
    (hold.of_the_server && line.came > hold.until ? after_the_server_ms : offsets_ms)
        .emplace_back(line_number, *offset);
  }
  EXPECT_EQ(line_number, expected.size()) << "move lines";
  // Each line within the bounds of its tone, or, where the group may share
  // an offset of up to `shared_up_to_ms`, of the group's median.
  const auto expect_with_their_tones = [](const std::vector<std::pair<std::size_t, double>>& offsets,
                                          std::optional<double> shared_up_to_ms, const char* which) {
    if (offsets.empty()) {
      return;
    }
    std::vector<double> sorted;
    sorted.reserve(offsets.size());
    std::ranges::copy(offsets | std::views::values, std::back_inserter(sorted));
    std::ranges::sort(sorted);
    const double median = sorted[sorted.size() / 2];
    EXPECT_NEAR(median, 0.0, shared_up_to_ms.value_or(LineWithTone::MEDIAN_MS)) << which;
    const double from = shared_up_to_ms.has_value() ? median : 0.0;
    for (const auto& [number, offset] : offsets) {
      EXPECT_GE(offset - from, LineWithTone::EARLIEST_MS) << "line " << number;
      EXPECT_LE(offset - from, LineWithTone::LATEST_MS) << "line " << number;
    }
    std::cout << "held: " << which << " against a piece of their tone: median " << median << " ms, earliest "
              << sorted.front() << " ms, latest " << sorted.back() << " ms\n";
  };
  expect_with_their_tones(offsets_ms, std::nullopt, "lines");
  // PulseAudio, let go on after a stall on a loaded machine, can put part of
  // a request between the stream and its clock, and says nothing of it in
  // the latency it reports (which is hundreds of ms out after the stall in
  // every run): the lines after it may share an offset of up to a request,
  // and keep with their tones around it. (Through OpenAL Soft 1.24.3, a
  // server stalled 1 s beside busy loops: 9-19 ms in 9 runs of 59, under
  // 1 ms in the others.)
  constexpr double SERVER_REQUEST_MS = 20.0;  // OpenAL Soft's update, what it asks the server to take at a time
  expect_with_their_tones(after_the_server_ms, SERVER_REQUEST_MS, "lines after the server's hold");
}

}  // namespace hanoi::testing
