#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace hanoi::testing {

// A process the test started and waits for. Move-only; its destructor ends a
// child that is still running (SIGTERM, then SIGKILL after a bounded wait),
// always reaps it, and never throws.
class ChildProcess {
 public:
  ChildProcess() = default;
  // Starts `command` (looked up on PATH) with exactly `environment`, its
  // output appended to `log_path`, SIGINT and SIGTERM at their defaults.
  ChildProcess(const std::vector<std::string>& command, const std::vector<std::string>& environment,
               const std::string& log_path);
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

 private:
  pid_t pid_ = -1;
};

// Runs `command` to its end (at most `limit`) and returns its standard output,
// or none when it failed or ran too long.
std::optional<std::string> output_of(const std::vector<std::string>& command,
                                     const std::vector<std::string>& environment, std::chrono::milliseconds limit);

}  // namespace hanoi::testing
