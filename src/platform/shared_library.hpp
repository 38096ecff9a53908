#pragma once

#include <expected>
#include <span>
#include <string>
#include <utility>

namespace hanoi::platform {

// A shared library loaded at run time, let go when the handle goes; the
// library itself stays loaded until the process exits. Move-only.
class LoadedLibrary {
 public:
  LoadedLibrary() = default;
  explicit LoadedLibrary(void* handle) : handle_(handle) {}
  LoadedLibrary(LoadedLibrary&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  LoadedLibrary& operator=(LoadedLibrary&& other) noexcept {
    if (this != &other) {
      LoadedLibrary old{std::move(*this)};
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;
  ~LoadedLibrary();  // one per platform

  [[nodiscard]] void* get() const { return handle_; }

 private:
  void* handle_ = nullptr;
};

// The file names OpenAL goes by on this system, in the order they are tried.
[[nodiscard]] std::span<const char* const> openal_library_names();

// Loads `name` through the system's own search, never from the current
// directory, for the rest of the process's life: a library can leave
// callbacks into itself with the libraries it loaded, which call them at
// exit (OpenAL Soft 1.24's PipeWire backend does, and a program that
// unloaded it died at exit with SIGSEGV). The error is the loader's message
// and names the file.
[[nodiscard]] std::expected<LoadedLibrary, std::string> load_library(const char* name);

// The address of `symbol` in `library`; the error names the symbol.
[[nodiscard]] std::expected<void*, std::string> find_symbol(const LoadedLibrary& library, const char* symbol);

}  // namespace hanoi::platform
