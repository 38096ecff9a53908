#include "sound_server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

namespace hanoi::testing {
namespace {

using namespace std::chrono_literals;

constexpr auto START_LIMIT = 20s;
constexpr auto STOP_LIMIT = 5s;
constexpr auto COMMAND_LIMIT = 5s;
constexpr auto POLL_INTERVAL = 20ms;
// PulseAudio reports a stream's latency short by 5 to 14 ms (measured) when
// it resamples 48 kHz down to 44.1 kHz, so its sink runs at 48 kHz, where
// OpenAL Soft 1.24 mixes; Debian 12's 44.1 kHz is resampled up, and
// reported right.
constexpr int RATE_HZ = 48000;
constexpr int CHANNELS = 2;
// The pipe sink's 16-bit samples. PipeWire's monitor is recorded as floats:
// Debian 12's PipeWire 0.3.65 converts to 16 bits wrongly on ARM (its NEON
// path puts full-scale spikes into the sound).
constexpr std::uintmax_t PIPE_BYTES_PER_SECOND = std::uintmax_t{RATE_HZ} * CHANNELS * sizeof(std::int16_t);
constexpr std::uintmax_t MONITOR_BYTES_PER_SECOND = std::uintmax_t{RATE_HZ} * CHANNELS * sizeof(float);

const std::string PULSEAUDIO_SINK = "hanoi-pipe";
const std::string PULSEAUDIO_SINK_DESCRIPTION = "Hanoi Pipe Output";
const std::string PULSEAUDIO_NULL_SINK_DESCRIPTION = "Dummy Output";
const std::string NULL_SINK = "hanoi-null";  // PipeWire's, or PulseAudio's alone
const std::string PIPEWIRE_SINK_DESCRIPTION = "Hanoi Null Output";

std::uintmax_t size_of(const std::filesystem::path& file) {
  std::error_code error;
  const auto size = std::filesystem::file_size(file, error);
  return error ? 0 : size;
}

std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The last lines of a log, enough to say why a server gave up.
std::string end_of(const std::string& log) {
  constexpr int LINES = 30;
  std::size_t from = log.size();
  for (int newlines = 0; from > 0 && newlines <= LINES;) {
    --from;
    newlines += log[from] == '\n' ? 1 : 0;
  }
  return from == 0 ? log : log.substr(from + 1);
}

}  // namespace

// Drains the sink's pipe into a file as the server plays into it, and notes
// when each read came. The sink writes a block once the monotonic clock has
// reached the block's first sample, so a read that came at once tells when
// its first byte was played; a late one tells a later time.
class SoundServer::PipeReader {
 public:
  PipeReader(const std::filesystem::path& pipe, const std::filesystem::path& file)
      : pipe_(::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)),
        file_(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)) {
    if (pipe_ < 0 || file_ < 0) {
      close_both();
      throw std::runtime_error("cannot open the sink's pipe or the recording");
    }
    thread_ = std::jthread([this](const std::stop_token& stop) { drain(stop); });
  }
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;
  PipeReader(PipeReader&&) = delete;
  PipeReader& operator=(PipeReader&&) = delete;
  ~PipeReader() {
    thread_.request_stop();
    thread_.join();
    close_both();
  }

  // When the first sample was played: the earliest that any read implies.
  [[nodiscard]] std::optional<std::chrono::steady_clock::time_point> first_sample_played() const {
    const std::scoped_lock lock{mutex_};
    std::optional<std::chrono::steady_clock::time_point> first;
    for (const auto& [offset, came] : reads_) {
      const auto played =
          came - std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                     std::chrono::duration<double>(static_cast<double>(offset) / PIPE_BYTES_PER_SECOND));
      first = first.has_value() ? std::min(*first, played) : played;
    }
    return first;
  }

  // Each read: where in the recording it began, and when it came.
  [[nodiscard]] std::vector<std::pair<std::uintmax_t, std::chrono::steady_clock::time_point>> reads() const {
    const std::scoped_lock lock{mutex_};
    return reads_;
  }

 private:
  void drain(const std::stop_token& stop) {
    std::array<char, 65536> chunk{};
    std::uintmax_t offset = 0;
    while (!stop.stop_requested()) {
      pollfd ready{.fd = pipe_, .events = POLLIN, .revents = 0};
      if (::poll(&ready, 1, static_cast<int>(POLL_INTERVAL.count())) <= 0) {
        continue;
      }
      const auto came = std::chrono::steady_clock::now();
      const ssize_t got = ::read(pipe_, chunk.data(), chunk.size());
      if (got <= 0) {  // the server has closed its end, or went away
        std::this_thread::sleep_for(POLL_INTERVAL);
        continue;
      }
      {
        const std::scoped_lock lock{mutex_};
        reads_.emplace_back(offset, came);
      }
      offset += static_cast<std::uintmax_t>(got);
      for (ssize_t written = 0; written < got;) {
        const ssize_t more = ::write(file_, chunk.data() + written, static_cast<std::size_t>(got - written));
        if (more <= 0) {
          return;
        }
        written += more;
      }
    }
  }

  void close_both() noexcept {
    for (const int fd : {pipe_, file_}) {
      if (fd >= 0) {
        ::close(fd);
      }
    }
  }

  int pipe_;
  int file_;
  mutable std::mutex mutex_;
  std::vector<std::pair<std::uintmax_t, std::chrono::steady_clock::time_point>> reads_;  // offset before, when
  std::jthread thread_;
};

