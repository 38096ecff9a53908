/*
 * Loads the first OpenAL library that opens, then fills the function table from it. Load failures
 * are gathered and reported only if no name works. The library and its pointers are returned
 * together, since the pointers come from that handle.
 */
#include "openal_binding.hpp"

namespace hanoi {

AudioResult<BoundOpenAl> bind_openal() {
  BoundOpenAl bound;
  std::string failures;
  for (const char* name : platform::openal_library_names()) {
    auto library = platform::load_library(name);
    if (library) {
      bound.library = std::move(library).value();
      break;
    }
    failures += failures.empty() ? "" : "; ";
    failures += library.error();
  }
  if (bound.library.get() == nullptr) {
    return std::unexpected(AudioError::io_error(failures));
  }

  std::string missing;
  const auto look_up = [&](const char* name) -> void* {
    auto symbol = platform::find_symbol(bound.library, name);
    if (!symbol) {
      // Keeps the first failure only; the remaining lookups still run, and the check after them
      // rejects the partly filled table.
      missing = missing.empty() ? symbol.error() : missing;
      return nullptr;
    }
    return *symbol;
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
