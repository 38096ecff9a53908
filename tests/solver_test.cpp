/*
 * Checks the order of the moves and the tone that goes with each, without any audio. move_tower
 * reports to a MoveSink, and the sink here stores each line as a new record and then completes
 * that record with the tone that follows. The solve helper runs a whole tower through it, or cuts
 * the run short by throwing from the sink, which is what makes a count of 2^32 - 1 testable. The
 * stored moves are compared with written-out examples and with a separate plain recursion. The
 * peg, tone and length functions also have tables of their own.
 */
#include "solver.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace hanoi {
namespace {

using ::testing::ElementsAre;

// A move is recorded in two steps, so `played` stays false until its tone arrives. The defaulted
// comparison is exact, floats included, so an expected frequency must be written as the same float
// value.
struct Move {
  std::string line;
  float frequency_hz = 0;
  std::uint32_t length_ms = 0;
  bool played = false;
  friend bool operator==(const Move&, const Move&) = default;
};

void PrintTo(const Move& m, std::ostream* out) {
  *out << '"' << m.line << "\" " << (m.played ? "" : "silent ") << m.frequency_hz << " Hz " << m.length_ms << " ms";
}

// A type of its own, so that solve() swallows only this deliberate stop and any other exception
// still fails the test.
struct StopRun {};

// Records every line and the tone that follows it; can end the run early.
class RecordedMoves final : public MoveSink {
 public:
  // The default can never be reached by moves.size(), so the run then goes to its end.
  explicit RecordedMoves(std::size_t stop_after = SIZE_MAX) : stop_after_(stop_after) {}

  void write_line(std::string_view line) override {
    // Checked before the new line is stored, so the moves kept all had the chance to get their
    // tone. With stop_after 1, the first line and its tone are recorded and the second line
    // throws.
    if (moves.size() == stop_after_) {
      throw StopRun{};
    }
    ASSERT_TRUE(line.ends_with('\n'));
    // Stored without its newline. The tone fields keep their defaults until play_move_tone fills
    // them in.
    moves.push_back({std::string(line.substr(0, line.size() - 1))});
  }
  void play_move_tone(float frequency_hz, std::uint32_t length_ms) override {
    // Holds the solver to one tone after each line. A tone with no line before it has no record to
    // go into, and back() on an empty vector is undefined.
    ASSERT_FALSE(moves.empty());
    ASSERT_FALSE(moves.back().played) << "two tones for one line";
    moves.back().frequency_hz = frequency_hz;
    moves.back().length_ms = length_ms;
    moves.back().played = true;
  }

  std::vector<Move> moves;

