#include "openal_binding.hpp"

#include <dlfcn.h>

#include <array>
#include <utility>

namespace hanoi {
namespace {

// Both are plain names without a slash, so only the system loader's search
// path is used, never a directory relative to the program or the caller.
constexpr std::array<const char*, 2> LIBRARY_NAMES{"libopenal.so.1", "libopenal.so"};

std::string loader_message() {
  const char* message = ::dlerror();
  return message != nullptr ? message : "unknown loader error";
}

}  // namespace

LoadedLibrary::LoadedLibrary(LoadedLibrary&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

LoadedLibrary& LoadedLibrary::operator=(LoadedLibrary&& other) noexcept {
  if (this != &other) {
    LoadedLibrary old{std::move(*this)};
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

LoadedLibrary::~LoadedLibrary() {
  if (handle_ != nullptr) {
    ::dlclose(handle_);
  }
}

AudioResult<BoundOpenAl> bind_openal() {
  BoundOpenAl bound;
  std::string failures;
  for (const char* name : LIBRARY_NAMES) {
    if (void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL)) {
      bound.library = LoadedLibrary{handle};
      break;
    }
    failures += failures.empty() ? "" : "; ";
    failures += loader_message();
  }
  if (bound.library.get() == nullptr) {
    return std::unexpected(AudioError::io_error(failures));
  }

  void* const handle = bound.library.get();
  std::string missing;
  const auto look_up = [&](const char* name) {
    ::dlerror();
    void* symbol = ::dlsym(handle, name);
    if (symbol == nullptr && missing.empty()) {
      missing = loader_message();
    }
    return symbol;
  };
// NOLINTNEXTLINE(cppcoreguidelines-macro-usage): expands the one list of entry points.
#define HANOI_LOOK_UP_ENTRY_POINT(name) bound.functions.name = function_cast<decltype(&::name)>(look_up(#name));
  HANOI_OPENAL_ENTRY_POINTS(HANOI_LOOK_UP_ENTRY_POINT)
#undef HANOI_LOOK_UP_ENTRY_POINT
  if (!missing.empty()) {
    return std::unexpected(AudioError::io_error(missing));
  }
  return bound;
}

}  // namespace hanoi
