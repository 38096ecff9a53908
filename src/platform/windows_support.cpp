/*
 * Converts text between UTF-8 and UTF-16, words system errors and sorts standard handles by how
 * they must be written. Both conversions call the Windows function twice, first to measure and
 * then to fill a string of that size. system_message builds on utf16_to_utf8 and falls back to the
 * bare error number.
 */
#include "platform/windows_support.hpp"

namespace hanoi::platform {

std::optional<std::string> utf16_to_utf8(std::wstring_view text) {
  // Windows reports a zero length as an error, which would otherwise come back as nullopt, like an
  // unpaired surrogate.
  if (text.empty()) {
    return std::string{};
  }
  // WC_ERR_INVALID_CHARS refuses an unpaired surrogate instead of writing U+FFFD.
  const int bytes = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                                          nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) {
    return std::nullopt;
  }
  std::string converted(static_cast<std::size_t>(bytes), '\0');
  ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), converted.data(),
                        bytes, nullptr, nullptr);
  return converted;
}

std::wstring utf8_to_utf16(std::string_view text) {
  if (text.empty()) {
    return {};
  }
  const int units = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  // A failed measurement gives 0 units and so an empty string.
  std::wstring converted(static_cast<std::size_t>(units > 0 ? units : 0), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), converted.data(), units);
  return converted;
}

std::string system_message(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
      reinterpret_cast<wchar_t*>(&text), 0, nullptr);  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
  // If the lookup fails, text stays null and the view is empty, so error 5 would read "system
  // error 5".
  std::wstring_view message{text, text != nullptr ? length : 0};
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ')) {
    message.remove_suffix(1);
  }
  // Converted before LocalFree, since message only points into the system's buffer.
  std::string converted = utf16_to_utf8(message).value_or("");
  ::LocalFree(text);
  return converted.empty() ? "system error " + std::to_string(error) : converted;
}

StreamKind stream_kind(HANDLE handle) noexcept {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    return StreamKind::NONE;
  }
  // A value that is no handle at all (what wine hands on for a closed Unix
  // descriptor) is no standard output either, as a closed one is on Linux.
  ::SetLastError(NO_ERROR);
  // FILE_TYPE_UNKNOWN can also be the answer for a valid handle; only the last error, cleared
  // beforehand, tells the two apart.
  if (::GetFileType(handle) == FILE_TYPE_UNKNOWN && ::GetLastError() == ERROR_INVALID_HANDLE) {
    return StreamKind::NONE;
  }
  DWORD mode = 0;
  // GetConsoleMode fails for files and pipes, so redirected output counts as BYTES.
  return ::GetConsoleMode(handle, &mode) != 0 ? StreamKind::CONSOLE : StreamKind::BYTES;
}

}  // namespace hanoi::platform
