// hanoi-tones.exe run as a Windows user runs it, against the fake OpenAL32.dll
// beside it: the same behaviour as the Linux program.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>

#include "heard_run.hpp"
#include "program_run.hpp"
#include "temporary_directory.hpp"

namespace hanoi {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::Launch;
using testing::ProgramRun;
using testing::run_program;

// All 2^3 - 1 = 7 moves of a three-disc run, shared by the tables for the fake and for the real
// library. It is wrapped in std::string where it is joined to other text, as a string and a
// string_view have no operator+.
constexpr std::string_view THREE_DISC_LINES =
    "Moving disc size 1/1 from 1 to 3\nMoving disc size 2/2 from 1 to 2\nMoving disc size 1/1 from 3 to 2\n"
    "Moving disc size 3/3 from 1 to 3\nMoving disc size 1/1 from 2 to 1\nMoving disc size 2/2 from 2 to 3\n"
    "Moving disc size 1/1 from 1 to 3\n";

// One row of a table: how to launch the program and what must come of it. `also` defaults to a
// function that does nothing, so check_run can call it without a test and rows with nothing more
// to check leave it out.
struct WindowsRun {
  std::string name;
  Launch launch;
  int status;
  std::string out;
  // The error stream's own lines (the fake's are apart), each by what it must hold.
  std::vector<std::string> errors;
  // More of what the run must show.
  std::function<void(const ProgramRun&)> also = [](const ProgramRun&) {};
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// WindowsRun. Without it, a failing case would be shown as a dump of the struct's bytes.
void PrintTo(const WindowsRun& row, std::ostream* out) {
  *out << row.name;
}

// The common body of both table suites. Status and output are compared exactly, error lines by
// number and position but each only for the text it must hold, and the row's own check runs last.
void check_run(const WindowsRun& row) {
  const auto run = run_program(row.launch);
  EXPECT_EQ(run.status, row.status);
  EXPECT_EQ(run.out, row.out);
  // The loop indexes both lists by the same i, so unequal sizes must end the check here; the row's
  // `also` is then not run either.
  ASSERT_EQ(run.errors.size(), row.errors.size()) << ::testing::PrintToString(run.transcript);
  for (std::size_t i = 0; i < row.errors.size(); ++i) {
    EXPECT_THAT(run.errors[i], HasSubstr(row.errors[i]));
  }
  row.also(run);
}

// Named apart from the real-library suite below so that each gets its own table, though both take
// the same kind of row.
class WindowsProgram : public ::testing::TestWithParam<WindowsRun> {};

TEST_P(WindowsProgram, behaves_as_on_linux) {
  check_run(GetParam());
}

// A fake that was loaded logs at least its own unloading, so an empty log means that loading was
// never achieved.
void loads_nothing(const ProgramRun& run) {
  EXPECT_THAT(run.al_calls, ElementsAre());
}
// The order matters: the device must be closed while the library is still loaded. The size check
// comes first because end() - 2 on a shorter list would point before its beginning.
void releases_the_output(const ProgramRun& run) {
  ASSERT_GE(run.al_calls.size(), 2U);
  EXPECT_THAT(std::vector(run.al_calls.end() - 2, run.al_calls.end()),
              ElementsAre("alcCloseDevice(device1)", "unloaded"));
}
// Weaker than releases_the_output: for a run that ends before a device is opened, there is nothing
// to close and only the unload is expected.
void unloads_the_library(const ProgramRun& run) {
  ASSERT_FALSE(run.al_calls.empty());
  EXPECT_EQ(run.al_calls.back(), "unloaded");
}
// For runs that end on a failed tone, a lost device or a hung call, where the device is expected
// to be left unclosed. It looks only for the close and says nothing about the unload.
void releases_nothing(const ProgramRun& run) {
  EXPECT_THAT(run.al_calls, ::testing::Not(::testing::Contains(::testing::StartsWith("alcCloseDevice"))));
}

const std::string FOUND = "Found device: Fake Device\n";
// Stops before the system's own error text, which the rows therefore leave unchecked.
const std::string NO_OPENAL = "IO_ERROR (OpenAL32.dll: ";

// In the raw string, \xC2\xAE and \0 reach the fake as typed, backslashes included, while the
// expected output holds the real UTF-8 bytes. Each \0 ends a device name and an empty name ends
// the list, so two devices are found. A move's line is printed before its tone starts: when the
// second alSourcePlay fails with 0xA004, AL_INVALID_OPERATION, both lines are already out. The
// lost device is noticed before the second line, so only one appears there.
INSTANTIATE_TEST_SUITE_P(
    Table, WindowsProgram,
    ::testing::Values(
        WindowsRun{
            "bad_argument", {.args = {"3x"}}, 101, "", {"invalid digit", "usage: hanoi-tones [DISCS]"}, loads_nothing},
        WindowsRun{"unpaired_surrogate_in_an_ignored_argument",
                   {.args = {"3", "\xED\xA0\x80"}},  // U+D800 alone
                   101,
                   "",
                   {"argument 2 is not valid UTF-16", "usage: hanoi-tones [DISCS]"},
                   loads_nothing},
        WindowsRun{
            "device_lines_in_utf8_ending_in_a_bare_newline",
            {.args = {"1"}, .fake_openal_script = R"(all_devices=Lautsprecher (Realtek\xC2\xAE Audio)\0Zwei\0\0)"},
            0,
            "Found device: Lautsprecher (Realtek\xC2\xAE Audio)\nFound device: Zwei\n"
            "Moving disc size 1/1 from 1 to 3\n",
            {}},
        WindowsRun{"three_discs",
                   {.args = {"+3", "ignored"}},
                   0,
                   FOUND + std::string{THREE_DISC_LINES},
                   {},
                   [](const ProgramRun& run) { EXPECT_EQ(run.al_calls, testing::three_disc_run_calls()); }},
        WindowsRun{"a_tone_that_fails_to_start",
                   {.args = {"3"}, .fake_openal_script = "raise=alSourcePlay#2:0xA004"},
                   2,
                   FOUND + "Moving disc size 1/1 from 1 to 3\nMoving disc size 2/2 from 1 to 2\n"
                           "Failed to play sound: AUDIO ERROR: AL Invalid Operation\n",
                   {},
                   releases_nothing},
        WindowsRun{"a_lost_device",
                   {.args = {"2"}, .fake_openal_script = "device_extensions=ALC_EXT_disconnect;disconnect_after=1"},
                   2,
                   FOUND + "Moving disc size 1/1 from 1 to 2\nFailed to play sound: AUDIO ERROR: ALC Invalid Device\n",
                   {},
                   releases_nothing},
        WindowsRun{"a_set_up_step_that_hangs",
                   {.args = {"1"}, .fake_openal_script = "hang=alcCreateContext"},
                   101,
                   FOUND,
                   {"hanoi-tones: creating the audio context: the sound system did not answer within 10 s"},
                   releases_nothing},
        WindowsRun{"a_closed_pipe",
                   {.args = {"1"}, .stdout_kind = Launch::Stdout::CLOSED_PIPE},
                   101,
                   "",
                   {"hanoi-tones: writing to standard output: "},
                   unloads_the_library},  // the first line written is the device's, before it is opened
        WindowsRun{"no_standard_output",
                   {.args = {"2"}, .stdout_kind = Launch::Stdout::CLOSED},
                   0,
                   "",
                   {},
                   releases_the_output},
        WindowsRun{"no_openal_at_all",
                   {.args = {"1"}, .fake_openal_dir = NO_OPENAL_DIR},
                   101,
                   "",
                   {NO_OPENAL},
                   [](const ProgramRun& run) {
                     loads_nothing(run);
                     // check_run has already required exactly one error line, so this shows that
                     // the second name's failure is reported in the same line as the first's.
                     EXPECT_THAT(run.errors.at(0), HasSubstr("; soft_oal.dll: ")) << "both names are tried";
                   }},
        WindowsRun{"an_openal32_dll_planted_in_the_current_directory",
                   {.args = {"1"}, .fake_openal_dir = NO_OPENAL_DIR, .working_directory = PLANTED_DIR},
                   101,
                   "",
                   {NO_OPENAL},
                   loads_nothing},
        WindowsRun{"an_openal_without_an_entry_point",
                   {.args = {"1"}, .fake_openal_dir = FAKE_OPENAL_WITHOUT_PLAY_DIR},
                   101,
                   "",
                   {"IO_ERROR (no entry point alSourcePlay: "},
                   [](const ProgramRun& run) { EXPECT_THAT(run.al_calls, ElementsAre("unloaded")); }}),
    [](const auto& info) { return info.param.name; });

// ---- Against OpenAL Soft, built from source into the OpenAL32.dll the zip ships. ----

constexpr const char* WITHOUT_OPENAL_SOFT =
    "OpenAL Soft was not built: configure with HANOI_OPENAL_SOFT_ARCHIVE naming its release source";

class RealOpenAlOnWindows : public ::testing::TestWithParam<WindowsRun> {};

TEST_P(RealOpenAlOnWindows, behaves_as_on_linux) {
  // Without the library the cases are reported as skipped, with the reason, and not as passed.
  if (!OPENAL_SOFT_BUILT) {
    GTEST_SKIP() << WITHOUT_OPENAL_SOFT;
  }
  check_run(GetParam());
}

// Selects OpenAL Soft's null backend, which needs no sound hardware.
const std::map<std::string, std::string> NULL_DRIVER{{"ALSOFT_DRIVERS", "null"}};

// These rows leave `also` at its default: the real library writes no log of calls, so only the
// status, the output and the error lines are compared.
INSTANTIATE_TEST_SUITE_P(
    Table, RealOpenAlOnWindows,
    ::testing::Values(
        WindowsRun{"three_discs",
                   {.args = {"3"}, .env = NULL_DRIVER, .fake_openal_dir = ""},
                   0,
                   "Found device: OpenAL Soft on No Output\n" + std::string{THREE_DISC_LINES},
                   {}},
        WindowsRun{"no_standard_output",
                   {.args = {"2"}, .env = NULL_DRIVER, .fake_openal_dir = "", .stdout_kind = Launch::Stdout::CLOSED},
                   0,
                   "",
                   {}},
        WindowsRun{
            "a_closed_pipe",
            {.args = {"1"}, .env = NULL_DRIVER, .fake_openal_dir = "", .stdout_kind = Launch::Stdout::CLOSED_PIPE},
            101,
            "",
            {"hanoi-tones: writing to standard output: "}}),
    [](const auto& info) { return info.param.name; });

// A Windows path for OpenAL Soft's configuration, which it reads as text.
std::string windows_path(const std::filesystem::path& path) {
  // In C++20 u8string() returns a std::u8string, which does not convert to std::string, so the
  // bytes are copied across one by one. path::string() would go through the system's code page,
  // which can lack some of the characters.
  const auto text = path.u8string();
  return {text.begin(), text.end()};
}

// The mixer's period in frames; 0 for OpenAL Soft's default, as the zip runs.
class HeardOnWindows : public ::testing::TestWithParam<int> {};

// Sets OpenAL Soft to write its mix to a WAV file through a configuration made for this run, plays
// the whole tower, then measures the recording.
TEST_P(HeardOnWindows, five_discs_through_openal_softs_wave_writer_start_every_tone_on_its_beat) {
  if (!OPENAL_SOFT_BUILT) {
    GTEST_SKIP() << WITHOUT_OPENAL_SOFT;
  }
  const testing::TemporaryDirectory directory{"hanoi-heard-"};
  const auto wav = directory.path() / "five.wav";
  const auto config = directory.path() / "alsoft.ini";
  // The stream is a temporary, destroyed at the end of this statement, so the file is flushed and
  // closed before the program reads it. A parameter of 64 adds "period_size=64"; 0 adds no line
  // and leaves the library's default in force.
  std::ofstream{config} << "[general]\ndrivers=wave\n"
                        << (GetParam() > 0 ? "period_size=" + std::to_string(GetParam()) + "\n" : "")
                        << "\n[wave]\nfile=" << windows_path(wav) << "\n";
  const auto run = run_program({.args = {"5"}, .env = {{"ALSOFT_CONF", windows_path(config)}}, .fake_openal_dir = ""});
  // Stops here on a failed run, since its recording would be missing or incomplete and the rhythm
  // check would only hide the real cause.
  ASSERT_EQ(run.status, 0) << ::testing::PrintToString(run.transcript);
  // One device line and 2^5 - 1 = 31 moves.
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1 + 31);

  const auto recording = testing::read_recording(windows_path(wav));
  ASSERT_TRUE(recording.has_value());
  // Each tone is started at its slot on the device clock, so wine's late
  // timer wake-ups move no onset.
  testing::expect_exact_rhythm(*recording, 5);
}

// Test names may hold only letters, digits and underscores, so the cases become default_period and
// period_64.
INSTANTIATE_TEST_SUITE_P(Periods, HeardOnWindows, ::testing::Values(0, 64), [](const auto& info) {
  return info.param == 0 ? std::string{"default_period"} : "period_" + std::to_string(info.param);
});

}  // namespace
}  // namespace hanoi