 private:
  std::size_t stop_after_;
};

std::vector<Move> solve(std::uint32_t discs, std::size_t stop_after = SIZE_MAX) {
  RecordedMoves recorded(stop_after);
  try {
    // After the sink come the number of discs, the pegs to move from and to, and the smallest and
    // largest disc of the tower.
    move_tower(recorded, discs, 1, 3, 1, discs);
  } catch (const StopRun&) {  // NOLINT(bugprone-empty-catch): how a test stops a long run early, on purpose
  }
  return recorded.moves;
}

std::vector<std::string> lines_of(const std::vector<Move>& moves) {
  std::vector<std::string> lines;
  lines.reserve(moves.size());
  for (const Move& move : moves) {
    lines.push_back(move.line);
  }
  return lines;
}

// The textbook recursion, written independently, for comparison.
void reference(std::uint32_t n, int from, int to, std::vector<std::string>& lines) {
  if (n == 0) {
    return;
  }
  // The pegs are 1, 2 and 3, which add up to 6, so from 1 to 3 leaves 6 - 1 - 3 = 2.
  const int spare = 6 - from - to;
  // The smaller discs must be out of the way before disc n moves, and are put on top of it
  // afterwards. For n = 2 from 1 to 3: disc 1 to peg 2, disc 2 to peg 3, disc 1 to peg 3.
  reference(n - 1, from, spare, lines);
  lines.push_back("Moving disc size " + std::to_string(n) + "/" + std::to_string(n) + " from " + std::to_string(from) +
                  " to " + std::to_string(to));
  reference(n - 1, spare, to, lines);
}

std::vector<std::string> reference(std::uint32_t n, int from, int to) {
  std::vector<std::string> lines;
  reference(n, from, to, lines);
  return lines;
}

TEST(MoveTower, three_discs_play_the_worked_example) {
  EXPECT_THAT(solve(3), ElementsAre(Move{"Moving disc size 1/1 from 1 to 3", 329.63F, 75, true},
                                    Move{"Moving disc size 2/2 from 1 to 2", 311.13F, 106, true},
                                    Move{"Moving disc size 1/1 from 3 to 2", 261.63F, 75, true},
                                    Move{"Moving disc size 3/3 from 1 to 3", 329.63F, 129, true},
                                    Move{"Moving disc size 1/1 from 2 to 1", 293.66F, 75, true},
                                    Move{"Moving disc size 2/2 from 2 to 3", 493.88F, 106, true},
                                    Move{"Moving disc size 1/1 from 1 to 3", 329.63F, 75, true}));
}

TEST(MoveTower, one_and_two_discs) {
  EXPECT_THAT(solve(1), ElementsAre(Move{"Moving disc size 1/1 from 1 to 3", 329.63F, 75, true}));
  EXPECT_THAT(lines_of(solve(2)), ElementsAre("Moving disc size 1/1 from 1 to 2", "Moving disc size 2/2 from 1 to 3",
                                              "Moving disc size 1/1 from 2 to 3"));
}

// 2^8 - 1 = 255 moves. Disc 8 moves once, with 127 moves before it and 127 after, hence index 127.
TEST(MoveTower, eight_discs_make_255_moves) {
  const auto lines = lines_of(solve(8));
  ASSERT_EQ(lines.size(), 255U);
  EXPECT_EQ(lines.front(), "Moving disc size 1/1 from 1 to 2");
  EXPECT_EQ(lines[127], "Moving disc size 8/8 from 1 to 3");
  EXPECT_EQ(lines.back(), "Moving disc size 1/1 from 2 to 3");
}

// Moves double with each disc, so 12 discs already make 4095.
TEST(MoveTower, matches_the_plain_recursion_for_small_towers) {
  for (std::uint32_t discs = 1; discs <= 12; ++discs) {
    EXPECT_EQ(lines_of(solve(discs)), reference(discs, 1, 3)) << discs << " discs";
  }
}

// Each level of the recursion swaps the target and the spare peg, so the first peg disc 1 goes to
// alternates with the count.
TEST(MoveTower, even_counts_start_on_peg_2_and_odd_counts_on_peg_3) {
  for (std::uint32_t discs = 1; discs <= 9; ++discs) {
    const std::string expected =
        discs % 2 == 0 ? "Moving disc size 1/1 from 1 to 2" : "Moving disc size 1/1 from 1 to 3";
    EXPECT_EQ(solve(discs, 1).front().line, expected) << discs << " discs";
  }
}

TEST(MoveTower, every_move_sounds_with_its_pegs_note_and_its_discs_length) {
  for (const Move& move : solve(6)) {
    unsigned disc = 0;
    unsigned high = 0;
    unsigned from = 0;
    unsigned to = 0;
    // NOLINTNEXTLINE(bugprone-unchecked-string-to-number-conversion): the count of fields read is checked
    ASSERT_EQ(std::sscanf(move.line.c_str(), "Moving disc size %u/%u from %u to %u", &disc, &high, &from, &to), 4);
    EXPECT_EQ(disc, high);
    ASSERT_TRUE(move.played);
    // Dereferencing is sound only for a real move, as tone_frequency gives no value for code 0.
    // The expected values come from the solver's own functions, which the tables below check
    // against fixed numbers.
    EXPECT_EQ(move.frequency_hz, *tone_frequency(tone_code(static_cast<Peg>(from), static_cast<Peg>(to))));
    EXPECT_EQ(move.length_ms, tone_length_ms(disc));
  }
}

TEST(MoveTower, zero_discs_make_no_moves) {
  EXPECT_TRUE(solve(0).empty());
}

TEST(MoveTower, the_largest_count_starts_at_once_with_the_recursions_moves) {
  // Its first 2^18 - 1 moves are the 18 smallest discs moved as a tower of
  // their own, to peg 2 since 4294967295 - 18 is odd.
  const auto lines = lines_of(solve(4294967295U, (1U << 18U) + 1));
  const auto expected = reference(18, 1, 2);
  ASSERT_EQ(lines.size(), expected.size() + 2);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), lines.begin()));
  // The 18 smaller discs now stand on peg 2, so disc 19 can go to peg 3. They then follow it
  // there, and as 18 is even, disc 1 first goes to the spare peg, 1.
  EXPECT_EQ(lines[expected.size()], "Moving disc size 19/19 from 1 to 3");
  EXPECT_EQ(lines[expected.size() + 1], "Moving disc size 1/1 from 2 to 1");
}

