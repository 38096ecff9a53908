#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

namespace hanoi {

inline constexpr std::uint32_t DEFAULT_DISC_COUNT = 8;

enum class DiscCountError : std::uint8_t { EMPTY_INPUT, INVALID_DIGIT, NUMBER_TOO_LARGE };

// An optional single '+', then one or more ASCII digits, at most 4294967295.
// No white space, no '-', nothing else: the standard converters each accept
// something this must refuse.
[[nodiscard]] std::expected<std::uint32_t, DiscCountError> parse_disc_count(std::string_view text);

// The disc count of a whole argument list, the program name first: its
// second element parsed, DEFAULT_DISC_COUNT when there is none; the rest are
// not read.
[[nodiscard]] std::expected<std::uint32_t, DiscCountError> disc_count_argument(
    std::span<const std::string_view> arguments);

[[nodiscard]] std::string_view describe(DiscCountError error);

}  // namespace hanoi
