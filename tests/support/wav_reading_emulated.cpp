// Under emulation nothing plays through a real OpenAL Soft (emulation.hpp),
// so no recording is made, and libsndfile is not cross-built: none is read.

#include "wav_analysis.hpp"

namespace hanoi::testing {

std::optional<Recording> read_recording(const std::string& /*path*/) {
  return std::nullopt;
}

std::optional<Recording> read_raw_recording(const std::string& /*path*/, int /*rate_hz*/, int /*channels*/) {
  return std::nullopt;
}

}  // namespace hanoi::testing
