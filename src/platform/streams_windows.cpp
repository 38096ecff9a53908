#include "platform/streams.hpp"

#include <algorithm>
#include <array>

#include "platform/windows_support.hpp"

namespace hanoi::platform {
namespace {

// WriteFile writes the bytes as they are: lines end in "\n" alone, as on Linux.
bool write_bytes(HANDLE handle, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    DWORD written = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), MAXDWORD));
    if (::WriteFile(handle, bytes.data(), chunk, &written, nullptr) == 0) {
      return false;
    }
    bytes.remove_prefix(written);
  }
  return true;
}

bool write_console(HANDLE handle, std::wstring_view text) noexcept {
  while (!text.empty()) {
    DWORD written = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), MAXDWORD));
    if (::WriteConsoleW(handle, text.data(), chunk, &written, nullptr) == 0) {
      return false;
    }
    text.remove_prefix(written);
  }
  return true;
}

}  // namespace

// A process started without a standard output has a null handle, which the
// writes below treat as "discard"; nothing else needs preparing.
std::expected<void, std::string> prepare_standard_streams() {
  return {};
}

std::expected<void, std::string> write_stdout(std::string_view bytes) {
  const HANDLE handle = ::GetStdHandle(STD_OUTPUT_HANDLE);
  bool written = true;
  switch (stream_kind(handle)) {
    case StreamKind::NONE: break;
    case StreamKind::CONSOLE: written = write_console(handle, utf8_to_utf16(bytes)); break;
    case StreamKind::BYTES: written = write_bytes(handle, bytes); break;
  }
  if (!written) {
    return std::unexpected(system_message(::GetLastError()));
  }
  return {};
}

void write_stderr(std::string_view bytes) noexcept {
  const HANDLE handle = ::GetStdHandle(STD_ERROR_HANDLE);
  switch (stream_kind(handle)) {
    case StreamKind::NONE: break;
    case StreamKind::CONSOLE: {
      // Converted on the stack; a longer text is cut, as a diagnostic is.
      std::array<wchar_t, 4096> text{};
      const int units = ::MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(),
                                              static_cast<int>(text.size()));
      static_cast<void>(write_console(handle, {text.data(), static_cast<std::size_t>(units > 0 ? units : 0)}));
      break;
    }
    case StreamKind::BYTES: static_cast<void>(write_bytes(handle, bytes)); break;
  }
}

void exit_now(int status) {
  // Not ExitProcess: that would run every DLL's detach code, OpenAL's too.
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(status));
  __builtin_unreachable();
}

}  // namespace hanoi::platform
