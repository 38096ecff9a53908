// The program against real desktop sound servers, each private to its test:
// what they play, recorded from the sink, and what the program does when the
// server goes away or never answers.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "built_openal_soft.hpp"
#include "child_process.hpp"
#include "emulation.hpp"
#include "heard_run.hpp"
#include "program_run.hpp"
#include "sound_server.hpp"
#include "temporary_directory.hpp"
#include "wav_analysis.hpp"

namespace hanoi::testing {

void PrintTo(SoundServer::Kind kind, std::ostream* out) {
  *out << (kind == SoundServer::Kind::PULSEAUDIO ? "PulseAudio" : "PipeWire");
}

}  // namespace hanoi::testing

namespace hanoi {
namespace {

using namespace std::chrono_literals;
using testing::SoundServer;
using Kind = SoundServer::Kind;

struct ExpectedTone {
  double frequency_hz;
  double length_ms;
};

// The three-disc run, move by move.
const std::vector<ExpectedTone> WORKED_EXAMPLE{{329.63, 75}, {311.13, 106}, {261.63, 75}, {329.63, 129},
                                               {293.66, 75}, {493.88, 106}, {329.63, 75}};

void expect_worked_example(const std::vector<testing::HeardTone>& heard) {
  ASSERT_EQ(heard.size(), WORKED_EXAMPLE.size()) << ::testing::PrintToString(heard);
  for (std::size_t i = 0; i < heard.size(); ++i) {
    const ExpectedTone& expected = WORKED_EXAMPLE[i];
    // The listener moves, so the Doppler effect shifts the pitch a little.
    EXPECT_NEAR(heard[i].frequency_hz, expected.frequency_hz, expected.frequency_hz * 0.01) << "tone " << i + 1;
    EXPECT_NEAR(heard[i].length_ms, expected.length_ms, 5.0) << "tone " << i + 1;
  }
}

std::string name_of(Kind kind) {
  return kind == Kind::PULSEAUDIO ? "pulseaudio" : "pipewire";
}

// A wireplumber first on PATH that gives up right after it starts, as
// WirePlumber 0.4 does without systemd-logind: the server's start fails at
// once, naming it, and does not wait out its limit to blame the sink.
TEST(SoundServerStart, names_a_server_process_that_exits_while_it_is_awaited) {
  const testing::TemporaryDirectory bin{"hanoi-fake-wireplumber-"};
  const auto fake = bin.path() / "wireplumber";
  const auto died = bin.path() / "died";
  std::ofstream{fake} << "#!/bin/sh\necho 'fake wireplumber: giving up' >&2\ndate +%s%N >" << died.string()
                      << "\nexit 3\n";
  std::filesystem::permissions(fake, std::filesystem::perms::owner_all);
  const char* const path = std::getenv("PATH");
  const std::string kept_path = path != nullptr ? path : "";
  ::setenv("PATH", (bin.path().string() + ":" + kept_path).c_str(), 1);
  std::string failure;
  try {
    const SoundServer server(Kind::PIPEWIRE);
  } catch (const std::runtime_error& error) {
    failure = error.what();
  }
  const auto failed = std::chrono::system_clock::now();
  ::setenv("PATH", kept_path.c_str(), 1);
  EXPECT_THAT(failure, ::testing::StartsWith("wireplumber exited with status 3 while the test waited for it"));
  EXPECT_THAT(failure, ::testing::HasSubstr("fake wireplumber: giving up"));
  std::int64_t died_ns = 0;
  std::ifstream{died} >> died_ns;
  ASSERT_GT(died_ns, 0) << "the fake wireplumber did not run";
  const auto after = failed - std::chrono::system_clock::time_point{std::chrono::nanoseconds{died_ns}};
  EXPECT_LT(after, 1s) << std::chrono::duration_cast<std::chrono::milliseconds>(after).count() << " ms";
  std::cout << "failed " << std::chrono::duration_cast<std::chrono::milliseconds>(after).count()
            << " ms after wireplumber exited\n";
}

class SoundServerHeard : public testing::RealOpenAlTestWithParam<Kind> {};

TEST_P(SoundServerHeard, three_discs_are_the_worked_example_to_the_last_tone) {
  SoundServer server(GetParam());
  server.start_recording();
  const auto run = testing::run_program({.args = {"3"}, .env = server.client_environment(), .fake_openal_dir = ""});
  // Let the recording pass well beyond the end of the run before stopping it.
  const auto recording = server.stop_recording(1s);
  ASSERT_EQ(run.status, 0) << ::testing::PrintToString(run.errors);
  EXPECT_THAT(run.out, ::testing::StartsWith("Found device: " + server.sink_description() + "\n"));
  expect_worked_example(testing::find_tones(recording));
}

INSTANTIATE_TEST_SUITE_P(Servers, SoundServerHeard, ::testing::Values(Kind::PULSEAUDIO, Kind::PIPEWIRE),
                         [](const auto& info) { return name_of(info.param); });

// A server, the backend of OpenAL Soft that reaches it, which OpenAL Soft,
// and its mixer's periods.
struct ServerRoute {
  std::string name;
  Kind kind;
  std::string drivers;  // ALSOFT_DRIVERS
  bool built;           // the one made from its source, else the system's
  std::string periods;  // for [general] in its configuration; empty: its defaults
};

void PrintTo(const ServerRoute& route, std::ostream* out) {
  *out << route.name;
}

// About 280 ms of latency, as a Bluetooth headset gives: the mixer moves on
// 85 to 93 ms at a time.
const std::string LONG_LATENCY = "period_size=4096\nperiods=3\n";

std::vector<std::string> environment_of(const std::map<std::string, std::string>& env) {
  std::vector<std::string> environment;
  environment.reserve(env.size());
  for (const auto& [name, value] : env) {
    environment.push_back(name);
    environment.back() += '=';
    environment.back() += value;
  }
  return environment;
}

class SoundServerRhythm : public testing::RealOpenAlTestWithParam<ServerRoute> {};

// Where the recording tells when it was played (PulseAudio's pipe), each
// line is held against its tone too.
TEST_P(SoundServerRhythm, five_discs_keep_each_tone_on_its_beat_each_line_with_its_tone) {
  const ServerRoute& route = GetParam();
  if (route.built && testing::BUILT_OPENAL_SOFT_DIR.empty()) {
    GTEST_SKIP() << testing::WITHOUT_BUILT_OPENAL_SOFT;
  }
  SoundServer server(route.kind);
  const testing::TemporaryDirectory directory{"hanoi-rhythm-"};
  const auto config = directory.path() / "alsoft.conf";
  std::ofstream{config} << "[general]\n" << route.periods;
  auto env = server.client_environment();
  env["ALSOFT_DRIVERS"] = route.drivers;
  env["ALSOFT_CONF"] = config.string();
  for (const char* kept : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(kept)) {
      env[kept] = value;
    }
  }
  if (route.built) {
    env["LD_LIBRARY_PATH"] = testing::BUILT_OPENAL_SOFT_DIR;
  }
  server.start_recording();
  const auto run = testing::stamped_run_of({HANOI_PROGRAM, "5"}, environment_of(env), 60s);
  const auto recording = server.stop_recording(1s);
  ASSERT_TRUE(run.has_value()) << "the run did not end within a minute";
  ASSERT_EQ(run->status, 0);
  const auto heard = testing::expect_exact_rhythm(recording, 5);

