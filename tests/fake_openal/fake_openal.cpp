// A scripted stand-in for libopenal.so.1 (OpenAL32.dll on Windows). The program loads it through
// LD_LIBRARY_PATH exactly as it loads the real library; it records every call
// with its arguments and can be told, by a script, to fail any call.
//
// The script is a list of directives separated by ';' or newlines, read from
// the FAKE_OPENAL environment variable or given by fake_openal_configure():
//   version=M.N | none          what alcGetIntegerv reports without a device
//   device_version=M.N | none   ... and with one
//   extensions=A,B              extensions present without a device
//                               (default ALC_ENUMERATE_ALL_EXT,ALC_EXT_thread_local_context)
//   device_extensions=A,B       extensions present on a device (default none)
//   al_extensions=A,B           extensions present on a context (default none)
//   devices=TEXT | NULL         the ALC_DEVICE_SPECIFIER list; \0 and \xNN escapes
//   all_devices=TEXT | NULL     the list for the ALL_DEVICES enum
//   enum_value=N                what alcGetEnumValue returns (default 0x1013)
//   latency_ns=N                what ALC_DEVICE_LATENCY_SOFT and
//                               ALC_DEVICE_CLOCK_LATENCY_SOFT report
//   refresh_hz=N                the mixer's updates a second (default 43):
//                               what ALC_REFRESH reports, and how often the
//                               clock moves
//   playing_queries=N | forever how many AL_SOURCE_STATE queries of a started
//                               source answer AL_PLAYING before AL_STOPPED
//                               (default 0)
//   disconnect_after=N          ALC_CONNECTED reads 0 once N sources have been
//                               started, a source started again counted once
//                               (ask for ALC_EXT_disconnect in
//                               device_extensions for the program to look)
//   raise=FUNCTION[#N]:CODE     the Nth call (every call without #N) leaves CODE
//                               pending in its layer's error state
//   null=FUNCTION[#N]           the Nth call (every call) returns NULL or 0;
//                               alcGetInteger64vSOFT writes nothing
//   hang=FUNCTION[#N]           the Nth call (every call) never returns
//   mix_during=FUNCTION[#N]:NS  a mix comes in during the Nth call (every
//                               call): the device clock moves on NS ns first
//   reading_held_up=MS:NS       the first read of the device clock with its
//                               latency made MS ms or more after the library
//                               was loaded returns NS ns after it has taken
//                               its values, as a thread the system lets wait
//                               there does
// Where FUNCTION acts on one source, FUNCTION@S in place of FUNCTION[#N]
// picks its calls on source S: a tone's start, however often an earlier
// tone was started again.
// The calls are logged, one line each, in memory and, when FAKE_OPENAL_LOG_FD
// is set, on that descriptor, prefixed "al: ". So are the faults of the
// caller's, as lines beginning "FAULT: ": an AL call made while no live
// context is current, a source deleted after it was started and before it
// reported AL_STOPPED, a buffer deleted while a source still holds it, and a
// standard descriptor (0, 1, 2) found closed when the library is loaded.
//
// ALC_DEVICE_CLOCK_SOFT moves as a mixer's does, a period at a time (1024
// frames at 44.1 kHz, unless refresh_hz says otherwise), following the steady
// clock from 0 when the library was loaded, unless a test sets it with
// fake_openal_set_device_clock. A source
// that is started begins where that clock stands (or at its start time, if
// later), from its sample offset; where the device has ALC_SOFT_device_clock,
// each start is followed by a line "SOUND: source N's last buffer begins at
// T ns": the device time of the first sample of the source's last buffer,
// its tone.

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fake_os.hpp"

