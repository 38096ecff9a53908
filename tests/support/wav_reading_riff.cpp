// WAV files read by walking their RIFF chunks, for the builds that have no
// libsndfile: Windows, and the ARM builds, whose tests read the wave
// writer's renders on an ARM machine itself. The formats are those OpenAL
// Soft's wave writer and arecord write: 16-bit PCM and 32-bit float, plain or
// in a WAVE_FORMAT_EXTENSIBLE header.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "wav_analysis.hpp"

namespace hanoi::testing {
namespace {

constexpr std::uint16_t FORMAT_PCM = 1;
constexpr std::uint16_t FORMAT_IEEE_FLOAT = 3;
constexpr std::uint16_t FORMAT_EXTENSIBLE = 0xFFFE;
constexpr std::size_t EXTENSIBLE_SUBFORMAT_AT = 24;  // the sub-format GUID's first field
constexpr std::size_t CHUNK_HEADER = 8;              // an id and a little-endian size
constexpr std::size_t RIFF_HEADER = 12;              // "RIFF", its size, "WAVE"

template <typename T>
T field(const std::vector<char>& bytes, std::size_t offset) {
  T value{};
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

struct Chunks {
  std::vector<char> format;
  std::vector<char> data;
};

// The "fmt " and "data" chunks of a RIFF WAVE file. A data chunk that runs
// past the end (a recording stopped before its header was finished) is
// taken as far as it goes.
std::optional<Chunks> chunks_of(const std::vector<char>& file) {
  if (file.size() < RIFF_HEADER || std::string_view{file.data(), 4} != "RIFF" ||
      std::string_view{file.data() + 8, 4} != "WAVE") {
    return std::nullopt;
  }
  Chunks chunks;
  for (std::size_t at = RIFF_HEADER; at + CHUNK_HEADER <= file.size();) {
    const std::string_view id{file.data() + at, 4};
    const std::size_t begin = at + CHUNK_HEADER;
    const std::size_t end = std::min<std::size_t>(file.size(), begin + field<std::uint32_t>(file, at + 4));
    std::vector<char> body(file.begin() + static_cast<std::ptrdiff_t>(begin),
                           file.begin() + static_cast<std::ptrdiff_t>(end));
    if (id == "fmt ") {
      chunks.format = std::move(body);
    } else if (id == "data") {
      chunks.data = std::move(body);
    }
    at = end + ((end - begin) % 2);  // chunks are padded to an even size
  }
  if (chunks.format.empty()) {
    return std::nullopt;
  }
  return chunks;
}

}  // namespace

std::optional<Recording> read_recording(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  const std::vector<char> file{std::istreambuf_iterator<char>{in}, std::istreambuf_iterator<char>{}};
  const auto chunks = chunks_of(file);
  if (!chunks || chunks->format.size() < 16) {
    return std::nullopt;
  }
  const std::vector<char>& format = chunks->format;
  auto tag = field<std::uint16_t>(format, 0);
  const auto channels = field<std::uint16_t>(format, 2);
  const auto rate = field<std::uint32_t>(format, 4);
  const auto bits = field<std::uint16_t>(format, 14);
  if (tag == FORMAT_EXTENSIBLE && format.size() >= EXTENSIBLE_SUBFORMAT_AT + 2) {
    tag = field<std::uint16_t>(format, EXTENSIBLE_SUBFORMAT_AT);
  }
  const bool pcm16 = tag == FORMAT_PCM && bits == 16;
  const bool float32 = tag == FORMAT_IEEE_FLOAT && bits == 32;
  if (channels == 0 || !(pcm16 || float32)) {
    return std::nullopt;
  }

  const std::vector<char>& data = chunks->data;
  const std::size_t sample_bytes = bits / 8U;
  const std::size_t frames = data.size() / (sample_bytes * channels);
  Recording recording;
  recording.rate_hz = rate;
  recording.samples.resize(frames);
  for (std::size_t frame = 0; frame < frames; ++frame) {
    double sum = 0;
    for (std::size_t channel = 0; channel < channels; ++channel) {
      const std::size_t at = ((frame * channels) + channel) * sample_bytes;
      sum += pcm16 ? field<std::int16_t>(data, at) / 32768.0 : field<float>(data, at);
    }
    recording.samples[frame] = sum / channels;
  }
  return recording;
}

std::optional<Recording> read_raw_recording(const std::string& path, int rate_hz, int channels) {
  std::ifstream in(path, std::ios::binary);
  if (!in || channels <= 0) {
    return std::nullopt;
  }
  const std::vector<char> bytes{std::istreambuf_iterator<char>{in}, std::istreambuf_iterator<char>{}};
  const auto frame_bytes = static_cast<std::size_t>(channels) * sizeof(std::int16_t);
  Recording recording;
  recording.rate_hz = rate_hz;
  recording.samples.resize(bytes.size() / frame_bytes);
  for (std::size_t frame = 0; frame < recording.samples.size(); ++frame) {
    double sum = 0;
    for (std::size_t channel = 0; std::cmp_less(channel, channels); ++channel) {
      sum += field<std::int16_t>(bytes, (frame * frame_bytes) + (channel * sizeof(std::int16_t))) / 32768.0;
    }
    recording.samples[frame] = sum / channels;
  }
  return recording;
}

}  // namespace hanoi::testing
