// The sound itself, rendered by the real OpenAL Soft to a file through its
// wave writer, and measured from the file alone: Debian's own library, which
// starts each tone after a lead-in, through the run script and directly,
// and the one built from its release source, which starts each tone at its
// slot on the device clock.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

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
  testing::expect_exact_rhythm(*recording, 5);
}

// Which OpenAL Soft, and the mixer's period in frames (0 for its default).
struct Rendering {
  std::string name;
  bool built;  // the one made from its source, else the system's
  int period;
};

void PrintTo(const Rendering& rendering, std::ostream* out) {
  *out << rendering.name;
}

class HeardFromLibrary : public testing::RealOpenAlTestWithParam<Rendering> {};

TEST_P(HeardFromLibrary, five_discs_through_the_wave_writer_start_every_tone_on_its_beat) {
  const Rendering& rendering = GetParam();
  if (rendering.built && testing::BUILT_OPENAL_SOFT_DIR.empty()) {
    GTEST_SKIP() << testing::WITHOUT_BUILT_OPENAL_SOFT;
  }
  const testing::TemporaryDirectory directory{"hanoi-heard-"};
  const auto wav = directory.path() / "five.wav";
  const auto config = directory.path() / "alsoft.conf";
  std::ofstream{config} << "[general]\ndrivers=wave\n"
                        << (rendering.period > 0 ? "period_size=" + std::to_string(rendering.period) + "\n" : "")
                        << "[wave]\nfile=" << wav.string() << "\n";
  const auto run = testing::run_program(
      {.args = {"5"},
       .env = {{"ALSOFT_CONF", config.string()}},
       .fake_openal_dir = rendering.built ? std::string{testing::BUILT_OPENAL_SOFT_DIR} : std::string{}});
  ASSERT_EQ(run.status, 0) << ::testing::PrintToString(run.errors);
  EXPECT_THAT(run.out, ::testing::StartsWith("Found device: Wave File Writer\n"));
  const auto recording = testing::read_recording(wav.string());
  ASSERT_TRUE(recording.has_value());
  testing::expect_exact_rhythm(*recording, 5);
}

// Periods each writer keeps up with on a loaded machine.
// 1.24.3's writer rests half an update between its checks, in whole
// milliseconds: at 64 frames (1.3 ms at its 48 kHz) that is none, so it
// spins, and a busy loop on its core takes turns with it for whole time
// slices. It then falls 9-19 ms behind, more than it holds, as a device that
// underruns, and the tone is rightly placed again. At 96 frames (2 ms) it
// rests a millisecond and keeps up.
INSTANTIATE_TEST_SUITE_P(Renderings, HeardFromLibrary,
                         ::testing::Values(Rendering{"system_default_period", false, 0},
                                           Rendering{"system_period_64", false, 64},
                                           Rendering{"built_default_period", true, 0},
                                           Rendering{"built_period_96", true, 96}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace hanoi