namespace {

struct Trigger {
  std::string function;
  int call = 0;  // 0: every call
  std::optional<ALuint> source;
  ALenum code = 0;
};

struct State {
  std::optional<std::array<ALCint, 2>> version{{1, 1}};
  std::optional<std::array<ALCint, 2>> device_version{{1, 1}};
  std::set<std::string> extensions{"ALC_ENUMERATE_ALL_EXT", "ALC_EXT_thread_local_context"};
  std::set<std::string> device_extensions;
  std::set<std::string> al_extensions;
  std::optional<std::string> devices{std::string("Fake Device\0\0", 13)};
  std::optional<std::string> all_devices{std::string("Fake Device\0\0", 13)};
  ALCenum enum_value = 0x1013;
  ALCint64SOFT latency_ns = 0;
  std::int64_t period_frames = 1024;
  int disconnect_after = 0;               // 0: never
  std::optional<int> playing_queries{0};  // none: forever
  std::vector<Trigger> raises;
  std::vector<Trigger> nulls;
  std::vector<Trigger> hangs;
  std::vector<Trigger> mixes;
  struct HeldReading {
    std::chrono::milliseconds from;
    std::chrono::nanoseconds length;
  };
  std::optional<HeldReading> held_reading;

  std::map<std::string, int> calls;
  ALenum al_error = AL_NO_ERROR;
  ALCenum alc_error = ALC_NO_ERROR;
  ALuint next_source = 1;
  ALuint next_buffer = 1;
  int devices_opened = 0;
  int contexts_created = 0;
  std::set<ALuint> started_sources;
  std::map<ALuint, int> playing_sources;  // started, not yet reported stopped: the queries so far
  struct Source {
    std::vector<ALuint> queue;
    ALint offset = 0;  // samples into the queue
  };
  std::map<ALuint, Source> sources;  // generated and not deleted
  struct Buffer {
    std::int64_t samples = 0;
    std::int64_t rate_hz = 0;
  };
  std::map<ALuint, Buffer> buffers;
  std::chrono::nanoseconds clock_shift{0};  // the mixes that came in during calls
  const ALCcontext* process_context = nullptr;
  std::set<const ALCcontext*> live_contexts;
  std::string log;
  int log_fd = -1;
  std::vector<unsigned char> last_buffer_data;
};

// Never destroyed: the library's own destructor, which logs, may run at the
// process's exit after static objects are gone.
State& state() {
  static auto* const instance = new State;
  return *instance;
}

std::array<int, 4> device_objects{};
const auto loaded_at = std::chrono::steady_clock::now();
std::optional<ALCint64SOFT> pinned_device_clock_ns;
constexpr std::int64_t NS_PER_SECOND = 1'000'000'000;
constexpr std::int64_t MIXER_RATE_HZ = 44100;
std::array<int, 4> context_objects{};
thread_local const ALCcontext* thread_context = nullptr;

std::string unescape(std::string_view text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '0') {
      bytes += '\0';
      ++i;
    } else if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
      bytes += static_cast<char>(std::stoi(std::string(text.substr(i + 2, 2)), nullptr, 16));
      i += 3;
    } else {
      bytes += text[i];
    }
  }
  return bytes;
}

std::optional<std::array<ALCint, 2>> parse_version(const std::string& text) {
  if (text == "none") {
    return std::nullopt;
  }
  const auto dot = text.find('.');
  return std::array<ALCint, 2>{std::stoi(text.substr(0, dot)), std::stoi(text.substr(dot + 1))};
}

std::set<std::string> parse_names(const std::string& text) {
  std::set<std::string> names;
  std::stringstream stream(text);
  for (std::string name; std::getline(stream, name, ',');) {
    if (!name.empty()) {
      names.insert(name);
    }
  }
  return names;
}

Trigger parse_trigger(const std::string& text) {
  Trigger trigger;
  std::string target = text;
  if (const auto colon = target.find(':'); colon != std::string::npos) {
    trigger.code = static_cast<ALenum>(std::stol(target.substr(colon + 1), nullptr, 0));
    target.resize(colon);
  }
  if (const auto hash = target.find('#'); hash != std::string::npos) {
    trigger.call = std::stoi(target.substr(hash + 1));
    target.resize(hash);
  }
  if (const auto at = target.find('@'); at != std::string::npos) {
    trigger.source = static_cast<ALuint>(std::stoul(target.substr(at + 1)));
    target.resize(at);
  }
  trigger.function = target;
  return trigger;
}

