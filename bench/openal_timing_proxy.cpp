// A libopenal.so.1 that forwards every call to the real OpenAL Soft and notes
// when playback events happen, so that whole runs can be timed from outside.
// The real library's path comes from BENCH_REAL_OPENAL; each event is written
// as "NAME SECONDS" (CLOCK_MONOTONIC) to the file named by BENCH_EVENT_LOG.
// It hides the device clock (ALC_SOFT_device_clock), so that the program
// keeps time on the steady clock as the plain C one does, and each tone
// starts when alSourcePlay is called.

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "openal_binding.hpp"

namespace {

struct Real {
  hanoi::OpenAlFunctions al;
  std::FILE* log = nullptr;
};

Real& real() {
  static Real instance = [] {
    Real r;
    void* handle = ::dlopen(std::getenv("BENCH_REAL_OPENAL"), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      std::fprintf(stderr, "openal proxy: %s\n", ::dlerror());
      std::abort();
    }
#define HANOI_LOOK_UP(name) r.al.name = hanoi::function_cast<decltype(&::name)>(::dlsym(handle, #name));
    HANOI_OPENAL_ENTRY_POINTS(HANOI_LOOK_UP)
#undef HANOI_LOOK_UP
    if (const char* path = std::getenv("BENCH_EVENT_LOG")) {
      r.log = std::fopen(path, "w");
    }
    return r;
  }();
  return instance;
}

void note(const char* event) {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  if (std::FILE* log = real().log) {
    std::fprintf(log, "%s %lld.%09ld\n", event, static_cast<long long>(now.tv_sec), now.tv_nsec);
    std::fflush(log);
  }
}

}  // namespace

extern "C" {

ALCenum ALC_APIENTRY alcGetError(ALCdevice* d) {
  return real().al.alcGetError(d);
}
ALCboolean ALC_APIENTRY alcIsExtensionPresent(ALCdevice* d, const ALCchar* n) {
  if (d != nullptr && std::strcmp(n, "ALC_SOFT_device_clock") == 0) {
    return ALC_FALSE;
  }
  return real().al.alcIsExtensionPresent(d, n);
}
ALCenum ALC_APIENTRY alcGetEnumValue(ALCdevice* d, const ALCchar* n) {
  return real().al.alcGetEnumValue(d, n);
}
void* ALC_APIENTRY alcGetProcAddress(ALCdevice* d, const ALCchar* n) {
  return real().al.alcGetProcAddress(d, n);
}
void ALC_APIENTRY alcGetIntegerv(ALCdevice* d, ALCenum p, ALCsizei s, ALCint* v) {
  real().al.alcGetIntegerv(d, p, s, v);
}
const ALCchar* ALC_APIENTRY alcGetString(ALCdevice* d, ALCenum p) {
  return real().al.alcGetString(d, p);
}
ALCdevice* ALC_APIENTRY alcOpenDevice(const ALCchar* n) {
  return real().al.alcOpenDevice(n);
}
ALCboolean ALC_APIENTRY alcCloseDevice(ALCdevice* d) {
  return real().al.alcCloseDevice(d);
}
ALCcontext* ALC_APIENTRY alcCreateContext(ALCdevice* d, const ALCint* a) {
  return real().al.alcCreateContext(d, a);
}
void ALC_APIENTRY alcDestroyContext(ALCcontext* c) {
  note("alcDestroyContext");
  real().al.alcDestroyContext(c);
}
ALCboolean ALC_APIENTRY alcMakeContextCurrent(ALCcontext* c) {
  return real().al.alcMakeContextCurrent(c);
}
ALenum AL_APIENTRY alGetError() {
  return real().al.alGetError();
}
ALboolean AL_APIENTRY alIsExtensionPresent(const ALchar* n) {
  return real().al.alIsExtensionPresent(n);
}
void* AL_APIENTRY alGetProcAddress(const ALchar* n) {
  return real().al.alGetProcAddress(n);
}
void AL_APIENTRY alGetSourcei(ALuint s, ALenum p, ALint* v) {
  real().al.alGetSourcei(s, p, v);
}
void AL_APIENTRY alListenerfv(ALenum p, const ALfloat* v) {
  real().al.alListenerfv(p, v);
}
void AL_APIENTRY alGenSources(ALsizei n, ALuint* s) {
  real().al.alGenSources(n, s);
}
void AL_APIENTRY alDeleteSources(ALsizei n, const ALuint* s) {
  real().al.alDeleteSources(n, s);
}
void AL_APIENTRY alGenBuffers(ALsizei n, ALuint* b) {
  real().al.alGenBuffers(n, b);
}
void AL_APIENTRY alDeleteBuffers(ALsizei n, const ALuint* b) {
  real().al.alDeleteBuffers(n, b);
}
void AL_APIENTRY alBufferData(ALuint b, ALenum f, const ALvoid* d, ALsizei s, ALsizei r) {
  real().al.alBufferData(b, f, d, s, r);
}
void AL_APIENTRY alSourcei(ALuint s, ALenum p, ALint v) {
  real().al.alSourcei(s, p, v);
}
void AL_APIENTRY alSourceQueueBuffers(ALuint s, ALsizei n, const ALuint* b) {
  real().al.alSourceQueueBuffers(s, n, b);
}
void AL_APIENTRY alSourcePlay(ALuint s) {
  note("alSourcePlay");
  real().al.alSourcePlay(s);
}
void AL_APIENTRY alSourceRewind(ALuint s) {
  real().al.alSourceRewind(s);
}

}  // extern "C"
