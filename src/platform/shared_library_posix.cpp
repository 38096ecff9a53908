#include "platform/shared_library.hpp"

#include <dlfcn.h>

#include <array>

namespace hanoi::platform {
namespace {

// Both are plain names without a slash, so only the system loader's search
// path is used, never a directory relative to the program or the caller.
constexpr std::array<const char*, 2> OPENAL_NAMES{"libopenal.so.1", "libopenal.so"};

std::string loader_message() {
  const char* message = ::dlerror();
  return message != nullptr ? message : "unknown loader error";
}

}  // namespace

LoadedLibrary::~LoadedLibrary() {
  if (handle_ != nullptr) {
    ::dlclose(handle_);
  }
}

std::span<const char* const> openal_library_names() {
  return OPENAL_NAMES;
}

// RTLD_NODELETE: dlclose lets go of the handle but never unmaps it.
std::expected<LoadedLibrary, std::string> load_library(const char* name) {
  if (void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)) {
    return LoadedLibrary{handle};
  }
  return std::unexpected(loader_message());  // it names the file
}

std::expected<void*, std::string> find_symbol(const LoadedLibrary& library, const char* symbol) {
  ::dlerror();
  if (void* address = ::dlsym(library.get(), symbol)) {
    return address;
  }
  return std::unexpected(loader_message());  // "...: undefined symbol: NAME"
}

}  // namespace hanoi::platform