void configure(const char* script) {
  State& s = state();
  // The contexts that exist, and which is current, outlive a new script.
  State fresh;
  fresh.log_fd = s.log_fd;
  fresh.process_context = s.process_context;
  fresh.live_contexts = std::move(s.live_contexts);
  s = std::move(fresh);
  std::string text = script != nullptr ? script : "";
  for (char& c : text) {
    c = c == '\n' ? ';' : c;
  }
  std::stringstream stream(text);
  for (std::string directive; std::getline(stream, directive, ';');) {
    const auto equals = directive.find('=');
    if (equals == std::string::npos) {
      continue;
    }
    const std::string key = directive.substr(0, equals);
    const std::string value = directive.substr(equals + 1);
    if (key == "version") {
      s.version = parse_version(value);
    } else if (key == "device_version") {
      s.device_version = parse_version(value);
    } else if (key == "extensions") {
      s.extensions = parse_names(value);
    } else if (key == "device_extensions") {
      s.device_extensions = parse_names(value);
    } else if (key == "al_extensions") {
      s.al_extensions = parse_names(value);
    } else if (key == "devices") {
      s.devices = value == "NULL" ? std::nullopt : std::optional{unescape(value)};
    } else if (key == "all_devices") {
      s.all_devices = value == "NULL" ? std::nullopt : std::optional{unescape(value)};
    } else if (key == "enum_value") {
      s.enum_value = static_cast<ALCenum>(std::stol(value, nullptr, 0));
    } else if (key == "latency_ns") {
      s.latency_ns = std::stoll(value);
    } else if (key == "refresh_hz") {
      s.period_frames = MIXER_RATE_HZ / std::stoll(value);
    } else if (key == "playing_queries") {
      s.playing_queries = value == "forever" ? std::nullopt : std::optional{std::stoi(value)};
    } else if (key == "disconnect_after") {
      s.disconnect_after = std::stoi(value);
    } else if (key == "hang") {
      s.hangs.push_back(parse_trigger(value));
    } else if (key == "raise") {
      s.raises.push_back(parse_trigger(value));
    } else if (key == "null") {
      s.nulls.push_back(parse_trigger(value));
    } else if (key == "mix_during") {
      s.mixes.push_back(parse_trigger(value));
    } else if (key == "reading_held_up") {
      const auto colon = value.find(':');
      s.held_reading = State::HeldReading{.from = std::chrono::milliseconds{std::stoll(value.substr(0, colon))},
                                          .length = std::chrono::nanoseconds{std::stoll(value.substr(colon + 1))}};
    }
  }
}

void log(const std::string& line) {
  State& s = state();
  s.log += line + "\n";
  if (s.log_fd >= 0) {
    fake_os::write_to(s.log_fd, "al: " + line + "\n");
  }
}

[[gnu::constructor]] void load() {
  if (const char* fd = std::getenv("FAKE_OPENAL_LOG_FD")) {
    state().log_fd = static_cast<int>(std::strtol(fd, nullptr, 10));
  }
  configure(std::getenv("FAKE_OPENAL"));
  for (const int fd : fake_os::closed_standard_descriptors()) {
    log("FAULT: descriptor " + std::to_string(fd) + " is closed");
  }
}

[[gnu::destructor]] void unload() {
  log("unloaded");
}

// The first trigger for this call of `function`, if any.
const Trigger* triggered(const std::vector<Trigger>& triggers, const std::string& function, int call,
                         std::optional<ALuint> source) {
  const auto found = std::ranges::find_if(triggers, [&](const Trigger& trigger) {
    return trigger.function == function && (trigger.call == 0 || trigger.call == call) &&
           (!trigger.source || trigger.source == source);
  });
  return found != triggers.end() ? &*found : nullptr;
}

