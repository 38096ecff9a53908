// The built program, run as a user runs it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "console.hpp"
#include "emulation.hpp"
#include "platform/watchdog.hpp"
#include "program_run.hpp"

namespace hanoi {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::Launch;
using testing::run_program;

// The parameter is a whole argument list, not one string, because some cases put the bad argument
// after a good count.
class BadArguments : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(BadArguments, stop_with_101_before_any_audio_work_and_print_nothing) {
  const auto run = run_program({.args = GetParam()});
  EXPECT_EQ(run.status, 101);
  EXPECT_EQ(run.out, "");
  EXPECT_THAT(run.al_calls, ElementsAre());  // the library is never even loaded
  // This has to be an ASSERT: the next two lines index both entries, and a shorter list would be
  // read past its end.
  ASSERT_EQ(run.errors.size(), 2U);
  EXPECT_THAT(run.errors[0], ::testing::StartsWith("hanoi-tones: "));
  EXPECT_EQ(run.errors[1], "usage: hanoi-tones [DISCS]");
}

// 4294967296 is 2^32, one more than 32 bits can hold, and "+" is a sign with no digits. The byte
// \xff never occurs in UTF-8, \xc0\x80 is an overlong form of U+0000, and \xed\xa0\x80 encodes a
// surrogate, which UTF-8 forbids.
INSTANTIATE_TEST_SUITE_P(Cases, BadArguments,
                         ::testing::Values(std::vector<std::string>{""}, std::vector<std::string>{" 3"},
                                           std::vector<std::string>{"3 "}, std::vector<std::string>{"-3"},
                                           std::vector<std::string>{"3.0"}, std::vector<std::string>{"0x3"},
                                           std::vector<std::string>{"+"}, std::vector<std::string>{"4294967296"},
                                           std::vector<std::string>{"\xff"},
                                           std::vector<std::string>{"3", "\xc0\x80"},  // an ignored argument too
                                           std::vector<std::string>{"3", "ok", "\xed\xa0\x80"}));

TEST(BadArguments, an_invalid_program_name_is_refused_too) {
  // \xe2 opens a three-byte sequence, but \x28 is a plain "(" and not a continuation byte, so the
  // name is malformed while the count "1" is good.
  const auto run = run_program({.program_name = "hanoi-\xe2\x28\xa1", .args = {"1"}});
  EXPECT_EQ(run.status, 101);
  EXPECT_EQ(run.out, "");
  EXPECT_THAT(run.al_calls, ElementsAre());
  ASSERT_EQ(run.errors.size(), 2U);
  EXPECT_THAT(run.errors[0], HasSubstr("argument 0 is not valid UTF-8"));
}

// at(0) throws on an empty list, so a run that reports no error fails the test instead of reading
// past the end.
TEST(Diagnostics, name_the_parse_failure) {
  EXPECT_THAT(run_program({.args = {""}}).errors.at(0), HasSubstr("empty input"));
  EXPECT_THAT(run_program({.args = {"3x"}}).errors.at(0), HasSubstr("invalid digit"));
  EXPECT_THAT(run_program({.args = {"4294967296"}}).errors.at(0), HasSubstr("number too large"));
  // The program name counts as argument 0, so the bad byte after "3" is in argument 2.
  EXPECT_THAT(run_program({.args = {"3", "\xff"}}).errors.at(0), HasSubstr("argument 2 is not valid UTF-8"));
}

TEST(Arguments, plus_sign_accepted_and_extra_arguments_ignored) {
  const auto plus = run_program({.args = {"+1"}});
  EXPECT_EQ(plus.status, 0);
  EXPECT_EQ(plus.out, "Found device: Fake Device\nMoving disc size 1/1 from 1 to 3\n");
  const auto extra = run_program({.args = {"1", "junk", "more"}});
  // Both runs come down to a count of 1, so the text already checked for "+1" serves as the
  // expected output here.
  EXPECT_EQ(extra.out, plus.out);
  EXPECT_EQ(extra.status, 0);
}

TEST(Arguments, zero_discs_set_up_the_audio_and_make_no_moves) {
  const auto run = run_program({.args = {"0"}});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "Found device: Fake Device\n");
  // Even with no tone to play the library was loaded, and its unloading is the last thing logged.
  EXPECT_EQ(run.al_calls.back(), "unloaded");
}