SoundServer::SoundServer(Kind kind) : kind_(kind) {
  std::string pattern = (std::filesystem::temp_directory_path() / "hanoi-sound-server-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot make a temporary directory");
  }
  directory_ = pattern;
  const std::filesystem::path home = directory_;
  for (const char* sub : {"runtime", "config", "state", "data", "cache"}) {
    std::filesystem::create_directories(home / sub);
  }
  // The servers and every pulse client make runtime/pulse when they do not
  // find it, and pipewire-pulse fails when a client's pactl makes it between
  // its own look and its mkdir: it is there before anything starts.
  std::filesystem::create_directories(home / "runtime" / "pulse");
  ::chmod((home / "runtime").c_str(), 0700);
  ::chmod((home / "runtime" / "pulse").c_str(), 0700);
  environment_ = {"HOME=" + home.string(),
                  "XDG_RUNTIME_DIR=" + (home / "runtime").string(),
                  "XDG_CONFIG_HOME=" + (home / "config").string(),
                  "XDG_STATE_HOME=" + (home / "state").string(),
                  "XDG_DATA_HOME=" + (home / "data").string(),
                  "XDG_CACHE_HOME=" + (home / "cache").string()};
  if (const char* path = std::getenv("PATH")) {
    environment_.push_back(std::string("PATH=") + path);
  }
  processes_.reserve(4);
  try {
    if (kind == Kind::PULSEAUDIO || kind == Kind::PULSEAUDIO_NULL_SINK) {
      start_pulseaudio(kind == Kind::PULSEAUDIO_NULL_SINK);
    } else {
      start_pipewire(kind == Kind::PIPEWIRE);
    }
  } catch (...) {
    shut_down();  // the destructor does not run for a constructor that throws
    throw;
  }
}

SoundServer::~SoundServer() {
  shut_down();
}

template <typename Condition>
bool SoundServer::wait_until(Condition condition, std::chrono::milliseconds limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    for (std::size_t i = 0; i < processes_.size(); ++i) {
      if (const auto status = processes_[i].wait(std::chrono::milliseconds::zero())) {
        fail(process_names_[i] + " exited with status " + std::to_string(*status) + " while the test waited for it");
      }
    }
    if (std::chrono::steady_clock::now() >= give_up) {
      return false;
    }
    std::this_thread::sleep_for(POLL_INTERVAL);
  }
  return true;
}

void SoundServer::start(const std::vector<std::string>& command) {
  processes_.emplace_back(command, environment_, log_path());
  process_names_.push_back(command.front());
}

void SoundServer::shut_down() noexcept {
  try {
    pipe_reader_.reset();
    if (recorder_.running()) {
      recorder_.stop(SIGINT, STOP_LIMIT);
    }
    for (const ChildProcess& process : processes_) {
      if (process.running()) {
        process.signal(SIGCONT);  // a frozen server would take SIGTERM only once let go
      }
    }
    while (!processes_.empty()) {
      processes_.back().stop(SIGTERM, STOP_LIMIT);
      processes_.pop_back();
      process_names_.pop_back();
    }
  } catch (...) {  // NOLINT(bugprone-empty-catch): a destructor must not throw
  }
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
}

// PulseAudio plays into a pipe, and the recording is what comes out of it.
// Its null sink would do for playing, but not for recording: it renders
// ahead and patches a new stream in by rewinding, and its monitor cannot take
// back what it has already delivered, so the start of a stream can be missing
// from the monitor. A pipe cannot be rewound: what it carries is what the
// server mixed, in real time.
void SoundServer::start_pulseaudio(bool with_null_sink) {
  std::string sink;
  if (with_null_sink) {
    sink = "module-null-sink sink_name=" + NULL_SINK + " sink_properties='device.description=\"" +
           PULSEAUDIO_NULL_SINK_DESCRIPTION + "\"'";
  } else {
    const auto fifo = directory_ / "sink.fifo";
    if (::mkfifo(fifo.c_str(), 0600) != 0) {
      throw std::runtime_error("cannot make the pipe for the sink");
    }
    sink = "module-pipe-sink file=" + fifo.string() + " sink_name=" + PULSEAUDIO_SINK +
           " use_system_clock_for_timing=yes format=s16le rate=" + std::to_string(RATE_HZ) +
           " channels=" + std::to_string(CHANNELS) + " sink_properties='device.description=\"" +
           PULSEAUDIO_SINK_DESCRIPTION + "\"'";
  }
  start({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--log-target=stderr", "--load=" + sink,
         "--load=module-native-protocol-unix"});
  pulse_server_ = &processes_.back();
  playing_server_ = pulse_server_;
  wait_for_default_sink(with_null_sink ? NULL_SINK : PULSEAUDIO_SINK);
}

