#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace hanoi::platform {

// Makes the standard streams safe to use; called before anything else runs.
// The error is the system's own description of what could not be done.
[[nodiscard]] std::expected<void, std::string> prepare_standard_streams();

// Writes all of `bytes` to standard output and returns once they are out. A
// process that has no standard output discards them. The error is the
// system's own description of the failed write.
[[nodiscard]] std::expected<void, std::string> write_stdout(std::string_view bytes);

// Writes `bytes` to the error stream as far as it can, allocating nothing:
// it also serves a failed allocation and the watchdog.
void write_stderr(std::string_view bytes) noexcept;

// Ends the process at once with `status`: no destructor runs and no library
// is told, so nothing is released.
[[noreturn]] void exit_now(int status);

}  // namespace hanoi::platform
