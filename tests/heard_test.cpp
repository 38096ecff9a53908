// The sound itself, rendered by the real OpenAL Soft to a file through the
// run script's wave writer, and measured from the file alone.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "child_process.hpp"
#include "solver.hpp"
#include "wav_analysis.hpp"

namespace hanoi {
namespace {

using namespace std::chrono_literals;

struct ExpectedTone {
  double frequency_hz;
  double length_ms;
  double interval_ms;  // to the next tone's start: length and pause
};

// The moves of an n-disc run as the solver makes them.
class ScheduledMoves final : public MoveSink {
 public:
  void write_line(std::string_view /*line*/) override {}
  void play_move_tone(float frequency_hz, std::uint32_t length_ms) override {
    const std::uint32_t pause_ms = length_ms / 3;  // whole milliseconds, as the program waits
    tones.push_back({frequency_hz, static_cast<double>(length_ms), static_cast<double>(length_ms + pause_ms)});
  }
  std::vector<ExpectedTone> tones;
};

std::vector<ExpectedTone> expected_tones(std::uint32_t discs) {
  ScheduledMoves moves;
  move_tower(moves, discs, 1, 3, 1, discs);
  return moves.tones;
}

class TemporaryDirectory {
 public:
  TemporaryDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "hanoi-heard-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("cannot make a temporary directory");
    }
    path_ = pattern;
  }
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
  TemporaryDirectory(TemporaryDirectory&&) = delete;
  TemporaryDirectory& operator=(TemporaryDirectory&&) = delete;
  ~TemporaryDirectory() {
    std::error_code ignored;  // a destructor must not throw
    std::filesystem::remove_all(path_, ignored);
  }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

TEST(Heard, five_discs_rendered_by_the_run_script_keep_every_tone_and_the_rhythm) {
  TemporaryDirectory directory;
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
  const auto heard = testing::find_tones(*recording);
  const auto expected = expected_tones(5);
  ASSERT_EQ(heard.size(), expected.size());
  std::vector<double> intervals;
  for (std::size_t i = 0; i < heard.size(); ++i) {
    // The listener moves, so the Doppler effect shifts the pitch a little.
    EXPECT_NEAR(heard[i].frequency_hz, expected[i].frequency_hz, expected[i].frequency_hz * 0.01) << "tone " << i + 1;
    EXPECT_NEAR(heard[i].length_ms, expected[i].length_ms, 5.0) << "tone " << i + 1;
    intervals.push_back(expected[i].interval_ms);
  }
  intervals.pop_back();  // nothing follows the last tone

  // With the script's small mixer period a source starts within a period
  // of 1.5 ms of its time, so the mean error stays well under 1 ms and a
  // pause 5 ms short throughout stands out. A single onset can still move by
  // up to 4.5 ms (measured) when the mixer thread wakes late and catches up,
  // which shifts two neighbouring intervals; 6 ms allows that alone.
  const auto rhythm = testing::rhythm_error(heard, intervals);
  ASSERT_TRUE(rhythm.has_value());
  EXPECT_LE(rhythm->mean_abs_ms, 1.0);
  for (std::size_t i = 0; i + 1 < heard.size(); ++i) {
    EXPECT_NEAR(heard[i + 1].start_ms - heard[i].start_ms, intervals[i], 6.0) << "from tone " << i + 1;
  }
}

}  // namespace
}  // namespace hanoi