  if (const auto first_sample = server.recording_start()) {
    testing::expect_lines_with_their_tones(run->lines, heard.tones, *first_sample);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Routes, SoundServerRhythm,
    ::testing::Values(ServerRoute{"system_pulseaudio", Kind::PULSEAUDIO, "pulse", false, ""},
                      ServerRoute{"system_pulseaudio_long_latency", Kind::PULSEAUDIO, "pulse", false, LONG_LATENCY},
                      ServerRoute{"system_pipewire_pulse", Kind::PIPEWIRE, "pulse", false, ""},
                      ServerRoute{"built_pulseaudio", Kind::PULSEAUDIO, "pulse", true, ""},
                      ServerRoute{"built_pulseaudio_long_latency", Kind::PULSEAUDIO, "pulse", true, LONG_LATENCY},
                      ServerRoute{"built_pipewire_native", Kind::PIPEWIRE, "pipewire", true, ""},
                      ServerRoute{"built_pipewire_pulse", Kind::PIPEWIRE, "pulse", true, ""}),
    [](const auto& info) { return info.param.name; });

// PulseAudio's null sink takes up to 2 s of sound at once, and its clock
// then stands still while it drains: the run must not stall after its first
// line.
class SoundServerNullSink : public testing::RealOpenAlTestWithParam<bool> {};

TEST_P(SoundServerNullSink, five_discs_show_every_line_on_its_beat_from_the_first) {
  const bool built = GetParam();
  if (built && testing::BUILT_OPENAL_SOFT_DIR.empty()) {
    GTEST_SKIP() << testing::WITHOUT_BUILT_OPENAL_SOFT;
  }
  SoundServer server(Kind::PULSEAUDIO_NULL_SINK);
  auto env = server.client_environment();
  if (built) {
    env["LD_LIBRARY_PATH"] = testing::BUILT_OPENAL_SOFT_DIR;
  }
  const auto run = testing::stamped_run_of({HANOI_PROGRAM, "5"}, environment_of(env), 60s);
  ASSERT_TRUE(run.has_value()) << "the run did not end within a minute";
  EXPECT_EQ(run->status, 0);
  testing::expect_lines_on_their_schedule(run->lines, 5);
}

INSTANTIATE_TEST_SUITE_P(Libraries, SoundServerNullSink, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "built" : "system"; });

// A run held up once, placed by its progress: the program stopped and let
// go on (Ctrl-Z, then fg; a machine too busy to run it), or the server that
// plays the sound.
struct HeldUp {
  std::string name;
  Kind kind;
  bool built;               // the OpenAL Soft made from its source, else the system's
  bool server;              // the server is held, else the program
  std::size_t after_lines;  // held once this many move lines have come
  bool in_the_pause;        // in that line's tone's pause, else just inside the tone
  std::chrono::milliseconds length;
};

void PrintTo(const HeldUp& held, std::ostream* out) {
  *out << held.name;
}

class SoundServerHeldUp : public testing::RealOpenAlTestWithParam<HeldUp> {};

// Every tone whole, each line with it, and status 0, as though nothing had
// happened but the wait.
TEST_P(SoundServerHeldUp, five_discs_play_every_tone_whole_each_line_with_it) {
  const HeldUp& held = GetParam();
  if (held.built && testing::BUILT_OPENAL_SOFT_DIR.empty()) {
    GTEST_SKIP() << testing::WITHOUT_BUILT_OPENAL_SOFT;
  }
  SoundServer server(held.kind);
  auto env = server.client_environment();
  if (held.built) {
    env["LD_LIBRARY_PATH"] = testing::BUILT_OPENAL_SOFT_DIR;
  }
  // Just inside the line's tone, or halfway through its pause.
  const auto tone = testing::expected_tones(5).at(held.after_lines - 1);
  const std::chrono::milliseconds delay{
      held.in_the_pause ? static_cast<long>(tone.length_ms + ((tone.interval_ms - tone.length_ms) / 2)) : 10};
  const testing::RunHold hold{.prefix = "Moving disc size ",
                              .lines = held.after_lines,
                              .delay = delay,
                              .length = held.length,
                              .signal = [&](const testing::ChildProcess& program, int number) {
                                if (held.server) {
                                  server.signal_playing_server(number);
                                } else {
                                  program.signal(number);
                                }
                              }};
  server.start_recording();
  const auto run = testing::stamped_run_of({HANOI_PROGRAM, "5"}, environment_of(env), 60s, &hold);
  const auto recording = server.stop_recording(1s);
  ASSERT_TRUE(run.has_value()) << "the run did not end within a minute";
  ASSERT_EQ(run->status, 0);
  ASSERT_TRUE(run->held_from.has_value() && run->held_until.has_value()) << "the run ended before its hold";
  // PipeWire's monitor does not tell when it played.
  testing::expect_held_run(recording, 5, run->lines, [&](double ms) { return server.played_at(ms); },
                           {.from = *run->held_from, .until = *run->held_until, .of_the_server = held.server});
}

INSTANTIATE_TEST_SUITE_P(
    Holds, SoundServerHeldUp,
    ::testing::Values(HeldUp{"program_1s_in_the_first_tone_system", Kind::PULSEAUDIO, false, false, 1, false, 1s},
                      HeldUp{"program_1s_in_the_first_tone_built", Kind::PULSEAUDIO, true, false, 1, false, 1s},
                      HeldUp{"program_1s_in_a_later_tone_system", Kind::PULSEAUDIO, false, false, 12, false, 1s},
                      HeldUp{"program_1s_in_a_later_tone_built", Kind::PULSEAUDIO, true, false, 12, false, 1s},
                      HeldUp{"program_1s_in_a_pause_system", Kind::PULSEAUDIO, false, false, 12, true, 1s},
                      HeldUp{"program_1s_in_a_pause_built", Kind::PULSEAUDIO, true, false, 12, true, 1s},
                      HeldUp{"program_150ms_in_a_tone_system", Kind::PULSEAUDIO, false, false, 20, false, 150ms},
                      HeldUp{"program_150ms_in_a_tone_built", Kind::PULSEAUDIO, true, false, 20, false, 150ms},
                      HeldUp{"program_12s_in_a_tone_system", Kind::PULSEAUDIO, false, false, 6, false, 12s},
                      HeldUp{"program_12s_in_a_tone_built", Kind::PULSEAUDIO, true, false, 6, false, 12s},
                      HeldUp{"server_300ms_system", Kind::PULSEAUDIO, false, true, 8, false, 300ms},
                      HeldUp{"server_300ms_built", Kind::PULSEAUDIO, true, true, 8, false, 300ms},
                      HeldUp{"server_1s_system", Kind::PULSEAUDIO, false, true, 14, false, 1s},
                      HeldUp{"server_1s_built", Kind::PULSEAUDIO, true, true, 14, false, 1s},
                      HeldUp{"pipewire_1s_system", Kind::PIPEWIRE, false, true, 14, false, 1s}),
    [](const auto& info) { return info.param.name; });

std::size_t move_lines(const std::vector<std::string>& lines) {
  return static_cast<std::size_t>(std::count_if(
      lines.begin(), lines.end(), [](const std::string& line) { return line.starts_with("Moving disc size "); }));
}

// A fault placed "mid-run" waits for this many move lines of the six-disc
// run (63 moves, about 8 s): well past the set-up however slow the machine,
// with more than 40 moves still to come.
constexpr std::size_t LINES_BEFORE_THE_FAULT = 16;
// How long the run may take to show them: the set-up under valgrind or an
// emulated CPU included.
constexpr auto PROGRESS_LIMIT = 30s;

// The program started in the background, its output in a file.
class BackgroundRun {
 public:
  BackgroundRun(const std::string& discs, const std::map<std::string, std::string>& env) {
    char path[] = "/tmp/hanoi-background-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) {
      throw std::runtime_error("mkstemp failed");
    }
    ::close(fd);
    out_path_ = path;
    // ChildProcess runs its command through PATH; a path with a slash is taken as it is.
    process_ = testing::ChildProcess({HANOI_PROGRAM, discs}, environment_of(env), out_path_);
  }
  BackgroundRun(const BackgroundRun&) = delete;
  BackgroundRun& operator=(const BackgroundRun&) = delete;
  BackgroundRun(BackgroundRun&&) = delete;
  BackgroundRun& operator=(BackgroundRun&&) = delete;
  ~BackgroundRun() {
    process_.stop(SIGKILL, 5s);
    ::unlink(out_path_.c_str());
  }

