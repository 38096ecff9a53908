/*
 * Checks the disc count parser, the function that picks the count out of the argument list, the
 * error descriptions and the strict UTF-8 check. The parser and the UTF-8 check are table driven:
 * each row pairs an input with its expected result, and one parameterized test body runs once per
 * row, so a new input needs a new row and no new test. The remaining tests call the functions
 * directly, the last one on byte sequences cut short at every inner position.
 */
#include "command_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "guarded_bytes.hpp"
#include "platform/utf8.hpp"

namespace hanoi {
namespace {

struct ParseCase {
  // Carries its own length, so a row can hold an embedded NUL, as the two-byte "3\0" row does.
  std::string text;
  std::expected<std::uint32_t, DiscCountError> expected;
};

// googletest finds this overload through the argument's type and shows the input in a failure
// message instead of the raw bytes of the struct.
void PrintTo(const ParseCase& c, std::ostream* out) {
  *out << '"' << c.text << '"';
}

class DiscCountParsing : public ::testing::TestWithParam<ParseCase> {};

TEST_P(DiscCountParsing, accepts_only_plus_and_ascii_digits_up_to_u32_max) {
  // Compares whole expected objects: a row fails on a wrong number, on a wrong error, and when a
  // value comes back where an error was due or the reverse.
  EXPECT_EQ(parse_disc_count(GetParam().text), GetParam().expected);
}

using E = DiscCountError;
const auto bad = [](E error) { return std::unexpected(error); };

// The limit is on the value, not the length: twenty digits with leading zeros still give
// 4294967295, which is 2^32 - 1, while 4294967296 is the first number refused. Arithmetic that
// wrapped at 32 bits would turn 4294967300 into 4, which that row would catch. In "99999999999x"
// the digits pass the limit before the x is reached, hence NUMBER_TOO_LARGE.
INSTANTIATE_TEST_SUITE_P(
    Cases, DiscCountParsing,
    ::testing::Values(
        ParseCase{"1", 1U}, ParseCase{"8", 8U}, ParseCase{"+3", 3U}, ParseCase{"+0", 0U}, ParseCase{"0", 0U},
        ParseCase{"007", 7U}, ParseCase{"4294967295", 4294967295U}, ParseCase{"+4294967295", 4294967295U},
        ParseCase{"00000000004294967295", 4294967295U}, ParseCase{"", bad(E::EMPTY_INPUT)},
        ParseCase{"+", bad(E::INVALID_DIGIT)}, ParseCase{"++1", bad(E::INVALID_DIGIT)},
        ParseCase{" 3", bad(E::INVALID_DIGIT)}, ParseCase{"3 ", bad(E::INVALID_DIGIT)},
        ParseCase{"-3", bad(E::INVALID_DIGIT)}, ParseCase{"-0", bad(E::INVALID_DIGIT)},
        ParseCase{"3.0", bad(E::INVALID_DIGIT)}, ParseCase{"0x3", bad(E::INVALID_DIGIT)},
        ParseCase{"1,000", bad(E::INVALID_DIGIT)}, ParseCase{"3\n", bad(E::INVALID_DIGIT)},
        ParseCase{"\t3", bad(E::INVALID_DIGIT)},
        // The characters just outside the digits.
        ParseCase{"3/", bad(E::INVALID_DIGIT)}, ParseCase{"3:", bad(E::INVALID_DIGIT)},
        ParseCase{"/", bad(E::INVALID_DIGIT)}, ParseCase{":3", bad(E::INVALID_DIGIT)},
        ParseCase{"\xd9\xa3", bad(E::INVALID_DIGIT)},      // ARABIC-INDIC DIGIT THREE
        ParseCase{"\xef\xbc\x93", bad(E::INVALID_DIGIT)},  // FULLWIDTH DIGIT THREE
        ParseCase{std::string("3\0", 2), bad(E::INVALID_DIGIT)}, ParseCase{"4294967296", bad(E::NUMBER_TOO_LARGE)},
        ParseCase{"4294967300", bad(E::NUMBER_TOO_LARGE)}, ParseCase{"99999999999999999999", bad(E::NUMBER_TOO_LARGE)},
        ParseCase{"42949672950", bad(E::NUMBER_TOO_LARGE)},
        // The first problem from the left is the one reported.
        ParseCase{"99999999999x", bad(E::NUMBER_TOO_LARGE)}, ParseCase{"x99999999999", bad(E::INVALID_DIGIT)}));

TEST(DiscCountArgument, is_eight_without_an_argument_and_reads_only_the_second) {
  using Arguments = std::vector<std::string_view>;
  EXPECT_EQ(disc_count_argument(Arguments{"hanoi-tones"}), 8U);
  // A list without even a program name must give the default too, so the size has to be checked
  // before the second element is read.
  EXPECT_EQ(disc_count_argument(Arguments{}), 8U);
  EXPECT_EQ(disc_count_argument(Arguments{"hanoi-tones", "5", "junk"}), 5U);
  // A bad argument yields its error and does not fall back to 8, nor is the valid 5 after it
  // tried.
  EXPECT_EQ(disc_count_argument(Arguments{"hanoi-tones", "x", "5"}), std::unexpected(E::INVALID_DIGIT));
}

TEST(DiscCountErrors, each_description_names_its_failure) {
  // Just the beginning is pinned, so the rest of each description can be reworded without touching
  // this test.
  EXPECT_TRUE(describe(E::EMPTY_INPUT).starts_with("empty input"));
  EXPECT_TRUE(describe(E::INVALID_DIGIT).starts_with("invalid digit"));
  EXPECT_TRUE(describe(E::NUMBER_TOO_LARGE).starts_with("number too large"));
}

struct Utf8Case {
  std::string bytes;
  bool valid;
};

void PrintTo(const Utf8Case& c, std::ostream* out) {
  // Going through unsigned char keeps bytes from 0x80 up positive; where char is signed, 0xc3
  // would otherwise widen to -61 and print as ffffffc3.
  for (const char byte : c.bytes) {
    *out << std::hex << static_cast<int>(static_cast<unsigned char>(byte)) << ' ';
  }
}

class Utf8Check : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Check, is_strict) {
  EXPECT_EQ(platform::is_valid_utf8(GetParam().bytes), GetParam().valid);
}

// Many rows come in pairs around a limit: e0 a0 80 is U+0800, while e0 9f bf would decode to
// U+07FF, which fits in two bytes. A \x escape takes in every hex digit that follows, so a letter
// placed right after one must not be a to f.
INSTANTIATE_TEST_SUITE_P(Cases, Utf8Check,
                         ::testing::Values(Utf8Case{"", true}, Utf8Case{"hanoi-tones", true}, Utf8Case{"\x7f", true},
                                           Utf8Case{"\xc2\x80", true},          // U+0080, smallest two-byte
                                           Utf8Case{"\xdf\xbf", true},          // U+07FF
                                           Utf8Case{"\xe0\xa0\x80", true},      // U+0800, smallest three-byte
                                           Utf8Case{"\xed\x9f\xbf", true},      // U+D7FF, just below the surrogates
                                           Utf8Case{"\xee\x80\x80", true},      // U+E000, just above them
                                           Utf8Case{"\xef\xbf\xbf", true},      // U+FFFF
                                           Utf8Case{"\xf0\x90\x80\x80", true},  // U+10000, smallest four-byte
                                           Utf8Case{"\xf4\x8f\xbf\xbf", true},  // U+10FFFF, the largest
                                           Utf8Case{"Fran\xc3\xa7ois \xe2\x99\xab", true},
                                           Utf8Case{"\x80", false},                               // stray continuation
                                           Utf8Case{"\xbf", false}, Utf8Case{"\xc0\x80", false},  // overlong NUL
                                           Utf8Case{"\xc1\xbf", false},                           // overlong U+007F
                                           Utf8Case{"\xe0\x9f\xbf", false},                       // overlong U+07FF
                                           Utf8Case{"\xf0\x8f\xbf\xbf", false},                   // overlong U+FFFF
                                           Utf8Case{"\xed\xa0\x80", false},                       // U+D800, a surrogate
                                           Utf8Case{"\xed\xbf\xbf", false},                       // U+DFFF
                                           Utf8Case{"\xf4\x90\x80\x80", false},                   // U+110000
                                           Utf8Case{"\xf5\x80\x80\x80", false}, Utf8Case{"\xff", false},
                                           Utf8Case{"\xc3", false},  // truncated at the end
                                           Utf8Case{"\xe2\x99", false},
                                           Utf8Case{"\xe2\x99x", false},  // continuation missing
                                           Utf8Case{"a\xc3(b", false}));

using testing::BytesBeforeAGuardPage;

// The return value alone could not reveal a read past the end of the view, hence the guard page
// behind the bytes.
TEST(Utf8Check, a_sequence_cut_by_the_end_of_the_view_is_invalid_and_read_no_further) {
  for (const std::string_view whole : {"\xc3\xa9", "\xe2\x99\xab", "\xf0\x9f\x8e\xb5"}) {
    // The whole sequence must pass first, or a rejected cut would prove nothing about the cutting.
    ASSERT_TRUE(platform::is_valid_utf8(BytesBeforeAGuardPage{whole}.view()));
    // Starts at 1 because an empty view is valid. Sequences of 2, 3 and 4 bytes give 1 + 2 + 3 = 6
    // cuts.
    for (std::size_t cut = 1; cut < whole.size(); ++cut) {
      EXPECT_FALSE(platform::is_valid_utf8(BytesBeforeAGuardPage{whole.substr(0, cut)}.view()))
          << whole.size() << "-byte sequence cut to " << cut;
    }
  }
}

}  // namespace
}  // namespace hanoi
