// The sound itself, rendered by the real OpenAL Soft to a file through its
// wave writer, and measured from the file alone: Debian's own library through
// the run script, and the one built from its release source, which starts
// each tone at its slot on the device clock.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>

#include "built_openal_soft.hpp"
#include "child_process.hpp"
#include "emulation.hpp"
#include "heard_run.hpp"
#include "program_run.hpp"
#include "temporary_directory.hpp"

namespace hanoi {
namespace {

using namespace std::chrono_literals;

class Heard : public testing::RealOpenAlTest {};

TEST_F(Heard, five_discs_rendered_by_the_run_script_keep_every_tone_and_the_rhythm) {
  const testing::TemporaryDirectory directory{"hanoi-heard-"};
  const auto wav = directory.path() / "five.wav";
  std::vector<std::string> environment{std::string("HANOI_TONES_PROGRAM=") + HANOI_PROGRAM,
                                       "HOME=" + directory.path().string()};
  if (const char* path = std::getenv("PATH")) {
    environment.push_back(std::string("PATH=") + path);
  }
  const auto run = testing::output_of({RUN_SCRIPT, "--wav", wav.string(), "5"}, environment, 60s);
  ASSERT_TRUE(run.has_value()) << "scripts/run --wav failed or did not end";

  const auto recording = testing::read_recording(wav.string());
  ASSERT_TRUE(recording.has_value());
  const auto heard = testing::check_heard_run(*recording, 5);

  // Debian 13's OpenAL Soft starts each tone on its sample. Debian 12's has
  // no scheduled starts: a source starts at the mixer's next period, which
  // the script makes 1.5 ms, so the mean error stays well under 1 ms
  // and a pause 5 ms short throughout stands out. A single onset can still
  // move by up to 4.5 ms (measured) when the mixer thread wakes late and
  // catches up, which shifts two neighbouring intervals; 6 ms allows that
  // alone. How far the end of the run lies from the timeline is printed,
  // not asserted: this mixer falls behind real time on a loaded machine and
  // shifts every later onset in the file by 3 to 5 ms (measured), whatever
  // the program does. The timeline itself is held exactly by the Timeline
  // tests and, on real OpenAL, by the built library's heard tests.
  ASSERT_TRUE(heard.rhythm.has_value());
  EXPECT_LE(heard.rhythm->mean_abs_ms, 1.0);
  for (std::size_t i = 0; i + 1 < heard.tones.size(); ++i) {
    EXPECT_NEAR(heard.tones[i + 1].start_ms - heard.tones[i].start_ms, heard.scheduled_intervals_ms[i], 6.0)
        << "from tone " << i + 1;
  }
  std::cout << "rhythm: mean " << heard.rhythm->mean_abs_ms << " ms, largest " << heard.rhythm->max_abs_ms
            << " ms, last onset drift " << heard.rhythm->last_onset_drift_ms << " ms\n";
}

// The mixer's period in frames; 0 for OpenAL Soft's default.
class HeardFromSource : public testing::RealOpenAlTestWithParam<int> {};

TEST_P(HeardFromSource, five_discs_through_the_wave_writer_start_every_tone_on_its_beat) {
  if (testing::BUILT_OPENAL_SOFT_DIR.empty()) {
    GTEST_SKIP() << testing::WITHOUT_BUILT_OPENAL_SOFT;
  }
  const testing::TemporaryDirectory directory{"hanoi-heard-"};
  const auto wav = directory.path() / "five.wav";
  const auto config = directory.path() / "alsoft.conf";
  std::ofstream{config} << "[general]\ndrivers=wave\n"
                        << (GetParam() > 0 ? "period_size=" + std::to_string(GetParam()) + "\n" : "")
                        << "[wave]\nfile=" << wav.string() << "\n";
  const auto run = testing::run_program({.args = {"5"},
                                         .env = {{"ALSOFT_CONF", config.string()}},
                                         .fake_openal_dir = std::string{testing::BUILT_OPENAL_SOFT_DIR}});
  ASSERT_EQ(run.status, 0) << ::testing::PrintToString(run.errors);
  EXPECT_THAT(run.out, ::testing::StartsWith("Found device: Wave File Writer\n"));
  const auto recording = testing::read_recording(wav.string());
  ASSERT_TRUE(recording.has_value());
  testing::expect_exact_rhythm(*recording, 5);
}

INSTANTIATE_TEST_SUITE_P(Periods, HeardFromSource, ::testing::Values(0, 64), [](const auto& info) {
  return info.param == 0 ? std::string{"default_period"} : "period_" + std::to_string(info.param);
});

}  // namespace
}  // namespace hanoi
