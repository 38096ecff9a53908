/*
 * Starts child processes, signals, waits for and reaps them, and records what a run printed and
 * when. Both launching constructors go through spawn, and pid_ turns to -1 once the child is
 * reaped or moved away, which ends signalling and waiting. stamped_run_of builds on this: it reads
 * the child's output from a pipe, stamps each line on arrival and, given a hold, sends SIGSTOP and
 * later SIGCONT from the same loop. output_of reduces such a run to its text.
 */
#include "child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <thread>
#include <utility>

namespace hanoi::testing {
namespace {

constexpr std::chrono::milliseconds POLL_INTERVAL{10};
constexpr std::chrono::seconds STOP_LIMIT{5};

// The pointers lead into the given strings, which must outlive the result and stay unchanged. The
// closing null marks the end of the array for posix_spawnp.
std::vector<char*> c_strings(const std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (const std::string& text : strings) {
    pointers.push_back(const_cast<char*>(text.c_str()));
  }
  pointers.push_back(nullptr);
  return pointers;
}

// Command must name at least the program. The child reads end-of-file from its input, and its
// output and error stream share one descriptor, so their writes land in a single sequence.
pid_t spawn(const std::vector<std::string>& command, const std::vector<std::string>& environment, int out_fd,
            ChildProcess::ProcessGroup group) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 2);
  // A shell's background job ignores SIGINT, and the child would inherit that.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // posix_spawn ignores an attribute whose flag is not set, so each one set here needs its bit in
  // flags.
  short flags = POSIX_SPAWN_SETSIGDEF;
  if (group == ChildProcess::ProcessGroup::OWN) {
    // Group 0 makes the child lead a new group whose id is its own pid.
    posix_spawnattr_setpgroup(&attributes, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attributes, flags);
  auto argv = c_strings(command);
  auto envp = c_strings(environment);
  pid_t pid = -1;
  const int result = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns its error number instead of setting errno.
  if (result != 0) {
    throw std::runtime_error("cannot start " + command.front() + " (is it installed? scripts/test installs it)");
  }
  return pid;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& command, const std::vector<std::string>& environment,
                           const std::string& log_path) {
  // Appending keeps what an earlier process wrote to the same log. Close-on-exec covers this
  // descriptor alone: the duplicates made as 1 and 2 stay open in the child.
  const int log = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (log < 0) {
    throw std::runtime_error("cannot open " + log_path);
  }
  try {
    pid_ = spawn(command, environment, log, ProcessGroup::THE_TESTS);
  } catch (...) {
    ::close(log);
    throw;
  }
  ::close(log);
}

// The caller keeps output_fd and closes it itself, whether or not the start succeeds.
ChildProcess::ChildProcess(const std::vector<std::string>& command, const std::vector<std::string>& environment,
                           int output_fd, ProcessGroup group)
    : pid_(spawn(command, environment, output_fd, group)) {}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : pid_(std::exchange(other.pid_, -1)), usage_(other.usage_) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // The child held so far moves into old, whose destructor stops it at the end of this block.
    ChildProcess old{std::move(*this)};
    pid_ = std::exchange(other.pid_, -1);
    usage_ = other.usage_;
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  if (running()) {
    stop(SIGTERM, STOP_LIMIT);
  }
}

void ChildProcess::signal(int number) const {
  if (running()) {  // never kill(-1) or kill(0): those reach other processes
    ::kill(pid_, number);
  }
}

// Empty means either that the limit passed or that there is no child to wait for. A status is
// handed out once, so a caller that needs it again must keep it.
std::optional<int> ChildProcess::wait(std::chrono::milliseconds limit) {
  if (!running()) {
    return std::nullopt;
  }
  const auto give_up = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t done = ::wait4(pid_, &status, WNOHANG, &usage_);
    if (done == pid_ || (done < 0 && errno != EINTR)) {
      pid_ = -1;
      // A death by signal is reported as a shell does: SIGKILL, 9, gives 137.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // Checked after wait4, so even a limit of zero notices a child that has already ended.
    if (std::chrono::steady_clock::now() >= give_up) {
      return std::nullopt;
    }
    std::this_thread::sleep_for(POLL_INTERVAL);
  }
}

// Gives the child's status, or -1 when there was no child to stop.
int ChildProcess::stop(int number, std::chrono::milliseconds limit) {
  signal(number);
  if (const auto status = wait(limit)) {
    return *status;
  }
  signal(SIGKILL);
  const auto status = wait(std::chrono::hours(1));  // SIGKILL cannot be refused
  return status.value_or(-1);
}

namespace {

// Sends the SIGCONT that a hold still owes, however the run ends.
class HoldEnd {
 public:
  HoldEnd(const RunHold* hold, const ChildProcess& child, StampedRun& run) : hold_(hold), child_(child), run_(run) {}
  HoldEnd(const HoldEnd&) = delete;
  HoldEnd& operator=(const HoldEnd&) = delete;
  HoldEnd(HoldEnd&&) = delete;
  HoldEnd& operator=(HoldEnd&&) = delete;
  ~HoldEnd() { resume(); }