// Counts the call, applies `raise` directives; returns true when it must
// yield NULL. `source` is the one source the call acts on, if it acts on one.
bool enter(const std::string& function, std::optional<ALuint> source = std::nullopt) {
  State& s = state();
  const int call = ++s.calls[function];
  if (const Trigger* raise = triggered(s.raises, function, call, source)) {
    ALenum& pending = function.starts_with("alc") ? s.alc_error : s.al_error;
    if (pending == 0) {
      pending = raise->code;
    }
  }
  if (const Trigger* mix = triggered(s.mixes, function, call, source)) {
    s.clock_shift += std::chrono::nanoseconds{mix->code};
  }
  if (triggered(s.hangs, function, call, source) != nullptr) {
    log(function + " hangs");
    fake_os::hang_forever();
  }
  if (function.starts_with("al") && !function.starts_with("alc")) {
    const ALCcontext* const current = thread_context != nullptr ? thread_context : s.process_context;
    if (!s.live_contexts.contains(current)) {
      log("FAULT: " + function + " with no current context");
    }
  }
  return triggered(s.nulls, function, call, source) != nullptr;
}

std::string name_of_device(const ALCdevice* device) {
  for (std::size_t i = 0; i < device_objects.size(); ++i) {
    if (static_cast<const void*>(device) == &device_objects[i]) {
      return "device" + std::to_string(i + 1);
    }
  }
  return device == nullptr ? "NULL" : "unknown-device";
}

std::string name_of_context(const ALCcontext* context) {
  for (std::size_t i = 0; i < context_objects.size(); ++i) {
    if (static_cast<const void*>(context) == &context_objects[i]) {
      return "context" + std::to_string(i + 1);
    }
  }
  return context == nullptr ? "NULL" : "unknown-context";
}

std::string alc_enum_name(ALCenum value) {
  switch (value) {
    case ALC_MAJOR_VERSION: return "ALC_MAJOR_VERSION";
    case ALC_MINOR_VERSION: return "ALC_MINOR_VERSION";
    case ALC_DEVICE_SPECIFIER: return "ALC_DEVICE_SPECIFIER";
    case ALC_DEVICE_LATENCY_SOFT: return "ALC_DEVICE_LATENCY_SOFT";
    case ALC_DEVICE_CLOCK_SOFT: return "ALC_DEVICE_CLOCK_SOFT";
    case ALC_DEVICE_CLOCK_LATENCY_SOFT: return "ALC_DEVICE_CLOCK_LATENCY_SOFT";
    case ALC_CONNECTED: return "ALC_CONNECTED";
    case ALC_REFRESH: return "ALC_REFRESH";
    default: return value == state().enum_value ? "ALC_ALL_DEVICES_SPECIFIER" : std::to_string(value);
  }
}

std::string al_enum_name(ALenum value) {
  switch (value) {
    case AL_POSITION: return "AL_POSITION";
    case AL_VELOCITY: return "AL_VELOCITY";
    case AL_ORIENTATION: return "AL_ORIENTATION";
    case AL_BUFFER: return "AL_BUFFER";
    case AL_SAMPLE_OFFSET: return "AL_SAMPLE_OFFSET";
    case AL_FORMAT_MONO16: return "AL_FORMAT_MONO16";
    case AL_SOURCE_STATE: return "AL_SOURCE_STATE";
    case AL_PLAYING: return "AL_PLAYING";
    case AL_STOPPED: return "AL_STOPPED";
    default: return std::to_string(value);
  }
}

std::string floats(const ALfloat* values, int count) {
  std::ostringstream out;
  for (int i = 0; i < count; ++i) {
    out << (i == 0 ? "" : " ") << values[i];
  }
  return out.str();
}