TEST(CompleteRun, three_discs_make_the_recorded_calls_and_lines) {
  const auto run = run_program({.args = {"3"}});
  EXPECT_EQ(run.status, 0);
  // One device line, then 2^3 - 1 = 7 moves.
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1 + 7);
  EXPECT_EQ(run.al_calls, testing::three_disc_run_calls());
}

// Writing to a pipe that nobody reads raises SIGPIPE, which by default kills the process without a
// message. Status 101 together with an error line shows that the program saw the failed write and
// ended by its own path.
TEST(StandardOutput, a_closed_pipe_is_a_fatal_stop_not_a_sigpipe_death) {
  const auto run = run_program({.args = {"1"}, .stdout_kind = Launch::Stdout::CLOSED_PIPE});
  EXPECT_EQ(run.status, 101);
  ASSERT_EQ(run.errors.size(), 1U);
  EXPECT_THAT(run.errors[0], HasSubstr("writing to standard output"));
  // The audio output is still released on the way out.
  EXPECT_EQ(run.al_calls.back(), "unloaded");
}

TEST(StandardOutput, a_full_disk_is_a_fatal_stop) {
  const auto run = run_program({.args = {"1"}, .stdout_kind = Launch::Stdout::DEV_FULL});
  EXPECT_EQ(run.status, 101);
  // This is the system's text for ENOSPC, so the message must carry the cause of the failed write
  // and not just the fact of it.
  EXPECT_THAT(run.errors.at(0), HasSubstr("No space left on device"));
}

TEST(StandardOutput, a_closed_stdout_runs_to_the_end_with_its_lines_discarded) {
  const auto run = run_program({.args = {"2"}, .stdout_kind = Launch::Stdout::CLOSED});
  EXPECT_EQ(run.status, 0);
  EXPECT_THAT(run.errors, ElementsAre());
  // With no output to compare, the call log is the evidence that the run still got as far as
  // playing.
  EXPECT_EQ(std::count(run.al_calls.begin(), run.al_calls.end(), "alSourcePlay(3)"), 1);
}

// POSIX gives a newly opened file the lowest free descriptor. If 0, 1 or 2 were still closed when
// the library loaded, a file it opened could land there and receive the program's own output or
// errors.
TEST(StandardStreams, every_closed_one_is_open_on_dev_null_before_the_library_loads) {
  // The fake notes any standard descriptor that is closed when it is loaded.
  for (const auto& [close_stdin, close_stderr] :
       {std::pair{true, false}, std::pair{false, true}, std::pair{true, true}}) {
    // Standard output is closed in all three rounds; the pairs vary only the other two streams.
    const auto run = run_program({.args = {"1"},
                                  .stdout_kind = Launch::Stdout::CLOSED,
                                  .close_stdin = close_stdin,
                                  .close_stderr = close_stderr});
    EXPECT_EQ(run.status, 0);
    EXPECT_THAT(run.al_calls, ::testing::Not(::testing::Contains(::testing::StartsWith("FAULT"))))
        << "stdin " << (close_stdin ? "closed" : "open") << ", stderr " << (close_stderr ? "closed" : "open");
    EXPECT_EQ(run.al_calls.back(), "unloaded");
  }
}

