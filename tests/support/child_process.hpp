#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "stamped_line.hpp"

namespace hanoi::testing {

// A process the test started and waits for. Move-only; its destructor ends a
// child that is still running (SIGTERM, then SIGKILL after a bounded wait),
// always reaps it, and never throws.
class ChildProcess {
 public:
  // A process that the test stops has a process group of its own: the
  // kernel hangs up (SIGHUP) every process of a group that is left orphaned
  // while one of them is stopped, and the group that the test shares with
  // whatever ran it (ctest beside other tests, a script in the background)
  // can be. One of its own is orphaned only once the test has ended.
  enum class ProcessGroup : std::uint8_t { THE_TESTS, OWN };

  ChildProcess() = default;
  // Starts `command` (looked up on PATH) with exactly `environment`, its
  // output appended to `log_path`, SIGINT and SIGTERM at their defaults.
  ChildProcess(const std::vector<std::string>& command, const std::vector<std::string>& environment,
               const std::string& log_path);
  // The same, its output written to `output_fd`, which stays the caller's.
  ChildProcess(const std::vector<std::string>& command, const std::vector<std::string>& environment, int output_fd,
               ProcessGroup group = ProcessGroup::THE_TESTS);
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  [[nodiscard]] bool running() const { return pid_ > 0; }
  void signal(int number) const;
  // The exit status (128 + N for a death by signal N), or none if it is
  // still running after `limit`.
  std::optional<int> wait(std::chrono::milliseconds limit);
  // Stops it: `number`, then SIGKILL if it has not exited within `limit`.
  int stop(int number, std::chrono::milliseconds limit);
  // What it used, once it has been waited for.
  [[nodiscard]] const rusage& usage() const { return usage_; }

 private:
  pid_t pid_ = -1;
  rusage usage_{};
};

// Runs `command` to its end (at most `limit`) and returns its standard output
// and error stream, a newline ending each line, or none when it failed or ran
// too long.
std::optional<std::string> output_of(const std::vector<std::string>& command,
                                     const std::vector<std::string>& environment, std::chrono::milliseconds limit);

// A hold-up placed by the run's progress: `delay` after the run has shown
// `lines` lines that start with `prefix`, `signal` is called with SIGSTOP,
// and `length` later with SIGCONT (also when the run is given up meanwhile).
struct RunHold {
  std::string prefix;
  std::size_t lines = 0;
  std::chrono::milliseconds delay{};
  std::chrono::milliseconds length{};
  std::function<void(const ChildProcess& program, int signal)> signal;
};

struct StampedRun {
  int status = -1;  // as ChildProcess::wait gives it
  std::vector<StampedLine> lines;
  std::chrono::steady_clock::time_point started;  // just before it was spawned
  rusage usage{};
  // Where a hold was placed: just before its SIGSTOP, just after its SIGCONT.
  std::optional<std::chrono::steady_clock::time_point> held_from;
  std::optional<std::chrono::steady_clock::time_point> held_until;
};
// Runs `command` to its end (at most `limit`, or none), its standard output
// and error stream read as they come, each line stamped when its newline
// arrives; with `hold`, held up as it says.
std::optional<StampedRun> stamped_run_of(const std::vector<std::string>& command,
                                         const std::vector<std::string>& environment, std::chrono::milliseconds limit,
                                         const RunHold* hold = nullptr);

}  // namespace hanoi::testing
