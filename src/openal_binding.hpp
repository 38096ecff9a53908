#pragma once

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include <string>

#include "audio_error.hpp"

namespace hanoi {

// Every OpenAL entry point the program calls, looked up by name at start.
// Extension functions are not here: they come from alcGetProcAddress.
// NOLINTNEXTLINE(cppcoreguidelines-macro-usage): one list drives the table and its loader.
#define HANOI_OPENAL_ENTRY_POINTS(X) \
  X(alcGetError)                     \
  X(alcIsExtensionPresent)           \
  X(alcGetEnumValue)                 \
  X(alcGetProcAddress)               \
  X(alcGetIntegerv)                  \
  X(alcGetString)                    \
  X(alcOpenDevice)                   \
  X(alcCloseDevice)                  \
  X(alcCreateContext)                \
  X(alcDestroyContext)               \
  X(alcMakeContextCurrent)           \
  X(alGetError)                      \
  X(alListenerfv)                    \
  X(alGenSources)                    \
  X(alDeleteSources)                 \
  X(alGenBuffers)                    \
  X(alDeleteBuffers)                 \
  X(alBufferData)                    \
  X(alSourcei)                       \
  X(alSourcePlay)

// Pointer types come from the OpenAL headers themselves.
struct OpenAlFunctions {
// NOLINTNEXTLINE(cppcoreguidelines-macro-usage,bugprone-macro-parentheses): a declaration cannot be parenthesised.
#define HANOI_DECLARE_ENTRY_POINT(name) decltype(&::name) name = nullptr;
  HANOI_OPENAL_ENTRY_POINTS(HANOI_DECLARE_ENTRY_POINT)
#undef HANOI_DECLARE_ENTRY_POINT
};

// The loader and alcGetProcAddress hand out functions as void*.
template <typename Function>
[[nodiscard]] Function function_cast(void* address) {
  return reinterpret_cast<Function>(address);  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
}

// A library loaded with dlopen, closed when the handle goes. Move-only.
class LoadedLibrary {
 public:
  LoadedLibrary() = default;
  explicit LoadedLibrary(void* handle) : handle_(handle) {}
  LoadedLibrary(LoadedLibrary&& other) noexcept;
  LoadedLibrary& operator=(LoadedLibrary&& other) noexcept;
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;
  ~LoadedLibrary();

  [[nodiscard]] void* get() const { return handle_; }

 private:
  void* handle_ = nullptr;
};

struct BoundOpenAl {
  LoadedLibrary library;
  OpenAlFunctions functions;
};

// Loads "libopenal.so.1", else "libopenal.so", by name through the system
// loader, and looks up every entry point. IO_ERROR carries the loader's message.
[[nodiscard]] AudioResult<BoundOpenAl> bind_openal();

}  // namespace hanoi