// Ctrl-Z and fg while the sound system does not answer: the time stopped is
// the user's, and the limit counts only the time the program ran.
TEST(Watchdog, a_stop_and_continue_does_not_count_against_the_answer_limit) {
  // Shorter than the 10 s limit, yet long enough to tell the two outcomes apart. Were the stop
  // counted, the message would come about 10 s after the hang, leaving some 2 s of running time,
  // far below the bound checked at the end.
  constexpr auto STOPPED = std::chrono::seconds(8);
  // The hold is tied to the fake's own notice that the call hangs, so the stop falls while the
  // program is waiting for an answer and not during start-up.
  const testing::RunHold hold{
      .prefix = "al: alcGetString hangs",
      .lines = 1,
      .delay = std::chrono::milliseconds::zero(),
      .length = STOPPED,
      .signal = [](const testing::ChildProcess& program, int number) { program.signal(number); }};
  // Descriptor 2 is standard error, so the fake's log lines arrive among the program's own
  // messages, each with its time; the search for the hang notice below relies on that.
  const auto run = testing::stamped_run_of(
      testing::program_command(HANOI_PROGRAM, {"1"}).argv,
      {std::string("LD_LIBRARY_PATH=") + FAKE_OPENAL_DIR, "FAKE_OPENAL=hang=alcGetString", "FAKE_OPENAL_LOG_FD=2"},
      std::chrono::minutes(1), &hold);
  ASSERT_TRUE(run.has_value()) << "still running a minute later";
  EXPECT_EQ(run->status, FATAL_STATUS);
  // Both times are dereferenced below, so the test must end here if either is missing.
  ASSERT_TRUE(run->held_from.has_value() && run->held_until.has_value()) << "it ended before it was stopped";
  ASSERT_FALSE(run->lines.empty());
  EXPECT_EQ(run->lines.back().text,
            "hanoi-tones: listing the audio output devices: the sound system did not answer within 10 s");
  const auto hung = std::ranges::find_if(
      run->lines, [&](const testing::StampedLine& line) { return line.text.starts_with(hold.prefix); });
  ASSERT_NE(hung, run->lines.end());
  // Time from the hang notice to the final message, less the time stopped. With the notice at 0 s,
  // a stop from 0 to 8 s and the message at 18 s, this gives 18 - 8 = 10 s.
  const auto ran = (run->lines.back().came - hung->came) - (*run->held_until - *run->held_from);
  // The limit, less the second-long tick that the stop counts as, and the
  // part of a tick run before it.
  EXPECT_GE(ran, platform::SOUND_SYSTEM_ANSWER_LIMIT - std::chrono::seconds(2))
      << std::chrono::duration_cast<std::chrono::milliseconds>(ran).count() << " ms";
}

// Starts the program with its stdout on a pipe, as `hanoi-tones N | less` would.
class PipedProgram {
 public:
  // Spawns the program and returns while it is still running, so a test can read its first lines
  // and then signal or measure it. Failures are reported with EXPECT because GoogleTest's ASSERT
  // macros return from the function, which a constructor does not allow.
  explicit PipedProgram(const char* discs) {
    testing::ProgramCommand command = testing::program_command(HANOI_PROGRAM, {discs});
    // A vector of char* holds no text of its own, so command, and env below, must stay alive and
    // unchanged until posix_spawn has returned.
    const std::vector<char*> argv = testing::null_terminated(command.argv);
    // The test's environment, with the fake as the OpenAL to load.
    std::vector<std::string> env{std::string("LD_LIBRARY_PATH=") + FAKE_OPENAL_DIR};
    for (char** entry = environ; *entry != nullptr; ++entry) {
      // An inherited LD_LIBRARY_PATH is left out so that the entry above is the only one; with
      // two, the library found would depend on which the loader heeds.
      if (!std::string_view(*entry).starts_with("LD_LIBRARY_PATH=")) {
        env.emplace_back(*entry);
      }
    }
    const std::vector<char*> envp = testing::null_terminated(env);

    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child performs these actions in the order they are added: the write end must become
    // descriptor 1 before the original is closed. The read end is closed too, or the child would
    // itself count as a reader of its own output.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    // A shell's background job ignores SIGINT, and the program would inherit that.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    posix_spawnattr_setsigdefault(&attributes, &interrupt);
    // The signal mask is inherited as well. A blocked SIGINT would stay pending, and stop() would
    // wait out its limit and then kill the program.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    // The default-signal set and the mask take effect only when their flags are set here.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    EXPECT_EQ(::posix_spawn(&pid_, command.file.c_str(), &actions, &attributes, argv.data(), envp.data()), 0);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // This process has closed its copy of the write end, so once the child is gone read() reports
    // end of file instead of blocking.
    out_ = fds[0];
  }
  // The object owns a child process and a descriptor; a copy would kill and close them a second
  // time.
  PipedProgram(const PipedProgram&) = delete;
  PipedProgram& operator=(const PipedProgram&) = delete;
  PipedProgram(PipedProgram&&) = delete;
  PipedProgram& operator=(PipedProgram&&) = delete;
  // Ends and reaps a child that stop() has not already dealt with, so a test that returns early
  // leaves neither a playing program nor a zombie behind.
  ~PipedProgram() {
    if (pid_ > 0) {  // never kill(-1): that signals every process we may
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
  }

  // Its wait status, or SIGKILL's if it has not ended `limit` after `signal`.
  int stop(int signal, std::chrono::seconds limit) {
    ::kill(pid_, signal);
    int status = 0;
    const auto give_up = std::chrono::steady_clock::now() + limit;
    // With WNOHANG, waitpid returns 0 while the child is still running, so the loop polls about
    // every 10 ms and leaves once the child is reaped.
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= give_up) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        // The waitpid just before this blocks until the kill has taken effect, so status is filled
        // in on this path too.
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The child has been reaped and its number may be given to another process, so the destructor
    // must no longer signal it.
    pid_ = -1;
    return status;
  }

