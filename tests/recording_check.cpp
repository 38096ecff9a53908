// Holds a recording of an n-disc run made elsewhere (on an emulated ARM
// machine, by scripts/test-on-arm-machine) to the suite's bounds: every tone
// there, with its pitch and length, and each on its beat.
//   hanoi_recording_check FILE DISCS [GOOGLE TEST FLAGS]

#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <string>

#include "heard_run.hpp"
#include "wav_analysis.hpp"

namespace {

std::string recording_path;
std::uint32_t discs = 0;

TEST(Recording, holds_every_tone_on_its_beat) {
  const auto recording = hanoi::testing::read_recording(recording_path);
  ASSERT_TRUE(recording.has_value()) << "cannot read " << recording_path;
  hanoi::testing::expect_exact_rhythm(*recording, discs);
}

}  // namespace

int main(int argc, char* argv[]) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc != 3) {
    std::cerr << "usage: hanoi_recording_check FILE DISCS\n";
    return 2;
  }
  recording_path = argv[1];
  discs = static_cast<std::uint32_t>(std::stoul(argv[2]));
  return RUN_ALL_TESTS();
}
