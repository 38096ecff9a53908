// The sound itself, rendered by the real OpenAL Soft to a file through the
// run script's wave writer, and measured from the file alone.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

#include "child_process.hpp"
#include "heard_run.hpp"
#include "temporary_directory.hpp"

namespace hanoi {
namespace {

using namespace std::chrono_literals;

TEST(Heard, five_discs_rendered_by_the_run_script_keep_every_tone_and_the_rhythm) {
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
  EXPECT_EQ(recording->rate_hz, 44100);
  const auto heard = testing::check_heard_run(*recording, 5);

  // With the script's small mixer period a source starts within a period
  // of 1.5 ms of its time, so the mean error stays well under 1 ms and a
  // pause 5 ms short throughout stands out. A single onset can still move by
  // up to 4.5 ms (measured) when the mixer thread wakes late and catches up,
  // which shifts two neighbouring intervals; 6 ms allows that alone.
  ASSERT_TRUE(heard.rhythm.has_value());
  EXPECT_LE(heard.rhythm->mean_abs_ms, 1.0);
  for (std::size_t i = 0; i + 1 < heard.tones.size(); ++i) {
    EXPECT_NEAR(heard.tones[i + 1].start_ms - heard.tones[i].start_ms, heard.scheduled_intervals_ms[i], 6.0)
        << "from tone " << i + 1;
  }
  std::cout << "rhythm: mean " << heard.rhythm->mean_abs_ms << " ms, largest " << heard.rhythm->max_abs_ms
            << " ms, last onset drift " << heard.rhythm->last_onset_drift_ms << " ms\n";
}

}  // namespace
}  // namespace hanoi