ALCint64SOFT device_clock_ns() {
  if (pinned_device_clock_ns) {
    return *pinned_device_clock_ns + state().clock_shift.count();
  }
  const std::int64_t elapsed_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - loaded_at).count();
  const std::int64_t period = state().period_frames;
  const std::int64_t mixed = elapsed_ns * MIXER_RATE_HZ / NS_PER_SECOND / period * period;
  return (mixed * NS_PER_SECOND / MIXER_RATE_HZ) + state().clock_shift.count();
}

// Started now, from its offset at `start_ns` or, if the clock is past that
// already, where the clock stands: playing until its state queries say
// otherwise.
void start_source(ALuint source, std::optional<ALCint64SOFT> start_ns = std::nullopt) {
  State& s = state();
  s.started_sources.insert(source);
  s.playing_sources[source] = 0;
  if (!s.device_extensions.contains("ALC_SOFT_device_clock")) {
    return;
  }
  const ALCint64SOFT begins = std::max(start_ns.value_or(0), device_clock_ns());
  const State::Source& played = s.sources[source];
  std::int64_t before_last = 0;
  std::int64_t rate_hz = MIXER_RATE_HZ;
  for (std::size_t i = 0; i < played.queue.size(); ++i) {
    const State::Buffer& buffer = s.buffers[played.queue[i]];
    rate_hz = buffer.rate_hz > 0 ? buffer.rate_hz : rate_hz;
    before_last += i + 1 < played.queue.size() ? buffer.samples : 0;
  }
  const std::int64_t ahead = before_last - played.offset;
  const std::int64_t rounding = (ahead >= 0 ? rate_hz : -rate_hz) / 2;
  const std::int64_t last_ns = begins + (((ahead * NS_PER_SECOND) + rounding) / rate_hz);
  log("SOUND: source " + std::to_string(source) + "'s last buffer begins at " + std::to_string(last_ns) + " ns");
}

}  // namespace

