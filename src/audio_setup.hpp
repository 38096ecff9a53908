#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "audio_error.hpp"
#include "openal_binding.hpp"

namespace hanoi {

struct Vector3 {
  float x;
  float y;
  float z;
};

inline constexpr Vector3 LISTENER_POSITION{1.0F, 4.0F, 5.0F};
inline constexpr Vector3 LISTENER_VELOCITY{2.5F, 0.0F, 0.0F};
inline constexpr Vector3 LISTENER_AT{0.0F, 0.0F, 1.0F};  // facing +z, not OpenAL's default -z
inline constexpr Vector3 LISTENER_UP{0.0F, 1.0F, 0.0F};

// The loaded OpenAL library with its entry points and what the probes found.
// Unloaded when its last holder lets go.
class AudioLibrary {
 public:
  AudioLibrary(BoundOpenAl bound, ALCenum all_devices_specifier, PFNALCSETTHREADCONTEXTPROC set_thread_context);

  [[nodiscard]] const OpenAlFunctions& al() const { return functions_; }
  // The enum for the list of all devices, or 0 when that list is not usable.
  [[nodiscard]] ALCenum all_devices_specifier() const { return all_devices_specifier_; }
  // alcSetThreadContext when thread-local contexts are usable, else null.
  [[nodiscard]] PFNALCSETTHREADCONTEXTPROC set_thread_context() const { return set_thread_context_; }

 private:
  platform::LoadedLibrary library_;
  OpenAlFunctions functions_;
  ALCenum all_devices_specifier_;
  PFNALCSETTHREADCONTEXTPROC set_thread_context_;
};

// An open OpenAL device; closed when its last holder lets go.
class AudioDevice {
 public:
  // Probes the device for ALC_EXT_disconnect, the one way to learn that its
  // sound server has gone.
  AudioDevice(ALCdevice* handle, std::shared_ptr<const AudioLibrary> library);
  AudioDevice(const AudioDevice&) = delete;
  AudioDevice& operator=(const AudioDevice&) = delete;
  AudioDevice(AudioDevice&&) = delete;
  AudioDevice& operator=(AudioDevice&&) = delete;
  ~AudioDevice();

  [[nodiscard]] ALCdevice* handle() const { return handle_; }
  [[nodiscard]] const AudioLibrary& library() const { return *library_; }
  // False once the device reports that it is lost; always true where it
  // cannot tell.
  [[nodiscard]] bool is_connected() const;

 private:
  ALCdevice* handle_;
  std::shared_ptr<const AudioLibrary> library_;
  bool reports_disconnect_;
};

// The context of the default output device. Its teardown makes no context
// current, destroys the context, then lets go of the device.
class AudioOutput : public std::enable_shared_from_this<AudioOutput> {
 public:
  AudioOutput(ALCcontext* context, std::shared_ptr<const AudioDevice> device);
  AudioOutput(const AudioOutput&) = delete;
  AudioOutput& operator=(const AudioOutput&) = delete;
  AudioOutput(AudioOutput&&) = delete;
  AudioOutput& operator=(AudioOutput&&) = delete;
  ~AudioOutput();

  [[nodiscard]] ALCcontext* context() const { return context_; }
  [[nodiscard]] const AudioDevice& device() const { return *device_; }
  [[nodiscard]] const OpenAlFunctions& al() const { return device_->library().al(); }

 private:
  ALCcontext* context_;
  std::shared_ptr<const AudioDevice> device_;
};

// One alcGetError(device) / alGetError() turned into success or an error.
[[nodiscard]] AudioResult<void> check_alc_error(const AudioLibrary& library, ALCdevice* device);
[[nodiscard]] AudioResult<void> check_al_error(const AudioLibrary& library);

[[nodiscard]] AudioResult<std::shared_ptr<const AudioLibrary>> load_audio_library();
// Accepts 1.x with x >= 1, and 0.0 only when asked without a device.
[[nodiscard]] AudioResult<void> check_alc_version(const AudioLibrary& library, ALCdevice* device);
// The names of a NUL-separated list that ends at the first empty name.
[[nodiscard]] std::vector<std::string> split_device_list(const ALCchar* list);
[[nodiscard]] std::vector<std::string> list_output_devices(const AudioLibrary& library);
[[nodiscard]] AudioResult<std::shared_ptr<const AudioDevice>> open_default_device(
    std::shared_ptr<const AudioLibrary> library);
[[nodiscard]] AudioResult<std::shared_ptr<const AudioOutput>> create_context(std::shared_ptr<const AudioDevice> device);

// Thread-local when the library allows it, process-wide otherwise; never both.
void make_context_current(const AudioOutput& output);

[[nodiscard]] AudioResult<void> set_listener_position(const AudioOutput& output, Vector3 position);
[[nodiscard]] AudioResult<void> set_listener_velocity(const AudioOutput& output, Vector3 velocity);
[[nodiscard]] AudioResult<void> set_listener_orientation(const AudioOutput& output, Vector3 at, Vector3 up);

// Loads OpenAL, prints a "Found device: " line per output device, opens the
// default device and places the listener. Only a failed context creation is
// returned; every other failure is a fatal stop on the spot. Each step is
// watched (platform/watchdog.hpp), and the last one still is when it returns.
[[nodiscard]] AudioResult<std::shared_ptr<const AudioOutput>> init_audio();

}  // namespace hanoi
