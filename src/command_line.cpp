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
    if (value > (MAX - digit) / 10) {
      return std::unexpected(DiscCountError::NUMBER_TOO_LARGE);
    }
    value = value * 10 + digit;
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

bool is_valid_utf8(std::string_view bytes) {
  const auto* it = bytes.begin();
  const auto* const end = bytes.end();
  const auto next_byte = [&]() -> unsigned { return static_cast<unsigned char>(*it++); };
  while (it != end) {
    const unsigned lead = next_byte();
    if (lead < 0x80) {
      continue;
    }
    std::size_t continuation = 0;
    unsigned code_point = 0;
    unsigned smallest = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      continuation = 1;
      code_point = lead & 0x1FU;
      smallest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      continuation = 2;
      code_point = lead & 0x0FU;
      smallest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      continuation = 3;
      code_point = lead & 0x07U;
      smallest = 0x10000;
    } else {
      return false;  // a stray continuation byte, C0/C1 (always overlong) or F5..FF
    }
    if (static_cast<std::size_t>(end - it) < continuation) {
      return false;
    }
    for (std::size_t i = 0; i < continuation; ++i) {
      const unsigned byte = next_byte();
      if ((byte & 0xC0U) != 0x80U) {
        return false;
      }
      code_point = (code_point << 6U) | (byte & 0x3FU);
    }
    const bool overlong = code_point < smallest;
    const bool surrogate = code_point >= 0xD800 && code_point <= 0xDFFF;
    if (overlong || surrogate || code_point > 0x10FFFF) {
      return false;
    }
  }
  return true;
}

}  // namespace hanoi