void SoundServer::start_pipewire(bool with_session_manager) {
  const auto runtime = directory_ / "runtime";
  const auto bus = runtime / "bus";
  environment_.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + bus.string());
  const auto fragments = directory_ / "config" / "pipewire" / "pipewire.conf.d";
  std::filesystem::create_directories(fragments);
  std::ofstream(fragments / "hanoi-null-sink.conf") << "context.objects = [\n"
                                                       "  { factory = adapter\n"
                                                       "    args = {\n"
                                                       "      factory.name = support.null-audio-sink\n"
                                                       "      node.name = \""
                                                    << NULL_SINK
                                                    << "\"\n"
                                                       "      node.description = \""
                                                    << PIPEWIRE_SINK_DESCRIPTION
                                                    << "\"\n"
                                                       "      media.class = Audio/Sink\n"
                                                       "      object.linger = true\n"
                                                       "      audio.position = [ FL FR ]\n"
                                                       "    }\n"
                                                       "  }\n"
                                                       "]\n";
  // WirePlumber sees only the null sink: its device monitors would take the
  // machine's own sound cards (whose sinks it ranks above a null sink), and
  // its Bluetooth monitor needs systemd-logind, without which it exits.
  // WirePlumber 0.4 (Debian 12) reads Lua, 0.5 (Debian 13) its profiles.
  const auto wireplumber = directory_ / "config" / "wireplumber";
  std::filesystem::create_directories(wireplumber / "main.lua.d");
  std::filesystem::create_directories(wireplumber / "bluetooth.lua.d");
  std::filesystem::create_directories(wireplumber / "wireplumber.conf.d");
  std::ofstream(wireplumber / "wireplumber.conf.d" / "51-hanoi-no-devices.conf") << "wireplumber.profiles = {\n"
                                                                                    "  main = {\n"
                                                                                    "    monitor.alsa = disabled\n"
                                                                                    "    monitor.alsa-midi = disabled\n"
                                                                                    "    monitor.bluez = disabled\n"
                                                                                    "    monitor.v4l2 = disabled\n"
                                                                                    "    monitor.libcamera = disabled\n"
                                                                                    "  }\n"
                                                                                    "}\n";
  std::ofstream(wireplumber / "main.lua.d" / "51-hanoi-no-devices.lua") << "alsa_monitor.enabled = false\n"
                                                                           "v4l2_monitor.enabled = false\n"
                                                                           "libcamera_monitor.enabled = false\n";
  std::ofstream(wireplumber / "bluetooth.lua.d" / "51-hanoi-no-bluetooth.lua") << "bluez_monitor.enabled = false\n";

  start({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + bus.string()});
  if (!wait_until([&] { return std::filesystem::exists(bus); }, START_LIMIT)) {
    fail("the private D-Bus session bus did not come up");
  }
  start({"pipewire"});
  playing_server_ = &processes_.back();
  if (!wait_until([&] { return std::filesystem::exists(runtime / "pipewire-0"); }, START_LIMIT)) {
    fail("pipewire did not open its socket");
  }
  if (with_session_manager) {
    start({"wireplumber"});
  }
  start({"pipewire-pulse"});
  pulse_server_ = &processes_.back();
  const auto answers = [&] { return output_of({"pactl", "info"}, environment_, COMMAND_LIMIT).has_value(); };
  if (with_session_manager) {
    wait_for_default_sink(NULL_SINK);
  } else if (!wait_until(answers, START_LIMIT)) {
    fail("pipewire-pulse did not answer");
  }
}

void SoundServer::wait_for_default_sink(const std::string& sink) {
  const bool ready = wait_until(
      [&] {
        const auto name = output_of({"pactl", "get-default-sink"}, environment_, COMMAND_LIMIT);
        return name && *name == sink + "\n";
      },
      START_LIMIT);
  if (!ready) {
    fail("the sound server did not make its null sink \"" + sink + "\" the default within " +
         std::to_string(START_LIMIT.count()) + " s");
  }
}

