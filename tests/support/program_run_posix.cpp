/*
 * Starts the program with posix_spawn, polls until it ends and hands its exit status and streams
 * to read_run. Output goes to temporary files, not pipes, so nothing has to be drained while the
 * program runs. The child carries out the file actions in the order they were added, which makes
 * the order of the calls in run_program matter.
 */
#include "program_run.hpp"

#include "emulation.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace hanoi::testing {
namespace {

std::string temporary_file() {
  std::string path = "/tmp/hanoi-test-XXXXXX";
  // mkstemp fills in the X's in place, so afterwards path holds the real name. The file stays, and
  // the child opens it by that name.
  const int fd = ::mkstemp(path.data());
  if (fd < 0) {
    throw std::runtime_error("mkstemp failed");
  }
  ::close(fd);
  return path;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

// Starts from an empty list, so other variables of the test's own environment do not reach the
// program unless launch.env names them.
std::vector<std::string> environment_for(const Launch& launch) {
  std::vector<std::string> env;
  for (const char* kept : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(kept)) {
      env.emplace_back(std::string(kept) + "=" + value);
    }
  }
  if (!launch.fake_openal_dir.empty()) {
    env.emplace_back("LD_LIBRARY_PATH=" + launch.fake_openal_dir);
    env.emplace_back("FAKE_OPENAL=" + launch.fake_openal_script);
    env.emplace_back(launch.close_stderr ? "FAKE_OPENAL_LOG_FD=3" : "FAKE_OPENAL_LOG_FD=2");
  }
  for (const auto& [name, value] : launch.env) {
    env.push_back(name);
    env.back() += "=";
    env.back() += value;
  }
  return env;
}

}  // namespace

ProgramRun run_program(const Launch& launch) {
  if (!launch.working_directory.empty()) {
    throw std::runtime_error("a working directory of its own is for the Windows runs");
  }
  const std::string out_path = temporary_file();
  const std::string err_path = temporary_file();

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  std::array<int, 2> pipe_fds{-1, -1};
  switch (launch.stdout_kind) {
    case Launch::Stdout::FILE:
      posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_TRUNC, 0);
      break;
    case Launch::Stdout::CLOSED: posix_spawn_file_actions_addclose(&actions, 1); break;
    case Launch::Stdout::CLOSED_PIPE:
      if (::pipe(pipe_fds.data()) != 0) {
        throw std::runtime_error("pipe failed");
      }
      ::close(pipe_fds[0]);  // nobody will ever read
      posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
      posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
      break;
    case Launch::Stdout::DEV_FULL: posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0); break;
  }
  // Comes after the standard output actions: the pipe's write end could itself be descriptor 3,
  // and closing it after this open would close the log. O_APPEND puts each write at the file's
  // current end, so calls and diagnostics stay in the order written.
  if (launch.close_stderr) {
    posix_spawn_file_actions_addopen(&actions, 3, err_path.c_str(), O_WRONLY | O_TRUNC | O_APPEND, 0);
    posix_spawn_file_actions_addclose(&actions, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_TRUNC | O_APPEND, 0);
  }
  if (launch.close_stdin) {
    posix_spawn_file_actions_addclose(&actions, 0);
  }

  // argv and envp hold bare pointers, so the command and the environment stay in named variables
  // until the spawn is done.
  ProgramCommand command = program_command(launch.program_name, launch.args);
  const std::vector<char*> argv = null_terminated(command.argv);
  std::vector<std::string> env = environment_for(launch);
  const std::vector<char*> envp = null_terminated(env);

  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, command.file.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (pipe_fds[1] >= 0) {
    ::close(pipe_fds[1]);
  }
  if (spawned != 0) {
    throw std::runtime_error("posix_spawn failed");
  }

  int wait_status = 0;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  // With WNOHANG, waitpid gives 0 while the child still runs. After a minute the child is killed
  // and then reaped by the blocking call; its status then tells of a signal, not an exit, and the
  // run reports -1.
  while (::waitpid(pid, &wait_status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > give_up) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &wait_status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  ProgramRun run =
      read_run(WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1, read_file(out_path), read_file(err_path));
  ::unlink(out_path.c_str());
  ::unlink(err_path.c_str());
  return run;
}

}  // namespace hanoi::testing
