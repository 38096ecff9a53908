/*
 * Reads recordings through libsndfile and folds them to one channel. Both public functions differ
 * only in the SF_INFO they hand to read_with, which opens, reads and averages.
 */
#include <sndfile.h>

#include "wav_analysis.hpp"

namespace hanoi::testing {
namespace {

// Takes `info` by value because sf_open fills it in.
std::optional<Recording> read_with(const std::string& path, SF_INFO info) {
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) {
    return std::nullopt;
  }
  std::vector<double> interleaved(static_cast<std::size_t>(info.frames * info.channels));
  const sf_count_t frames = sf_readf_double(file, interleaved.data(), info.frames);
  sf_close(file);

  Recording recording;
  recording.rate_hz = info.samplerate;
  // Sized by the frames actually read, which can be fewer than the header promised.
  recording.samples.resize(static_cast<std::size_t>(frames));
  for (std::size_t frame = 0; frame < recording.samples.size(); ++frame) {
    double sum = 0;
    for (int channel = 0; channel < info.channels; ++channel) {
      sum += interleaved[(frame * static_cast<std::size_t>(info.channels)) + static_cast<std::size_t>(channel)];
    }
    recording.samples[frame] = sum / info.channels;
  }
  return recording;
}

}  // namespace

std::optional<Recording> read_recording(const std::string& path) {
  // A zeroed format lets libsndfile take it from the file's header.
  return read_with(path, SF_INFO{});
}

std::optional<Recording> read_raw_recording(const std::string& path, int rate_hz, int channels) {
  SF_INFO info{};
  info.samplerate = rate_hz;
  info.channels = channels;
  // Headerless data describes nothing itself, so rate, channels and format must be set before
  // opening.
  info.format = SF_FORMAT_RAW | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE;
  return read_with(path, info);
}

}  // namespace hanoi::testing
