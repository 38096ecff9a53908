#pragma once

// What the Windows implementations share: text conversions and the handle
// kinds. Windows only.

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hanoi::platform {

// UTF-16 to UTF-8; none when `text` holds an unpaired surrogate.
[[nodiscard]] std::optional<std::string> utf16_to_utf8(std::wstring_view text);

// UTF-8 to UTF-16, for text that is valid UTF-8.
[[nodiscard]] std::wstring utf8_to_utf16(std::string_view text);

// The system's own description of `error` in UTF-8, without a line break.
[[nodiscard]] std::string system_message(DWORD error);

// What a standard handle is: none at all (null, or not a valid handle), a
// console (written as UTF-16, so that any code page shows the text right) or
// anything else (written as bytes).
enum class StreamKind : std::uint8_t { NONE, CONSOLE, BYTES };
[[nodiscard]] StreamKind stream_kind(HANDLE handle) noexcept;

}  // namespace hanoi::platform