  // The most memory it has held resident (VmHWM), in KiB; under emulation,
  // the emulator's, the program's memory among it.
  [[nodiscard]] long peak_resident_kib() const {
    // The /proc entry goes away once the child is reaped, so this has to be called before stop().
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("VmHWM:")) {
        // "VmHWM:" is 6 characters long, so the search starts at index 6. std::stol skips any
        // whitespace still in front and stops at the unit after the digits.
        return std::stol(line.substr(line.find_first_not_of(' ', 6)));
      }
    }
    // Reached when the file cannot be read or has no such line; no real peak is negative.
    return -1;
  }

  // Blocks until `count` newlines have come, or returns less text at end of file or on an error.
  // It reads one byte at a time so that nothing past the last newline is taken and a later call
  // carries on from there.
  [[nodiscard]] std::string read_lines(int count) const {
    std::string text;
    char c = 0;
    while (count > 0 && ::read(out_, &c, 1) == 1) {
      text += c;
      count -= c == '\n' ? 1 : 0;
    }
    return text;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

// The count is 2^32 - 1, whose full run could never finish, so the test reads only the device line
// and two moves. The count is odd, so disc 1 goes to peg 3 first.
TEST(LargeCounts, the_largest_count_starts_playing_at_once_and_can_be_interrupted) {
  PipedProgram program("4294967295");
  EXPECT_EQ(program.read_lines(3),
            "Found device: Fake Device\nMoving disc size 1/1 from 1 to 3\nMoving disc size 2/2 from 1 to 2\n");
  const int status = program.stop(SIGINT, std::chrono::seconds(10));
  // WTERMSIG means something only after WIFSIGNALED. If stop() had to fall back on SIGKILL, the
  // signal differs and this fails.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
}

TEST(LargeCounts, the_largest_count_holds_no_more_memory_than_a_small_one) {
  // Where memory grew with the count, 2^32 - 1 discs would hold gigabytes
  // (more than a 32-bit program can address) before its first move.
  constexpr long SLACK_KIB = 2048;
  PipedProgram small("20");
  PipedProgram largest("4294967295");
  // Waiting for three lines from each program puts both past their set-up and into their moves
  // before either peak is read.
  ASSERT_EQ(std::ranges::count(small.read_lines(3), '\n'), 3);
  ASSERT_EQ(std::ranges::count(largest.read_lines(3), '\n'), 3);
  const long small_kib = small.peak_resident_kib();
  ASSERT_GT(small_kib, 0);
  // Even one byte per disc would add about 4 GiB for the largest count, far beyond the 2 MiB of
  // slack.
  EXPECT_LE(largest.peak_resident_kib(), small_kib + SLACK_KIB) << "20 discs: " << small_kib << " KiB";
}

// ---- Against the real OpenAL Soft. ----

class RealOpenAl : public testing::RealOpenAlTest {};

TEST_F(RealOpenAl, the_null_driver_plays_one_disc) {
  // ALSOFT_DRIVERS chooses OpenAL Soft's backend. The null one discards the sound, so no sound
  // card is needed, and "No Output" is its device's name.
  const auto run = run_program({.args = {"1"}, .env = {{"ALSOFT_DRIVERS", "null"}}, .fake_openal_dir = ""});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "Found device: No Output\nMoving disc size 1/1 from 1 to 3\n");
}

