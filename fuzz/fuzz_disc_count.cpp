// The disc-count parser against a reference that compares digit strings
// instead of doing arithmetic.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "command_line.hpp"

namespace {

using hanoi::DiscCountError;

// Errors rank by where a left-to-right parser would meet them: "12x" is INVALID_DIGIT, but
// "99999999999x" is NUMBER_TOO_LARGE because the overflow comes before the letter.
std::expected<std::uint32_t, DiscCountError> reference(std::string_view text) {
  if (text.empty()) {
    return std::unexpected(DiscCountError::EMPTY_INPUT);
  }
  // One plus sign is dropped. A lone "+" leaves no digits and "++1" starts with a bad one, so both
  // are INVALID_DIGIT.
  const std::string_view digits = text.front() == '+' ? text.substr(1) : text;
  const std::size_t first_bad = digits.find_first_not_of("0123456789");
  if (digits.empty() || first_bad == 0) {
    return std::unexpected(DiscCountError::INVALID_DIGIT);
  }
  // The first prefix of digits, without leading zeros, that exceeds "4294967295".
  constexpr std::string_view MAX = "4294967295";
  const std::string_view run = digits.substr(0, first_bad);
  // A run of zeros alone finds no other digit and yields npos; the minimum turns that into the
  // run's length, so "000" leaves nothing significant and later reads as "0".
  const std::size_t leading_zeros = std::min(run.find_first_not_of('0'), run.size());
  const std::string_view significant = run.substr(leading_zeros);
  std::size_t overflow_at = std::string_view::npos;
  for (std::size_t length = 1; length <= significant.size(); ++length) {
    const std::string_view prefix = significant.substr(0, length);
    // Digit strings of equal length sort as their numbers do, so "4294967296" exceeds MAX while
    // "4294967295" does not.
    if (prefix.size() > MAX.size() || (prefix.size() == MAX.size() && prefix > MAX)) {
      overflow_at = leading_zeros + length - 1;
      break;
    }
  }
  if (overflow_at != std::string_view::npos) {
    return std::unexpected(DiscCountError::NUMBER_TOO_LARGE);
  }
  if (first_bad != std::string_view::npos) {
    return std::unexpected(DiscCountError::INVALID_DIGIT);
  }
  return static_cast<std::uint32_t>(std::stoull(std::string(significant.empty() ? "0" : significant)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);  // NOLINT
  // Compares values as well as error kinds.
  if (hanoi::parse_disc_count(text) != reference(text)) {
    std::abort();
  }
  return 0;
}