extern "C" {

// Test controls, looked up by name by in-process tests.
void fake_openal_configure(const char* script) {
  configure(script);
}
const char* fake_openal_log() {
  return state().log.c_str();
}
void fake_openal_set_device_clock(long long nanoseconds) {
  pinned_device_clock_ns = nanoseconds;
}
const void* fake_openal_last_buffer_data(std::size_t* bytes) {
  *bytes = state().last_buffer_data.size();
  return state().last_buffer_data.data();
}

ALCenum ALC_APIENTRY alcGetError(ALCdevice* device) {
  enter("alcGetError");
  const ALCenum code = state().alc_error;
  state().alc_error = ALC_NO_ERROR;
  log("alcGetError(" + name_of_device(device) + ") = " + std::to_string(code));
  return code;
}

ALCboolean ALC_APIENTRY alcIsExtensionPresent(ALCdevice* device, const ALCchar* name) {
  enter("alcIsExtensionPresent");
  const auto& present = device == nullptr ? state().extensions : state().device_extensions;
  const ALCboolean result = present.contains(name) ? ALC_TRUE : ALC_FALSE;
  log("alcIsExtensionPresent(" + name_of_device(device) + ", " + name + ") = " + std::to_string(result));
  return result;
}

ALCenum ALC_APIENTRY alcGetEnumValue(ALCdevice* device, const ALCchar* name) {
  const bool null = enter("alcGetEnumValue");
  const ALCenum value = null || std::string_view(name) != "ALC_ALL_DEVICES_SPECIFIER" ? 0 : state().enum_value;
  log("alcGetEnumValue(" + name_of_device(device) + ", " + name + ") = " + std::to_string(value));
  return value;
}

ALCboolean ALC_APIENTRY alcSetThreadContext(ALCcontext* context) {
  enter("alcSetThreadContext");
  thread_context = context;
  log("alcSetThreadContext(" + name_of_context(context) + ")");
  return ALC_TRUE;
}

void ALC_APIENTRY alcGetInteger64vSOFT(ALCdevice* device, ALCenum pname, ALCsizei size, ALCint64SOFT* values) {
  const bool null = enter("alcGetInteger64vSOFT");
  log("alcGetInteger64vSOFT(" + name_of_device(device) + ", " + alc_enum_name(pname) + ", " + std::to_string(size) +
      ")" + (null ? " = nothing" : ""));
  if (null) {
    return;
  }
  if (pname == ALC_DEVICE_LATENCY_SOFT && size >= 1) {
    values[0] = state().latency_ns;
  } else if (pname == ALC_DEVICE_CLOCK_SOFT && size >= 1) {
    values[0] = device_clock_ns();
  } else if (pname == ALC_DEVICE_CLOCK_LATENCY_SOFT && size >= 2) {
    values[0] = device_clock_ns();
    values[1] = state().latency_ns;
    auto& held = state().held_reading;
    if (held.has_value() && std::chrono::steady_clock::now() - loaded_at >= held->from) {
      fake_os::pause_for(std::exchange(held, std::nullopt)->length);
    }
  }
}

void* ALC_APIENTRY alcGetProcAddress(ALCdevice* device, const ALCchar* name) {
  const bool null = enter("alcGetProcAddress");
  void* address = nullptr;
  if (!null && std::string_view(name) == "alcSetThreadContext") {
    address = reinterpret_cast<void*>(&alcSetThreadContext);
  } else if (!null && std::string_view(name) == "alcGetInteger64vSOFT") {
    address = reinterpret_cast<void*>(&alcGetInteger64vSOFT);
  }
  log("alcGetProcAddress(" + name_of_device(device) + ", " + name + ")" + (address == nullptr ? " = NULL" : ""));
  return address;
}

void ALC_APIENTRY alcGetIntegerv(ALCdevice* device, ALCenum param, ALCsizei size, ALCint* values) {
  enter("alcGetIntegerv");
  log("alcGetIntegerv(" + name_of_device(device) + ", " + alc_enum_name(param) + ", " + std::to_string(size) + ")");
  if (param == ALC_REFRESH && size >= 1) {
    values[0] = static_cast<ALCint>(MIXER_RATE_HZ / state().period_frames);
    return;
  }
  if (param == ALC_CONNECTED && size >= 1) {
    const int after = state().disconnect_after;
    values[0] = after > 0 && std::cmp_greater_equal(state().started_sources.size(), after) ? ALC_FALSE : ALC_TRUE;
    return;
  }
  const auto& version = device == nullptr ? state().version : state().device_version;
  if (version && size >= 1 && (param == ALC_MAJOR_VERSION || param == ALC_MINOR_VERSION)) {
    values[0] = (*version)[param == ALC_MAJOR_VERSION ? 0 : 1];
  }
}

const ALCchar* ALC_APIENTRY alcGetString(ALCdevice* device, ALCenum param) {
  const bool null = enter("alcGetString");
  log("alcGetString(" + name_of_device(device) + ", " + alc_enum_name(param) + ")");
  const std::optional<std::string>* list = nullptr;
  if (param == ALC_DEVICE_SPECIFIER) {
    list = &state().devices;
  } else if (param == state().enum_value) {
    list = &state().all_devices;
  }
  return null || list == nullptr || !list->has_value() ? nullptr : (*list)->c_str();
}

ALCdevice* ALC_APIENTRY alcOpenDevice(const ALCchar* name) {
  const bool null = enter("alcOpenDevice");
  State& s = state();
  ALCdevice* device = nullptr;
  if (!null && std::cmp_less(s.devices_opened, device_objects.size())) {
    device = reinterpret_cast<ALCdevice*>(&device_objects[static_cast<std::size_t>(s.devices_opened++)]);
  }
  log(std::string("alcOpenDevice(") + (name == nullptr ? "NULL" : name) + ") = " + name_of_device(device));
  return device;
}

ALCboolean ALC_APIENTRY alcCloseDevice(ALCdevice* device) {
  enter("alcCloseDevice");
  log("alcCloseDevice(" + name_of_device(device) + ")");
  return ALC_TRUE;
}

ALCcontext* ALC_APIENTRY alcCreateContext(ALCdevice* device, const ALCint* attrlist) {
  const bool null = enter("alcCreateContext");
  State& s = state();
  ALCcontext* context = nullptr;
  // A context that still exists from before the last script keeps its object.
  while (!null && context == nullptr && std::cmp_less(s.contexts_created, context_objects.size())) {
    auto* candidate = reinterpret_cast<ALCcontext*>(&context_objects[static_cast<std::size_t>(s.contexts_created++)]);
    if (!s.live_contexts.contains(candidate)) {
      context = candidate;
      s.live_contexts.insert(context);
    }
  }
  log("alcCreateContext(" + name_of_device(device) + ", " + (attrlist == nullptr ? "NULL" : "attributes") +
      ") = " + name_of_context(context));
  return context;
}

void ALC_APIENTRY alcDestroyContext(ALCcontext* context) {
  enter("alcDestroyContext");
  state().live_contexts.erase(context);
  log("alcDestroyContext(" + name_of_context(context) + ")");
}

ALCboolean ALC_APIENTRY alcMakeContextCurrent(ALCcontext* context) {
  enter("alcMakeContextCurrent");
  state().process_context = context;
  log("alcMakeContextCurrent(" + name_of_context(context) + ")");
  return ALC_TRUE;
}

ALenum AL_APIENTRY alGetError() {
  enter("alGetError");
  const ALenum code = state().al_error;
  state().al_error = AL_NO_ERROR;
  log("alGetError() = " + std::to_string(code));
  return code;
}

void AL_APIENTRY alListenerfv(ALenum param, const ALfloat* values) {
  enter("alListenerfv");
  log("alListenerfv(" + al_enum_name(param) + ", " + floats(values, param == AL_ORIENTATION ? 6 : 3) + ")");
}

void AL_APIENTRY alGenSources(ALsizei n, ALuint* sources) {
  enter("alGenSources");
  for (ALsizei i = 0; i < n; ++i) {
    sources[i] = state().next_source++;
    state().sources[sources[i]] = {};
  }
  log("alGenSources(" + std::to_string(n) + ") = " + std::to_string(sources[0]));
}

void AL_APIENTRY alDeleteSources(ALsizei n, const ALuint* sources) {
  enter("alDeleteSources");
  log("alDeleteSources(" + std::to_string(n) + ", " + std::to_string(sources[0]) + ")");
  if (state().playing_sources.erase(sources[0]) > 0) {
    log("FAULT: source " + std::to_string(sources[0]) + " deleted before it reported AL_STOPPED");
  }
  state().sources.erase(sources[0]);
}

void AL_APIENTRY alGenBuffers(ALsizei n, ALuint* buffers) {
  enter("alGenBuffers");
  for (ALsizei i = 0; i < n; ++i) {
    buffers[i] = state().next_buffer++;
  }
  log("alGenBuffers(" + std::to_string(n) + ") = " + std::to_string(buffers[0]));
}

void AL_APIENTRY alDeleteBuffers(ALsizei n, const ALuint* buffers) {
  enter("alDeleteBuffers");
  log("alDeleteBuffers(" + std::to_string(n) + ", " + std::to_string(buffers[0]) + ")");
  for (const auto& [name, source] : state().sources) {
    if (std::ranges::find(source.queue, buffers[0]) != source.queue.end()) {
      log("FAULT: buffer " + std::to_string(buffers[0]) + " deleted while source " + std::to_string(name) +
          " holds it");
    }
  }
  state().buffers.erase(buffers[0]);
}

void AL_APIENTRY alBufferData(ALuint buffer, ALenum format, const ALvoid* data, ALsizei size, ALsizei frequency) {
  enter("alBufferData");
  // NULL data stands for a size test's upload that has nothing behind it.
  const auto* bytes = static_cast<const unsigned char*>(data);
  state().last_buffer_data.assign(bytes, bytes == nullptr ? bytes : bytes + size);
  state().buffers[buffer] = {.samples = size / 2, .rate_hz = frequency};
  log("alBufferData(" + std::to_string(buffer) + ", " + al_enum_name(format) + ", " + std::to_string(size) +
      " bytes, " + std::to_string(frequency) + " Hz)");
}

void AL_APIENTRY alSourcei(ALuint source, ALenum param, ALint value) {
  enter("alSourcei", source);
  if (param == AL_BUFFER) {
    state().sources[source].queue = value == 0 ? std::vector<ALuint>{} : std::vector{static_cast<ALuint>(value)};
  } else if (param == AL_SAMPLE_OFFSET) {
    state().sources[source].offset = value;
  }
  log("alSourcei(" + std::to_string(source) + ", " + al_enum_name(param) + ", " + std::to_string(value) + ")");
}

void AL_APIENTRY alGetSourcei(ALuint source, ALenum param, ALint* value) {
  enter("alGetSourcei", source);
  State& s = state();
  if (param == AL_SOURCE_STATE) {
    *value = AL_STOPPED;
    if (const auto playing = s.playing_sources.find(source); playing != s.playing_sources.end()) {
      if (!s.playing_queries || playing->second < *s.playing_queries) {
        ++playing->second;
        *value = AL_PLAYING;
      } else {
        s.playing_sources.erase(playing);
      }
    }
  }
  log("alGetSourcei(" + std::to_string(source) + ", " + al_enum_name(param) + ") = " + al_enum_name(*value));
}

void AL_APIENTRY alSourceQueueBuffers(ALuint source, ALsizei n, const ALuint* buffers) {
  enter("alSourceQueueBuffers", source);
  std::string names;
  for (ALsizei i = 0; i < n; ++i) {
    state().sources[source].queue.push_back(buffers[i]);
    names += ' ';
    names += std::to_string(buffers[i]);
  }
  log("alSourceQueueBuffers(" + std::to_string(source) + ", " + std::to_string(n) + ":" + names + ")");
}

void AL_APIENTRY alSourceRewind(ALuint source) {
  enter("alSourceRewind", source);
  state().playing_sources.erase(source);
  state().sources[source].offset = 0;
  log("alSourceRewind(" + std::to_string(source) + ")");
}

#ifndef FAKE_OPENAL_WITHOUT_alSourcePlay
void AL_APIENTRY alSourcePlay(ALuint source) {
  enter("alSourcePlay", source);
  log("alSourcePlay(" + std::to_string(source) + ")");
  start_source(source);
}
#endif

void AL_APIENTRY alSourcePlayAtTimeSOFT(ALuint source, ALint64SOFT start_time_ns) {
  enter("alSourcePlayAtTimeSOFT", source);
  log("alSourcePlayAtTimeSOFT(" + std::to_string(source) + ", " + std::to_string(start_time_ns) + " ns)");
  start_source(source, start_time_ns);
}

ALboolean AL_APIENTRY alIsExtensionPresent(const ALchar* name) {
  enter("alIsExtensionPresent");
  const ALboolean result = state().al_extensions.contains(name) ? AL_TRUE : AL_FALSE;
  log(std::string("alIsExtensionPresent(") + name + ") = " + std::to_string(result));
  return result;
}

void* AL_APIENTRY alGetProcAddress(const ALchar* name) {
  const bool null = enter("alGetProcAddress");
  void* address = nullptr;
  if (!null && std::string_view(name) == "alSourcePlayAtTimeSOFT") {
    address = reinterpret_cast<void*>(&alSourcePlayAtTimeSOFT);
  }
  log(std::string("alGetProcAddress(") + name + ")" + (address == nullptr ? " = NULL" : ""));
  return address;
}

}  // extern "C"