TEST_F(RealOpenAl, no_device_to_open_is_told_in_plain_words) {
  const auto run = run_program({.args = {"1"}, .env = {{"ALSOFT_DRIVERS", "no-such-driver"}}, .fake_openal_dir = ""});
  EXPECT_EQ(run.status, 101);
  EXPECT_EQ(run.out, "");
  ASSERT_FALSE(run.errors.empty());
  // Only the last line is checked, so lines printed before it do not matter.
  EXPECT_THAT(run.errors.back(), HasSubstr("no audio output device could be opened"));
}

// ---- The loader. ----

TEST(Loader, a_library_without_an_entry_point_is_an_io_error_naming_it) {
  const auto run = run_program({.args = {"1"}, .fake_openal_dir = FAKE_OPENAL_WITHOUT_PLAY_DIR});
  EXPECT_EQ(run.status, 101);
  EXPECT_EQ(run.out, "");
  ASSERT_EQ(run.errors.size(), 1U);
  EXPECT_THAT(run.errors[0], HasSubstr("IO_ERROR"));
  EXPECT_THAT(run.errors[0], HasSubstr("undefined symbol: alSourcePlay"));
  // Nothing but the unload: no probe ran.
  EXPECT_THAT(run.al_calls, ElementsAre("unloaded"));
}

// Natively the system's OpenAL is always there (the build needs its
// package); under emulation the target's is not, unless this machine has one
// installed for that architecture.
TEST(Loader, no_openal_at_all_is_an_io_error_naming_both_names) {
  if (!testing::under_emulation()) {
    GTEST_SKIP() << "the system's OpenAL is always found here: the build depends on it";
  }
  const auto run = run_program({.args = {"1"}, .fake_openal_dir = ""});
  // A device line means that some library was loaded, so the failure this test is about cannot be
  // produced here.
  if (run.out.starts_with("Found device: ")) {
    GTEST_SKIP() << "this machine has an OpenAL for the target's architecture installed";
  }
  EXPECT_EQ(run.status, 101);
  EXPECT_EQ(run.out, "");
  // One line carries the loader's message for both names, the versioned one first, joined by "; ".
  EXPECT_THAT(run.errors, ElementsAre("hanoi-tones: loading the OpenAL library: IO_ERROR (libopenal.so.1: cannot open "
                                      "shared object file: No such file or directory; libopenal.so: cannot open "
                                      "shared object file: No such file or directory)"));
}

TEST(Loader, a_file_that_is_not_a_library_is_an_io_error_with_the_loaders_message) {
  // mkdtemp replaces the six X's in place, so this must be a writable array and not a pointer to a
  // literal.
  char directory[] = "/tmp/hanoi-not-a-library-XXXXXX";
  ASSERT_NE(::mkdtemp(directory), nullptr);
  const std::string dir = directory;
  // Both names are planted; with only the first, the loader could go on to find a real library
  // under the second.
  for (const char* name : {"/libopenal.so.1", "/libopenal.so"}) {
    const int fd = ::open((dir + name).c_str(), O_WRONLY | O_CREAT, 0644);
    // 13 characters and the newline make 14 bytes.
    ASSERT_EQ(::write(fd, "not a library\n", 14), 14);
    ::close(fd);
  }
  const auto run = run_program({.args = {"1"}, .fake_openal_dir = dir});
  ::unlink((dir + "/libopenal.so.1").c_str());
  ::unlink((dir + "/libopenal.so").c_str());
  ::rmdir(dir.c_str());
  // The checks come after the files are removed, because a failed ASSERT returns at once and would
  // leave the directory behind.
  EXPECT_EQ(run.status, 101);
  EXPECT_EQ(run.out, "");
  ASSERT_EQ(run.errors.size(), 1U);
  EXPECT_THAT(run.errors[0], HasSubstr("IO_ERROR (" + dir + "/libopenal.so.1: "));
}

}  // namespace
}  // namespace hanoi
