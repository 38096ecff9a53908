#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace hanoi::testing {

// How the built program is started.
struct Launch {
  std::string program_name = HANOI_PROGRAM;       // what the program sees as its argument 0
  std::vector<std::string> args{};                // after the program name
  std::map<std::string, std::string> env{};       // on top of PATH and the sanitizer settings
  std::string fake_openal_script{};               // the fake's script, when `fake_openal_dir` is set
  std::string fake_openal_dir = FAKE_OPENAL_DIR;  // empty: the system's OpenAL
  enum class Stdout : std::uint8_t { FILE, CLOSED, CLOSED_PIPE, DEV_FULL } stdout_kind = Stdout::FILE;
  bool close_stdin = false;
  bool close_stderr = false;        // the fake's log then goes to descriptor 3
  std::string working_directory{};  // empty: the test's own (Windows runs only)
};

struct ProgramRun {
  int status = -1;                      // exit status; -1 when killed by a signal
  std::string out;                      // standard output
  std::vector<std::string> al_calls;    // the fake's log, in call order
  std::vector<std::string> errors;      // the other lines of the error stream
  std::vector<std::string> transcript;  // the error stream as written: "al: " lines and the rest

  // The calls made before and after the first diagnostic line.
  [[nodiscard]] std::vector<std::string> calls_before_diagnostic() const;
  [[nodiscard]] std::vector<std::string> calls_after_diagnostic() const;

  std::size_t calls_until_diagnostic = 0;  // all of al_calls when there is none
};

// Runs the program to its end (a hang guard kills it after a minute).
ProgramRun run_program(const Launch& launch);

// A finished run from its exit status, its standard output and its error
// stream, which holds the fake's "al: " lines among the program's own.
ProgramRun read_run(int status, std::string out, const std::string& err);

// The fake's log of a complete 3-disc run with the default script, as
// recorded: every platform's program must make exactly these calls.
std::vector<std::string> three_disc_run_calls();

// Only the function names of a call log.
std::vector<std::string> call_names(const std::vector<std::string>& calls);

// A call log without the calls that make a context current. Those that make
// none current stay, as do the fake's FAULT lines, which report an AL call
// made while no context was current.
std::vector<std::string> calls_that_matter(const std::vector<std::string>& calls);

}  // namespace hanoi::testing