  void resume() {
    // held_from is set only when there is a hold, so hold_ is not null past this test. Setting
    // held_until makes a second call do nothing.
    if (run_.held_from.has_value() && !run_.held_until.has_value() && hold_->signal) {
      hold_->signal(child_, SIGCONT);
      run_.held_until = std::chrono::steady_clock::now();
    }
  }

 private:
  const RunHold* hold_;
  const ChildProcess& child_;
  StampedRun& run_;
};

}  // namespace

std::optional<StampedRun> stamped_run_of(const std::vector<std::string>& command,
                                         const std::vector<std::string>& environment, std::chrono::milliseconds limit,
                                         const RunHold* hold) {
  std::array<int, 2> fds{-1, -1};
  if (::pipe2(fds.data(), O_CLOEXEC) != 0) {
    return std::nullopt;
  }
  ChildProcess child;
  StampedRun run;
  try {
    run.started = std::chrono::steady_clock::now();
    child = ChildProcess(command, environment, fds[1],
                         hold != nullptr ? ChildProcess::ProcessGroup::OWN : ChildProcess::ProcessGroup::THE_TESTS);
  } catch (const std::runtime_error&) {
    ::close(fds[0]);
    ::close(fds[1]);
    return std::nullopt;
  }
  ::close(fds[1]);
  // Declared after child and run, so it is destroyed before them: a stopped process acts on
  // SIGTERM only once continued, and the SIGCONT must precede the child's own stop.
  HoldEnd hold_end{hold, child, run};
  std::size_t prefixed_lines = 0;
  std::optional<std::chrono::steady_clock::time_point> hold_due;
  const auto give_up = std::chrono::steady_clock::now() + limit;
  std::string partial;
  for (bool open = true; open;) {
    auto now = std::chrono::steady_clock::now();
    if (hold_due.has_value() && !run.held_from.has_value() && now >= *hold_due) {
      // Taken before SIGSTOP, while held_until is taken after SIGCONT, so the two times enclose
      // the whole hold.
      run.held_from = now;
      hold->signal(child, SIGSTOP);
    }
    if (run.held_from.has_value() && now >= *run.held_from + hold->length) {
      hold_end.resume();
    }
    // Sleep until the next thing due: the start of the hold, its end, or the overall limit.
    std::chrono::steady_clock::time_point wake = give_up;
    if (hold_due.has_value() && !run.held_from.has_value()) {
      wake = std::min(wake, *hold_due);
    } else if (run.held_from.has_value() && !run.held_until.has_value()) {
      wake = std::min(wake, *run.held_from + hold->length);
    }
    now = std::chrono::steady_clock::now();
    if (now >= give_up) {
      ::close(fds[0]);
      return std::nullopt;  // the child is stopped as it goes
    }
    // Rounded up, since 0.4 ms cut to 0 would make poll return at once and the loop spin until the
    // moment came.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(std::max(wake - now, std::chrono::steady_clock::duration::zero()));
    pollfd ready{.fd = fds[0], .events = POLLIN, .revents = 0};
    if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
      continue;
    }
    const auto came = std::chrono::steady_clock::now();
    std::array<char, 4096> chunk{};
    const ssize_t got = ::read(fds[0], chunk.data(), chunk.size());
    // End-of-file comes when the last copy of the write end closes, which is why the parent closed
    // its own after the start.
    open = got > 0;
    for (ssize_t i = 0; i < got; ++i) {
      if (chunk[static_cast<std::size_t>(i)] != '\n') {
        partial += chunk[static_cast<std::size_t>(i)];
        continue;
      }
      run.lines.push_back({std::exchange(partial, {}), came});
      if (hold != nullptr && run.lines.back().text.starts_with(hold->prefix) && ++prefixed_lines == hold->lines) {
        hold_due = came + hold->delay;
      }
    }
  }
  ::close(fds[0]);
  // The output may end while a server is still held, so the hold is cut short here before waiting
  // for the child.
  hold_end.resume();
  if (!partial.empty()) {  // a last line without its newline
    run.lines.push_back({std::move(partial), std::chrono::steady_clock::now()});
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
  const auto status = child.wait(std::max(left, std::chrono::milliseconds::zero()));
  if (!status.has_value()) {
    return std::nullopt;
  }
  run.status = *status;
  run.usage = child.usage();
  return run;
}

// Error-stream lines are included, and a last line without a newline gains one. A nonzero status
// gives nothing, just as a failed start or a timeout does.
std::optional<std::string> output_of(const std::vector<std::string>& command,
                                     const std::vector<std::string>& environment, std::chrono::milliseconds limit) {
  const auto run = stamped_run_of(command, environment, limit);
  if (!run.has_value() || run->status != 0) {
    return std::nullopt;
  }
  std::string out;
  for (const StampedLine& line : run->lines) {
    out += line.text;
    out += '\n';
  }
  return out;
}

}  // namespace hanoi::testing