std::map<std::string, std::string> SoundServer::client_environment() const {
  std::map<std::string, std::string> env{{"ALSOFT_DRIVERS", "pulse"}};
  for (const std::string& entry : environment_) {
    env.emplace(entry.substr(0, entry.find('=')), entry.substr(entry.find('=') + 1));
  }
  return env;
}

std::string SoundServer::sink_description() const {
  switch (kind_) {
    case Kind::PULSEAUDIO: return PULSEAUDIO_SINK_DESCRIPTION;
    case Kind::PULSEAUDIO_NULL_SINK: return PULSEAUDIO_NULL_SINK_DESCRIPTION;
    case Kind::PIPEWIRE:
    case Kind::PIPEWIRE_WITHOUT_SESSION_MANAGER: return PIPEWIRE_SINK_DESCRIPTION;
  }
  return {};
}

void SoundServer::start_recording() {
  if (kind_ == Kind::PULSEAUDIO_NULL_SINK) {
    throw std::logic_error("a null sink has nothing to record");
  }
  if (kind_ == Kind::PULSEAUDIO) {
    recording_ = directory_ / "sink.raw";
    pipe_reader_ = std::make_unique<PipeReader>(directory_ / "sink.fifo", recording_);
  } else {
    // PipeWire mixes in fixed quanta and never rewinds, so its monitor shows
    // what it played. A short latency keeps parec's blocks small.
    recording_ = directory_ / "monitor.wav";
    recorder_ = ChildProcess({"parec", "--latency-msec=20", "-d", NULL_SINK + ".monitor", "--format=float32le",
                              "--rate=" + std::to_string(RATE_HZ), "--channels=" + std::to_string(CHANNELS),
                              "--file-format=wav", recording_.string()},
                             environment_, log_path());
  }
  // A monitor delivers only a moment after it starts: wait for a quarter
  // of a second of sound.
  if (!wait_until([&] { return size_of(recording_) >= bytes_per_second() / 4; }, START_LIMIT)) {
    fail("the sink delivered nothing to record");
  }
}

Recording SoundServer::stop_recording(std::chrono::milliseconds after) {
  const auto target = size_of(recording_) + (bytes_per_second() * static_cast<std::uintmax_t>(after.count()) / 1000);
  const bool caught_up = wait_until([&] { return size_of(recording_) >= target; }, START_LIMIT);
  bool ended_well = true;
  if (kind_ == Kind::PULSEAUDIO) {
    recording_start_ = pipe_reader_->first_sample_played();
    pipe_reads_ = pipe_reader_->reads();
    pipe_reader_.reset();
  } else {
    // parec finishes its file on SIGINT.
    ended_well = recorder_.stop(SIGINT, STOP_LIMIT) == 0;
  }
  if (!caught_up || !ended_well) {
    fail("the recording did not run to the end");
  }
  auto recording = kind_ == Kind::PULSEAUDIO ? read_raw_recording(recording_.string(), RATE_HZ, CHANNELS)
                                             : read_recording(recording_.string());
  if (!recording) {
    throw std::runtime_error("cannot read the recording " + recording_.string());
  }
  return *recording;
}

void SoundServer::fail(const std::string& what) const {
  throw std::runtime_error(what + "\nthe end of the servers' log:\n" + end_of(read_text(log_path())));
}

std::uintmax_t SoundServer::bytes_per_second() const {
  return kind_ == Kind::PULSEAUDIO ? PIPE_BYTES_PER_SECOND : MONITOR_BYTES_PER_SECOND;
}

std::optional<std::chrono::steady_clock::time_point> SoundServer::recording_start() const {
  return recording_start_;
}

std::optional<std::chrono::steady_clock::time_point> SoundServer::played_at(double ms) const {
  // The sink writes what it plays as it plays it: the earliest time that the
  // reads soon after the sample imply. Reads before it would carry a stall
  // of the server's across it.
  constexpr double WINDOW_S = 0.5;
  const double sample = ms / 1000.0 * static_cast<double>(PIPE_BYTES_PER_SECOND);
  std::optional<std::chrono::steady_clock::time_point> played;
  for (const auto& [offset, came] : pipe_reads_) {
    const double ahead_s = (static_cast<double>(offset) - sample) / static_cast<double>(PIPE_BYTES_PER_SECOND);
    if (ahead_s < 0 || ahead_s > WINDOW_S) {
      continue;
    }
    const auto time =
        came - std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(ahead_s));
    played = played.has_value() ? std::min(*played, time) : time;
  }
  return played;
}

void SoundServer::signal_pulse_server(int number) {
  pulse_server_->signal(number);
}

void SoundServer::signal_playing_server(int number) {
  playing_server_->signal(number);
}

std::string SoundServer::log_path() const {
  return (directory_ / "servers.log").string();
}

}  // namespace hanoi::testing
