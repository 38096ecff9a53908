/*
 * Brings up audio output in layers: the OpenAL library, the default device, a context on it and
 * the listener. Each layer holds a shared pointer to the one below, so releasing the last output
 * destroys the context, closes the device and lets go of the library in that order. init_audio
 * runs the steps in sequence and names each to the watchdog before it begins. Most failures there
 * stop the program with a diagnostic, while a failed context creation is returned to the caller.
 * The smaller functions report their errors as results and leave that choice to whoever calls
 * them.
 */
#include "audio_setup.hpp"

#include <string_view>
#include <utility>

#include "console.hpp"
#include "platform/utf8.hpp"
#include "platform/watchdog.hpp"

namespace hanoi {
namespace {

// The steps of the set-up, as diagnostics name them.
constexpr const char* LOADING_STEP = "loading the OpenAL library";
constexpr const char* LISTING_STEP = "listing the audio output devices";
constexpr const char* OPENING_STEP = "opening the default audio output device";
constexpr const char* CONTEXT_STEP = "creating the audio context";
constexpr const char* LISTENER_STEP = "placing the listener";

// Prefers the thread-local call where the library offers it, so other threads keep their own
// context; otherwise the change applies to the whole process. A null context clears the current
// one.
void make_current(const AudioLibrary& library, ALCcontext* context) {
  // The result is not examined: a refusal leaves whatever context is current.
  if (const auto set_thread_context = library.set_thread_context()) {
    set_thread_context(context);
  } else {
    library.al().alcMakeContextCurrent(context);
  }
}

// With no device: ALC_ENUMERATE_ALL_EXT, then the enum of its list.
ALCenum probe_all_devices_list(const OpenAlFunctions& al) {
  // Reading the error clears it, so the check at the end sees only what this probe caused. Every
  // failure yields 0, which list_output_devices takes as the cue for the basic list.
  al.alcGetError(nullptr);
  if (al.alcIsExtensionPresent(nullptr, "ALC_ENUMERATE_ALL_EXT") != ALC_TRUE) {
    return 0;
  }
  const ALCenum value = al.alcGetEnumValue(nullptr, "ALC_ALL_DEVICES_SPECIFIER");
  if (value == 0) {
    return 0;
  }
  return al.alcGetError(nullptr) == ALC_NO_ERROR ? value : 0;
}

// With no device: ALC_EXT_thread_local_context, then alcSetThreadContext.
PFNALCSETTHREADCONTEXTPROC probe_thread_local_context(const OpenAlFunctions& al) {
  // Clears an earlier error for the same reason as in the probe above. A null result makes
  // make_current use the process-wide call.
  al.alcGetError(nullptr);
  if (al.alcIsExtensionPresent(nullptr, "ALC_EXT_thread_local_context") != ALC_TRUE) {
    return nullptr;
  }
  void* const entry_point = al.alcGetProcAddress(nullptr, "alcSetThreadContext");
  if (entry_point == nullptr) {
    return nullptr;
  }
  if (al.alcGetError(nullptr) != ALC_NO_ERROR) {
    return nullptr;
  }
  return function_cast<PFNALCSETTHREADCONTEXTPROC>(entry_point);
}

// Listener calls act on the current context, so this output's context is made current first, and
// the error is read straight afterwards while it still belongs to this call.
AudioResult<void> set_listener_vector(const AudioOutput& output, ALenum parameter, const ALfloat* values) {
  make_context_current(output);
  output.al().alListenerfv(parameter, values);
  return check_al_error(output.device().library());
}

// Callers go on as if the result were good, so this relies on fatal_stop not returning.
template <typename T>
void stop_on_error(const AudioResult<T>& result, std::string_view step) {
  if (!result) {
    fatal_stop(step, result.error().diagnostic());
  }
}

// Takes the result as an rvalue so that the value is moved out, not copied.
template <typename T>
T value_or_stop(AudioResult<T>&& result, std::string_view step) {
  stop_on_error(result, step);
  return std::move(result).value();
}

void print_device_lines(const AudioLibrary& library) {
  for (const std::string& name : list_output_devices(library)) {
    // Each name is checked just before it is printed, so the lines of earlier devices are already
    // out when a bad one stops the program.
    if (!platform::is_valid_utf8(name)) {
      fatal_stop(LISTING_STEP, "a device name is not valid UTF-8");
    }
    write_stdout_line("Found device: " + name + "\n");
  }
}

}  // namespace

AudioLibrary::AudioLibrary(BoundOpenAl bound, ALCenum all_devices_specifier,
                           PFNALCSETTHREADCONTEXTPROC set_thread_context)
    : library_(std::move(bound.library)),
      functions_(bound.functions),
      all_devices_specifier_(all_devices_specifier),
      set_thread_context_(set_thread_context) {}

// Takes ownership of the handle. The extension query goes through the member library_ because the
// parameter has been moved from by then, so library_ has to be initialised before
// reports_disconnect_.
AudioDevice::AudioDevice(ALCdevice* handle, std::shared_ptr<const AudioLibrary> library)
    : handle_(handle),
      library_(std::move(library)),
      reports_disconnect_(library_->al().alcIsExtensionPresent(handle, "ALC_EXT_disconnect") == ALC_TRUE) {}

// Without the extension a loss cannot be seen, so the device counts as connected. The starting
// value 1 gives the same answer if the query writes nothing.
bool AudioDevice::is_connected() const {
  if (!reports_disconnect_) {
    return true;
  }
  ALCint connected = 1;
  library_->al().alcGetIntegerv(handle_, ALC_CONNECTED, 1, &connected);
  return connected != 0;
}

// Members are released after this body, so the library is still held while the device closes.
AudioDevice::~AudioDevice() {
  library_->al().alcCloseDevice(handle_);
}

AudioOutput::AudioOutput(ALCcontext* context, std::shared_ptr<const AudioDevice> device)
    : context_(context), device_(std::move(device)) {}

// A context should not be destroyed while current, so it is detached first. device_ is released
// only after this body, which keeps the device open until its context is gone.
AudioOutput::~AudioOutput() {
  make_current(device_->library(), nullptr);
  al().alcDestroyContext(context_);
}

// Reading the code also clears it, so a second call does not report the same failure again.
AudioResult<void> check_alc_error(const AudioLibrary& library, ALCdevice* device) {
  const ALCenum code = library.al().alcGetError(device);
  if (code == ALC_NO_ERROR) {
    return {};
  }
  return std::unexpected(from_alc_error(code));
}

AudioResult<void> check_al_error(const AudioLibrary& library) {
  const ALenum code = library.al().alGetError();
  if (code == AL_NO_ERROR) {
    return {};
  }
  return std::unexpected(from_al_error(code));
}

AudioResult<std::shared_ptr<const AudioLibrary>> load_audio_library() {
  auto bound = bind_openal();
  if (!bound) {
    return std::unexpected(std::move(bound).error());
  }
  const OpenAlFunctions& al = bound->functions;
  const ALCenum all_devices = probe_all_devices_list(al);
  const PFNALCSETTHREADCONTEXTPROC set_thread_context = probe_thread_local_context(al);
  // The version check needs an AudioLibrary, so the object is built first; if the check fails, the
  // shared pointer drops it on return.
  auto library = std::make_shared<const AudioLibrary>(std::move(*bound), all_devices, set_thread_context);
  if (auto version = check_alc_version(*library, nullptr); !version) {
    return std::unexpected(std::move(version).error());
  }
  return library;
}

AudioResult<void> check_alc_version(const AudioLibrary& library, ALCdevice* device) {
  AlcVersion version;
  // A call that writes nothing leaves the zero.
  library.al().alcGetIntegerv(device, ALC_MAJOR_VERSION, 1, &version.major);
  library.al().alcGetIntegerv(device, ALC_MINOR_VERSION, 1, &version.minor);
  // Accepts 1.1 and later 1.x, and refuses 1.0 and 2.0. A reading of 0.0 passes only without a
  // device, since some queries need one; open_default_device checks again with the real handle.
  const bool is_1_1_or_later_1_x = version.major == 1 && version.minor >= 1;
  const bool unknown_without_device = device == nullptr && version == AlcVersion{};
  if (is_1_1_or_later_1_x || unknown_without_device) {
    return {};
  }
  return std::unexpected(AudioError::unsupported_version(version));
}

std::vector<std::string> split_device_list(const ALCchar* list) {
  std::vector<std::string> names;
  if (list == nullptr) {
    return names;
  }
  // Each step jumps over a name and its NUL, and an empty name ends the walk: "A", NUL, "B", NUL,
  // NUL gives A and B. The list must end in two NULs, or the walk runs past it.
  for (std::string_view name{list}; !name.empty(); name = std::string_view{name.data() + name.size() + 1}) {
    names.emplace_back(name);
  }
  return names;
}

std::vector<std::string> list_output_devices(const AudioLibrary& library) {
  const ALCenum all_devices = library.all_devices_specifier();
  // The extended list is used if the probe found its enum, the basic one otherwise. A null string
  // from the library becomes an empty list.
  return split_device_list(library.al().alcGetString(nullptr, all_devices != 0 ? all_devices : ALC_DEVICE_SPECIFIER));
}

AudioResult<std::shared_ptr<const AudioDevice>> open_default_device(std::shared_ptr<const AudioLibrary> library) {
  ALCdevice* const handle = library->al().alcOpenDevice(nullptr);
  if (handle == nullptr) {
    return std::unexpected(AudioError{AudioErrorKind::INVALID_DEVICE});
  }
  // The handle gets its owner before the version check, so a refused version closes the device on
  // the way out.
  auto device = std::make_shared<const AudioDevice>(handle, std::move(library));
  if (auto version = check_alc_version(device->library(), handle); !version) {
    return std::unexpected(std::move(version).error());
  }
  return device;
}

AudioResult<std::shared_ptr<const AudioOutput>> create_context(std::shared_ptr<const AudioDevice> device) {
  ALCcontext* const context = device->library().al().alcCreateContext(device->handle(), nullptr);
  if (context == nullptr) {
    // The device's own error code explains the failure best; NULL_RESULT covers a null context
    // that comes with no code.
    if (auto error = check_alc_error(device->library(), device->handle()); !error) {
      return std::unexpected(std::move(error).error());
    }
    return std::unexpected(AudioError{AudioErrorKind::NULL_RESULT});
  }
  // Ownership comes first here too, so the context is destroyed with the output whatever happens
  // later.
  auto output = std::make_shared<const AudioOutput>(context, std::move(device));
  make_context_current(*output);
  return output;
}

void make_context_current(const AudioOutput& output) {
  make_current(output.device().library(), output.context());
}

AudioResult<void> set_listener_position(const AudioOutput& output, Vector3 position) {
  const std::array<ALfloat, 3> values{position.x, position.y, position.z};
  return set_listener_vector(output, AL_POSITION, values.data());
}

AudioResult<void> set_listener_velocity(const AudioOutput& output, Vector3 velocity) {
  const std::array<ALfloat, 3> values{velocity.x, velocity.y, velocity.z};
  return set_listener_vector(output, AL_VELOCITY, values.data());
}

AudioResult<void> set_listener_orientation(const AudioOutput& output, Vector3 at, Vector3 up) {
  // OpenAL reads the orientation as six consecutive floats, the "at" vector before the "up"
  // vector.
  const std::array<ALfloat, 6> values{at.x, at.y, at.z, up.x, up.y, up.z};
  return set_listener_vector(output, AL_ORIENTATION, values.data());
}

// On success the returned output alone keeps the device and the library alive once the local
// pointers go.
AudioResult<std::shared_ptr<const AudioOutput>> init_audio() {
  platform::watch_step(LOADING_STEP);
  std::shared_ptr<const AudioLibrary> library = value_or_stop(load_audio_library(), LOADING_STEP);
  platform::watch_step(LISTING_STEP);
  print_device_lines(*library);

  platform::watch_step(OPENING_STEP);
  auto opened = open_default_device(library);
  // An absent device gets a plainer message than the general one; other errors, such as an
  // unsupported version, go through value_or_stop below.
  if (!opened && opened.error().kind() == AudioErrorKind::INVALID_DEVICE) {
    fatal_stop(OPENING_STEP, "no audio output device could be opened (" + opened.error().diagnostic() + ")");
  }
  std::shared_ptr<const AudioDevice> device = value_or_stop(std::move(opened), OPENING_STEP);

  platform::watch_step(CONTEXT_STEP);
  // Passes a copy of the pointer, so this function still shares the device and has to release it
  // itself on failure.
  auto output = create_context(device);
  if (!output) {
    // Let go first, so that the device is closed and the library unloaded
    // before the error reaches the caller.
    device.reset();
    library.reset();
    return output;
  }
  platform::watch_step(LISTENER_STEP);
  stop_on_error(set_listener_position(**output, LISTENER_POSITION), "setting the listener position");
  stop_on_error(set_listener_velocity(**output, LISTENER_VELOCITY), "setting the listener velocity");
  stop_on_error(set_listener_orientation(**output, LISTENER_AT, LISTENER_UP), "setting the listener orientation");
  return output;
}

}  // namespace hanoi
