// The sound itself, rendered by the real OpenAL Soft and measured from a file.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "program_run.hpp"
#include "wav_analysis.hpp"

namespace hanoi {
namespace {

using testing::HeardTone;

struct ExpectedTone {
  double frequency_hz;
  double length_ms;
};

// The three-disc run, move by move.
const std::vector<ExpectedTone> WORKED_EXAMPLE{{329.63, 75}, {311.13, 106}, {261.63, 75}, {329.63, 129},
                                               {293.66, 75}, {493.88, 106}, {329.63, 75}};

void expect_worked_example(const std::vector<HeardTone>& heard) {
  ASSERT_EQ(heard.size(), WORKED_EXAMPLE.size()) << ::testing::PrintToString(heard.size());
  for (std::size_t i = 0; i < heard.size(); ++i) {
    const ExpectedTone& expected = WORKED_EXAMPLE[i];
    // The listener moves, so the Doppler effect shifts the pitch a little.
    EXPECT_NEAR(heard[i].frequency_hz, expected.frequency_hz, expected.frequency_hz * 0.01) << "tone " << i + 1;
    EXPECT_NEAR(heard[i].length_ms, expected.length_ms, 5.0) << "tone " << i + 1;
  }
  // Each tone is a stretch of its own, so silences part them. Their lengths
  // are not checked: the mixer starts a source only at its next update, which
  // moves each start by up to one update period.
}

class TemporaryDirectory {
 public:
  TemporaryDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "hanoi-heard-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
  TemporaryDirectory(TemporaryDirectory&&) = delete;
  TemporaryDirectory& operator=(TemporaryDirectory&&) = delete;
  ~TemporaryDirectory() { std::filesystem::remove_all(path_); }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

TEST(Heard, three_discs_through_the_wave_writer_are_the_worked_example) {
  TemporaryDirectory directory;
  const auto wav = directory.path() / "out.wav";
  const auto config = directory.path() / "alsoft.conf";
  std::ofstream(config) << "[general]\ndrivers=wave\n[wave]\nfile=" << wav.string() << "\n";

  const auto run =
      hanoi::testing::run_program({.args = {"3"}, .env = {{"ALSOFT_CONF", config.string()}}, .fake_openal_dir = ""});
  ASSERT_EQ(run.status, 0) << ::testing::PrintToString(run.errors);

  const auto recording = hanoi::testing::read_recording(wav.string());
  ASSERT_TRUE(recording.has_value());
  EXPECT_EQ(recording->rate_hz, 44100);
  expect_worked_example(hanoi::testing::find_tones(*recording));
}

// ---- On a desktop sound server: a private PulseAudio with a null sink. ----

using Environment = std::vector<std::string>;

pid_t spawn(const std::vector<std::string>& command, const Environment& environment) {
  std::vector<char*> argv;
  argv.reserve(command.size() + 1);
  for (const std::string& arg : command) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);
  std::vector<char*> envp;
  envp.reserve(environment.size() + 1);
  for (const std::string& entry : environment) {
    envp.push_back(const_cast<char*>(entry.c_str()));
  }
  envp.push_back(nullptr);
  // A shell or test runner may ignore SIGINT; parec must not, or it would
  // never finish its file.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int result = ::posix_spawnp(&pid, argv[0], nullptr, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  return result == 0 ? pid : -1;
}

int wait_for(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::uintmax_t size_of(const std::filesystem::path& file) {
  std::error_code error;
  const auto size = std::filesystem::file_size(file, error);
  return error ? 0 : size;
}

// Waits until `file` holds at least `bytes`, or gives up after `limit`.
bool wait_for_size(const std::filesystem::path& file, std::uintmax_t bytes, std::chrono::seconds limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (size_of(file) < bytes) {
    if (std::chrono::steady_clock::now() > give_up) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

class PulseAudioServer {
 public:
  PulseAudioServer() {
    environment_ = {"HOME=" + directory_.path().string(), "XDG_RUNTIME_DIR=" + directory_.path().string()};
    if (const char* path = std::getenv("PATH")) {
      environment_.push_back(std::string("PATH=") + path);
    }
    const pid_t server = spawn({"pulseaudio", "-n", "--daemonize=yes", "--exit-idle-time=-1", "--load=module-null-sink",
                                "--load=module-native-protocol-unix"},
                               environment_);
    started_ = server > 0 && wait_for(server) == 0;
  }
  PulseAudioServer(const PulseAudioServer&) = delete;
  PulseAudioServer& operator=(const PulseAudioServer&) = delete;
  PulseAudioServer(PulseAudioServer&&) = delete;
  PulseAudioServer& operator=(PulseAudioServer&&) = delete;
  ~PulseAudioServer() {
    if (started_) {
      wait_for(spawn({"pulseaudio", "-k"}, environment_));
    }
  }

  [[nodiscard]] bool started() const { return started_; }
  [[nodiscard]] const Environment& environment() const { return environment_; }
  [[nodiscard]] std::filesystem::path file(const std::string& name) const { return directory_.path() / name; }

 private:
  TemporaryDirectory directory_;
  Environment environment_;
  bool started_ = false;
};

TEST(Heard, three_discs_through_pulseaudio_are_the_worked_example_to_the_last_tone) {
  PulseAudioServer server;
  ASSERT_TRUE(server.started()) << "pulseaudio could not be started; scripts/test installs it";
  const auto wav = server.file("monitor.wav");
  // A short latency keeps the null sink rendering in small blocks; with
  // parec's default of two seconds it renders far ahead and new streams are
  // patched in by rewinds that the monitor does not show faithfully.
  const pid_t parec = spawn({"parec", "--latency-msec=20", "-d", "null.monitor", "--file-format=wav", wav.string()},
                            server.environment());
  ASSERT_GT(parec, 0);
  // The monitor delivers only a second or two after it starts: wait for a
  // quarter of a second of recorded sound (s16 stereo, 176400 bytes a second).
  constexpr std::uintmax_t BYTES_PER_SECOND = 176400;
  ASSERT_TRUE(wait_for_size(wav, BYTES_PER_SECOND / 4, std::chrono::seconds(20)));

  std::map<std::string, std::string> env{{"ALSOFT_DRIVERS", "pulse"}};
  for (const std::string& entry : server.environment()) {
    env.emplace(entry.substr(0, entry.find('=')), entry.substr(entry.find('=') + 1));
  }
  const auto recorded_before = size_of(wav);
  const auto run = hanoi::testing::run_program({.args = {"3"}, .env = env, .fake_openal_dir = ""});
  // Let the recording pass well beyond the end of the run before stopping it.
  const bool caught_up = wait_for_size(wav, recorded_before + BYTES_PER_SECOND, std::chrono::seconds(20));
  ::kill(parec, SIGINT);
  EXPECT_EQ(wait_for(parec), 0);
  ASSERT_EQ(run.status, 0) << ::testing::PrintToString(run.errors);
  ASSERT_TRUE(caught_up);
  ASSERT_THAT(run.out, ::testing::StartsWith("Found device: Null Output\n"));

  const auto recording = hanoi::testing::read_recording(wav.string());
  ASSERT_TRUE(recording.has_value());
  expect_worked_example(hanoi::testing::find_tones(*recording));
}

}  // namespace
}  // namespace hanoi
