#pragma once

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include <string>

#include "audio_error.hpp"
#include "platform/shared_library.hpp"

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
  X(alIsExtensionPresent)            \
  X(alGetProcAddress)                \
  X(alListenerfv)                    \
  X(alGenSources)                    \
  X(alDeleteSources)                 \
  X(alGenBuffers)                    \
  X(alDeleteBuffers)                 \
  X(alBufferData)                    \
  X(alSourcei)                       \
  X(alGetSourcei)                    \
  X(alSourceQueueBuffers)            \
  X(alSourcePlay)                    \
  X(alSourceRewind)

// Pointer types come from the OpenAL headers themselves.
struct OpenAlFunctions {
// NOLINTNEXTLINE(cppcoreguidelines-macro-usage,bugprone-macro-parentheses): a declaration cannot be parenthesised.
#define HANOI_DECLARE_ENTRY_POINT(name) decltype(&::name) name = nullptr;
  HANOI_OPENAL_ENTRY_POINTS(HANOI_DECLARE_ENTRY_POINT)
#undef HANOI_DECLARE_ENTRY_POINT
};

// alSourcePlayAtTimeSOFT of AL_SOFT_source_start_delay (OpenAL Soft 1.23.1
// and later), which older headers do not declare.
using PlaySourceAtTime = void(AL_APIENTRY*)(ALuint source, ALint64SOFT start_time);

// The loader and alcGetProcAddress hand out functions as void*.
template <typename Function>
[[nodiscard]] Function function_cast(void* address) {
  return reinterpret_cast<Function>(address);  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
}

struct BoundOpenAl {
  platform::LoadedLibrary library;
  OpenAlFunctions functions;
};

// Loads the first of the system's OpenAL file names that loads (Linux:
// libopenal.so.1, libopenal.so; Windows: OpenAL32.dll, soft_oal.dll) and looks
// up every entry point. IO_ERROR carries the loader's messages: one per name
// tried, or the first entry point that is missing.
[[nodiscard]] AudioResult<BoundOpenAl> bind_openal();

}  // namespace hanoi
