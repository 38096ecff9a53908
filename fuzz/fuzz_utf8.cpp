// The UTF-8 check against a reference that decodes loosely, then accepts a
// sequence only if encoding its code point again gives back the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/utf8.hpp"

namespace {

// Picks the shortest form for the code point, which is what exposes overlong input. U+20AC becomes
// E2 82 AC: four bits in the lead, then six in each following byte.
std::string encode(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

bool reference(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    // The lead's high bits give the length. Stray continuation bytes (0x80 to 0xBF) and leads from
    // 0xF8 up match no pattern and get 0.
    const std::size_t length = lead < 0x80         ? 1
                               : lead >> 5 == 0x6  ? 2
                               : lead >> 4 == 0xE  ? 3
                               : lead >> 3 == 0x1E ? 4
                                                   : 0;
    if (length == 0 || i + length > bytes.size()) {
      return false;
    }
    const std::string_view sequence = bytes.substr(i, length);
    // The shift leaves just the payload bits of the lead: 0x1F for two bytes, 0x0F for three, 0x07
    // for four.
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      // The top two bits are dropped unchecked; a byte that is no continuation shows up when the
      // encoding is compared.
      c = (c << 6) | (static_cast<unsigned char>(sequence[k]) & 0x3F);
    }
    const bool surrogate = c >= 0xD800 && c <= 0xDFFF;
    // C0 80 decodes to 0, which encodes as one byte and so differs. F4 90 80 80 gives 0x110000,
    // beyond the last code point.
    if (surrogate || c > 0x10FFFF || encode(c) != sequence) {
      return false;
    }
    i += length;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);  // NOLINT
  if (hanoi::platform::is_valid_utf8(bytes) != reference(bytes)) {
    std::abort();
  }
  return 0;
}
