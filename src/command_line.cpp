/*
 * Turns the program's argument list into a disc count or an error code, and error codes into text
 * for the user. The second argument goes through the strict parser, whose error is passed on
 * unchanged; no argument means the default, while an empty one is an error.
 */
#include "command_line.hpp"

#include <limits>

namespace hanoi {

std::expected<std::uint32_t, DiscCountError> parse_disc_count(std::string_view text) {
  if (text.empty()) {
    return std::unexpected(DiscCountError::EMPTY_INPUT);
  }
  if (text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty()) {
      return std::unexpected(DiscCountError::INVALID_DIGIT);
    }
  }
  constexpr std::uint32_t MAX = std::numeric_limits<std::uint32_t>::max();
  std::uint32_t value = 0;
  // Left to right, so the first problem met is the one reported.
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return std::unexpected(DiscCountError::INVALID_DIGIT);
    }
    const auto digit = static_cast<std::uint32_t>(c - '0');
    // Tested before multiplying, since unsigned arithmetic would wrap silently. With value
    // 429496729, digit 5 gives a limit of 429496729 and passes; digit 6 gives 429496728 and is
    // refused.
    if (value > (MAX - digit) / 10) {
      return std::unexpected(DiscCountError::NUMBER_TOO_LARGE);
    }
    value = (value * 10) + digit;
  }
  return value;
}

std::expected<std::uint32_t, DiscCountError> disc_count_argument(std::span<const std::string_view> arguments) {
  if (arguments.size() < 2) {
    return DEFAULT_DISC_COUNT;
  }
  return parse_disc_count(arguments[1]);
}

std::string_view describe(DiscCountError error) {
  switch (error) {
    case DiscCountError::EMPTY_INPUT: return "empty input: expected a number of discs";
    case DiscCountError::INVALID_DIGIT: return "invalid digit: expected only the digits 0 to 9, after an optional '+'";
    case DiscCountError::NUMBER_TOO_LARGE: return "number too large: the most discs is 4294967295";
  }
  return "unknown error";
}

}  // namespace hanoi
