#include "platform/shared_library.hpp"

#include <array>

#include "platform/windows_support.hpp"

namespace hanoi::platform {
namespace {

// OpenAL32.dll is what OpenAL Soft and the system-wide OpenAL installers
// both install; soft_oal.dll is OpenAL Soft's own release name.
constexpr std::array<const char*, 2> OPENAL_NAMES{"OpenAL32.dll", "soft_oal.dll"};

}  // namespace

LoadedLibrary::~LoadedLibrary() {
  if (handle_ != nullptr) {
    ::FreeLibrary(static_cast<HMODULE>(handle_));
  }
}

std::span<const char* const> openal_library_names() {
  return OPENAL_NAMES;
}

std::expected<LoadedLibrary, std::string> load_library(const char* name) {
  // Only the program's own folder and the system folders: a DLL planted in
  // whatever directory the user runs from, or on PATH, is never loaded. No
  // error dialog either: a console program reports, it does not ask.
  DWORD previous_mode = 0;
  ::SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previous_mode);
  const HMODULE module = ::LoadLibraryExW(utf8_to_utf16(name).c_str(), nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  const DWORD error = ::GetLastError();
  ::SetThreadErrorMode(previous_mode, nullptr);
  if (module == nullptr) {
    return std::unexpected(std::string{name} + ": " + system_message(error));
  }
  // Pinned, as on Linux: never unloaded before the process ends, since a
  // library can leave callbacks into itself with the ones it loaded.
  HMODULE pinned = nullptr;
  // With FROM_ADDRESS, the name argument is an address inside the module.
  const auto* inside_module = reinterpret_cast<LPCWSTR>(module);  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
  ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN, inside_module, &pinned);
  return LoadedLibrary{module};
}

std::expected<void*, std::string> find_symbol(const LoadedLibrary& library, const char* symbol) {
  if (const FARPROC address = ::GetProcAddress(static_cast<HMODULE>(library.get()), symbol)) {
    return reinterpret_cast<void*>(address);  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
  }
  return std::unexpected("no entry point " + std::string{symbol} + ": " + system_message(::GetLastError()));
}

}  // namespace hanoi::platform