  std::optional<int> wait(std::chrono::milliseconds limit) {
    if (!exit_status_) {
      exit_status_ = process_.wait(limit);
    }
    return exit_status_;
  }

  // Whether it has shown `count` move lines within `limit`; false at once
  // when it ends before.
  [[nodiscard]] bool shows_move_lines(std::size_t count, std::chrono::milliseconds limit) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (move_lines(lines()) < count) {
      if (std::chrono::steady_clock::now() >= give_up || wait(PROGRESS_POLL)) {
        return false;
      }
    }
    return true;
  }

  // Standard output and the error stream, as they were written.
  [[nodiscard]] std::vector<std::string> lines() const {
    std::ifstream in(out_path_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      lines.push_back(line);
    }
    return lines;
  }

 private:
  std::string out_path_;
  static constexpr auto PROGRESS_POLL = 5ms;
  testing::ChildProcess process_;
  std::optional<int> exit_status_;
};

class SoundServerLost : public testing::RealOpenAlTestWithParam<Kind> {};

TEST_P(SoundServerLost, mid_run_ends_it_with_status_2_and_the_failure_line_last) {
  SoundServer server(GetParam());
  BackgroundRun run("6", server.client_environment());
  ASSERT_TRUE(run.shows_move_lines(LINES_BEFORE_THE_FAULT, PROGRESS_LIMIT)) << ::testing::PrintToString(run.lines());
  server.signal_pulse_server(SIGKILL);
  const auto killed = std::chrono::steady_clock::now();
  const auto status = run.wait(30s);
  const auto took = std::chrono::steady_clock::now() - killed;
  ASSERT_TRUE(status.has_value()) << "still running 30 s after its server was killed";
  EXPECT_EQ(*status, 2);
  const auto lines = run.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Failed to play sound: AUDIO ERROR: ALC Invalid Device");
  // The longest tone of six discs and its pause last 244 ms.
  EXPECT_LT(took, 1s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  std::cout << "exit " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms after the kill\n";
}

INSTANTIATE_TEST_SUITE_P(Servers, SoundServerLost, ::testing::Values(Kind::PULSEAUDIO, Kind::PIPEWIRE),
                         [](const auto& info) { return name_of(info.param); });

// The library's folder: empty for the system's own OpenAL Soft.
class SoundServerFrozen : public testing::RealOpenAlTestWithParam<std::string> {};

TEST_P(SoundServerFrozen, mid_run_ends_it_with_101_within_the_answer_limit) {
  if (GetParam() == "built" && testing::BUILT_OPENAL_SOFT_DIR.empty()) {
    GTEST_SKIP() << testing::WITHOUT_BUILT_OPENAL_SOFT;
  }
  SoundServer server(Kind::PULSEAUDIO);
  auto env = server.client_environment();
  if (GetParam() == "built") {
    env["LD_LIBRARY_PATH"] = testing::BUILT_OPENAL_SOFT_DIR;
  }
  BackgroundRun run("6", env);
  ASSERT_TRUE(run.shows_move_lines(LINES_BEFORE_THE_FAULT, PROGRESS_LIMIT)) << ::testing::PrintToString(run.lines());
  server.signal_pulse_server(SIGSTOP);
  const auto frozen = std::chrono::steady_clock::now();
  const std::size_t lines_before = move_lines(run.lines());
  const auto status = run.wait(20s);
  const auto took = std::chrono::steady_clock::now() - frozen;
  ASSERT_TRUE(status.has_value()) << "still running 20 s after its server was frozen";
  EXPECT_EQ(*status, 101);
  const auto lines = run.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "hanoi-tones: playing a tone: the sound system did not answer within 10 s");
  EXPECT_GT(lines_before, 0U);
  EXPECT_LE(move_lines(lines) - lines_before, 2U);
  EXPECT_LT(took, 11s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  std::cout << "exit " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
            << " ms after the freeze, " << move_lines(lines) - lines_before << " lines after it\n";
}

INSTANTIATE_TEST_SUITE_P(Libraries, SoundServerFrozen, ::testing::Values("system", "built"),
                         [](const auto& info) { return info.param; });

class SoundServerStalled : public testing::RealOpenAlTest {};

TEST_F(SoundServerStalled, pipewire_without_its_session_manager_ends_the_set_up_with_101) {
  SoundServer server(Kind::PIPEWIRE_WITHOUT_SESSION_MANAGER);
  BackgroundRun run("1", server.client_environment());
  const auto started = std::chrono::steady_clock::now();
  const auto status = run.wait(11s);
  ASSERT_TRUE(status.has_value()) << "no answer 11 s after the start";
  std::cout << "exit "
            << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count()
            << " ms after the start\n";
  EXPECT_EQ(*status, 101);
  const auto lines = run.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_THAT(lines.back(), ::testing::MatchesRegex("hanoi-tones: .*: the sound system did not answer within 10 s"));
}

}  // namespace
}  // namespace hanoi
