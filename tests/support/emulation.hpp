#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace hanoi::testing {

// A cross build's tests run here under qemu's user-mode emulation, which
// starts no program of the target's by itself: the built program is started
// through it too. Empty where the tests run natively.
inline constexpr const char* EMULATOR = HANOI_EMULATOR;

// Why the tests that need a real OpenAL Soft are skipped there.
inline constexpr std::string_view UNDER_EMULATION = HANOI_UNDER_EMULATION;

// A cross build's tests also run on a machine of the target's own (a whole
// emulated ARM machine, scripts/test-on-arm-machine), which sets
// HANOI_TESTS_ON_TARGET: the program is then started directly, and the
// tests that need a real OpenAL Soft run.
[[nodiscard]] inline bool under_emulation() {
  return *EMULATOR != '\0' && std::getenv("HANOI_TESTS_ON_TARGET") == nullptr;
}

// What starts the built program with `args`, and `program_name` as its
// argument 0: the emulator, where there is one, else the program itself.
struct ProgramCommand {
  std::string file;
  std::vector<std::string> argv;
};

[[nodiscard]] inline ProgramCommand program_command(const std::string& program_name,
                                                    const std::vector<std::string>& args) {
  ProgramCommand command{HANOI_PROGRAM, {}};
  std::istringstream emulator{under_emulation() ? EMULATOR : ""};
  for (std::string word; emulator >> word;) {
    command.argv.push_back(word);
  }
  if (command.argv.empty()) {
    command.argv.push_back(program_name);
  } else {
    command.file = command.argv.front();
    command.argv.insert(command.argv.end(), {"-0", program_name, HANOI_PROGRAM});
  }
  command.argv.insert(command.argv.end(), args.begin(), args.end());
  return command;
}

// An argv or envp for exec: pointers into `strings`, which must outlive it,
// ending in a null one.
[[nodiscard]] inline std::vector<char*> null_terminated(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (std::string& text : strings) {
    pointers.push_back(text.data());
  }
  pointers.push_back(nullptr);
  return pointers;
}

// The tests that play through a real OpenAL Soft, or a real sound server:
// reported as skipped under emulation.
class RealOpenAlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (under_emulation()) {
      GTEST_SKIP() << UNDER_EMULATION;
    }
  }
};

template <typename Param>
class RealOpenAlTestWithParam : public RealOpenAlTest, public ::testing::WithParamInterface<Param> {};

}  // namespace hanoi::testing