TEST(MoveTower, sub_towers_keep_their_disc_range_and_pegs) {
  RecordedMoves recorded;
  // Two discs numbered 5 and 6, from peg 3 to peg 1: the lines must show those numbers and not 1
  // and 2.
  move_tower(recorded, 2, 3, 1, 5, 6);
  EXPECT_THAT(lines_of(recorded.moves),
              ElementsAre("Moving disc size 5/5 from 3 to 2", "Moving disc size 6/6 from 3 to 1",
                          "Moving disc size 5/5 from 2 to 1"));
}

// For a pair that is no move, the spare peg and the code are 0 and there is no frequency.
struct PegPairCase {
  Peg from;
  Peg to;
  Peg spare;
  ToneCode code;
  std::optional<float> frequency;
};

class PegPairs : public ::testing::TestWithParam<PegPairCase> {};

TEST_P(PegPairs, spare_peg_tone_code_and_frequency) {
  const auto& c = GetParam();
  EXPECT_EQ(spare_peg(c.from, c.to), c.spare);
  EXPECT_EQ(tone_code(c.from, c.to), c.code);
  EXPECT_EQ(tone_frequency(c.code), c.frequency);
}

// In the six real moves the code's size equals the spare peg and its sign tells the direction: 3
// to 2 is 1, and 2 to 3 is -1. The rest have equal pegs or a peg outside 1 to 3.
INSTANTIATE_TEST_SUITE_P(EveryMoveAndSomeThatAreNot, PegPairs,
                         ::testing::Values(PegPairCase{3, 2, 1, 1, 261.63F}, PegPairCase{1, 3, 2, 2, 329.63F},
                                           PegPairCase{1, 2, 3, 3, 311.13F}, PegPairCase{2, 3, 1, -1, 493.88F},
                                           PegPairCase{3, 1, 2, -2, 392.0F}, PegPairCase{2, 1, 3, -3, 293.66F},
                                           PegPairCase{1, 1, 0, 0, std::nullopt}, PegPairCase{3, 3, 0, 0, std::nullopt},
                                           PegPairCase{0, 3, 0, 0, std::nullopt}, PegPairCase{1, 4, 0, 0, std::nullopt},
                                           PegPairCase{4, 2, 0, 0, std::nullopt},
                                           PegPairCase{0, 0, 0, 0, std::nullopt}),
                         [](const auto& info) {
                           return "from_" + std::to_string(info.param.from) + "_to_" + std::to_string(info.param.to);
                         });

TEST(ToneLength, grows_with_the_square_root_of_the_disc) {
  // Each length is 75 times the square root of the disc, rounded down: disc 3 gives 129.9 and so
  // 129, disc 16 gives 75 * 4 = 300.
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> table{{1, 75},   {2, 106},   {3, 129}, {4, 150}, {5, 167},
                                                                   {6, 183},  {7, 198},   {8, 212}, {9, 225}, {10, 237},
                                                                   {16, 300}, {100, 750}, {0, 0}};
  for (const auto& [disc, length] : table) {
    EXPECT_EQ(tone_length_ms(disc), length) << "disc " << disc;
  }
}

}  // namespace
}  // namespace hanoi
