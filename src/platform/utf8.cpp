/*
 * Scans the bytes once, taking each sequence's length from its lead byte, then decoding it and
 * checking the value; the first fault ends the scan, and empty input is valid.
 */
#include "platform/utf8.hpp"

#include <cstddef>
#include <utility>

namespace hanoi::platform {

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
    // The least value that needs this many bytes: E0 80 80 decodes to 0, below 0x800, so it is
    // overlong.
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
    // Without this, text cut off inside a sequence would make next_byte read past the end.
    if (std::cmp_less(end - it, continuation)) {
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
    // The lead byte alone cannot rule these out: ED A0 80 decodes to 0xD800, and F4 90 80 80 to
    // 0x110000.
    if (overlong || surrogate || code_point > 0x10FFFF) {
      return false;
    }
  }
  return true;
}

}  // namespace hanoi::platform
