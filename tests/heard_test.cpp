// The sound itself, rendered by the real OpenAL Soft and measured from a file.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <system_error>

#include "program_run.hpp"
#include "wav_analysis.hpp"

namespace hanoi {
namespace {

using testing::HeardTone;

struct ExpectedTone {
  double frequency_hz;
  double length_ms;
};

// The three-disc run, move by move.
const std::vector<ExpectedTone> WORKED_EXAMPLE{{329.63, 75}, {311.13, 106}, {261.63, 75}, {329.63, 129},
                                               {293.66, 75}, {493.88, 106}, {329.63, 75}};

void expect_worked_example(const std::vector<HeardTone>& heard) {
  ASSERT_EQ(heard.size(), WORKED_EXAMPLE.size()) << ::testing::PrintToString(heard.size());
  for (std::size_t i = 0; i < heard.size(); ++i) {
    const ExpectedTone& expected = WORKED_EXAMPLE[i];
    // The listener moves, so the Doppler effect shifts the pitch a little.
    EXPECT_NEAR(heard[i].frequency_hz, expected.frequency_hz, expected.frequency_hz * 0.01) << "tone " << i + 1;
    EXPECT_NEAR(heard[i].length_ms, expected.length_ms, 5.0) << "tone " << i + 1;
  }
  // Each tone is a stretch of its own, so silences part them. Their lengths
  // are not checked: the mixer starts a source only at its next update, which
  // moves each start by up to one update period.
}

class TemporaryDirectory {
 public:
  TemporaryDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "hanoi-heard-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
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

TEST(Heard, three_discs_through_the_wave_writer_are_the_worked_example) {
  TemporaryDirectory directory;
  const auto wav = directory.path() / "out.wav";
  const auto config = directory.path() / "alsoft.conf";
  std::ofstream(config) << "[general]\ndrivers=wave\n[wave]\nfile=" << wav.string() << "\n";

  const auto run =
      hanoi::testing::run_program({.args = {"3"}, .env = {{"ALSOFT_CONF", config.string()}}, .fake_openal_dir = ""});
  ASSERT_EQ(run.status, 0) << ::testing::PrintToString(run.errors);

  const auto recording = hanoi::testing::read_recording(wav.string());
  ASSERT_TRUE(recording.has_value());
  EXPECT_EQ(recording->rate_hz, 44100);
  expect_worked_example(hanoi::testing::find_tones(*recording));
}

}  // namespace
}  // namespace hanoi
