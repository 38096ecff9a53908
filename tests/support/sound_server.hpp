#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "child_process.hpp"
#include "wav_analysis.hpp"

namespace hanoi::testing {

// A private desktop sound server with a null sink, for one test: its own
// HOME, XDG directories and session bus, in a temporary directory. The
// constructor returns once the server answers and the sink is the default,
// or throws with a message that says what did not come up. The destructor
// stops every process and thread it started, waits until each has ended, and
// removes the directory; it never throws.
class SoundServer {
 public:
  enum class Kind : std::uint8_t {
    PULSEAUDIO,
    // PulseAudio with only its null sink, what it gives a machine without a
    // sound card ("Dummy Output"): it takes up to 2 s of sound at once, and
    // there is nothing to record.
    PULSEAUDIO_NULL_SINK,
    PIPEWIRE,                          // with WirePlumber and pipewire-pulse, as a Debian 12 desktop has it
    PIPEWIRE_WITHOUT_SESSION_MANAGER,  // WirePlumber not running: nothing links a new stream
  };

  explicit SoundServer(Kind kind);
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;
  SoundServer(SoundServer&&) = delete;
  SoundServer& operator=(SoundServer&&) = delete;
  ~SoundServer();

  // What a client needs to reach this server, OpenAL Soft's pulse backend chosen.
  [[nodiscard]] std::map<std::string, std::string> client_environment() const;
  // The description of the null sink, which OpenAL reports as the device name.
  [[nodiscard]] std::string sink_description() const;

  // Records what the sink plays until stop_recording; not for
  // PULSEAUDIO_NULL_SINK. Returns once the
  // recording has started to grow.
  void start_recording();
  // Lets the recording run on for `after` of sound, stops it, and returns it.
  Recording stop_recording(std::chrono::milliseconds after);
  // When the recording's first sample was played, on the steady clock. Only
  // for PulseAudio: its pipe plays in real time by the monotonic clock, and
  // the test reads it as it plays. None for PipeWire.
  [[nodiscard]] std::optional<std::chrono::steady_clock::time_point> recording_start() const;
  // When the sample `ms` into the recording was played, on the steady clock,
  // from the reads near it: right across a stall of the server's too. Only
  // for PulseAudio, as above.
  [[nodiscard]] std::optional<std::chrono::steady_clock::time_point> played_at(double ms) const;

  // Sends `number` to the process that OpenAL's pulse backend talks to
  // (pulseaudio, or pipewire-pulse): SIGKILL ends it at once, SIGSTOP
  // freezes it. Every process is let go on again before it is stopped.
  void signal_pulse_server(int number);
  // The same to the process that plays the sound: pulseaudio, or pipewire.
  void signal_playing_server(int number);

 private:
  void start_pulseaudio(bool with_null_sink);
  void start_pipewire(bool with_session_manager);
  void wait_for_default_sink(const std::string& sink);
  void start(const std::vector<std::string>& command);
  // Waits until `condition` holds, at most `limit`; throws at once, naming
  // it, when a process it started has exited.
  template <typename Condition>
  bool wait_until(Condition condition, std::chrono::milliseconds limit);
  // Stops what runs, waiting for each process, and removes the directory.
  void shut_down() noexcept;
  [[nodiscard]] std::string log_path() const;
  // Throws `what` with the end of the servers' log, which says why.
  [[noreturn]] void fail(const std::string& what) const;
  // What a second of sound takes in the recording's file.
  [[nodiscard]] std::uintmax_t bytes_per_second() const;

  class PipeReader;

  Kind kind_;
  std::filesystem::path directory_;
  std::vector<std::string> environment_;
  std::vector<ChildProcess> processes_;  // in start order; stopped in reverse
  std::vector<std::string> process_names_;
  ChildProcess* pulse_server_ = nullptr;
  ChildProcess* playing_server_ = nullptr;
  ChildProcess recorder_;                    // PipeWire's parec
  std::unique_ptr<PipeReader> pipe_reader_;  // PulseAudio's pipe
  std::filesystem::path recording_;          // WAV from PipeWire's monitor, raw from PulseAudio's pipe
  std::optional<std::chrono::steady_clock::time_point> recording_start_;
  std::vector<std::pair<std::uintmax_t, std::chrono::steady_clock::time_point>> pipe_reads_;
};

}  // namespace hanoi::testing
