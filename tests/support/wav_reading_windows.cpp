// WAV files read through Windows' own multimedia file I/O (mmio), which finds
// the RIFF chunks; libsndfile is not there to cross-build.

#include <windows.h>

#include <mmsystem.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#include "platform/windows_support.hpp"
#include "wav_analysis.hpp"

namespace hanoi::testing {
namespace {

constexpr std::uint16_t FORMAT_PCM = 1;
constexpr std::uint16_t FORMAT_IEEE_FLOAT = 3;
constexpr std::uint16_t FORMAT_EXTENSIBLE = 0xFFFE;
constexpr std::size_t EXTENSIBLE_SUBFORMAT_AT = 24;  // the sub-format GUID's first field

// Copies the bytes out with memcpy because `offset` need not be aligned for T. The caller must
// already know that `offset + sizeof(T)` lies within `bytes`.
template <typename T>
T field(const std::vector<char>& bytes, std::size_t offset) {
  T value{};
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

// Owns the mmio handle; copying and moving are deleted so that it is closed exactly once. Call
// `find_wave` first, since `chunk` searches within the RIFF chunk it fills in.
class MmioFile {
 public:
  explicit MmioFile(const std::string& path)
      : file_(::mmioOpenW(platform::utf8_to_utf16(path).data(), nullptr, MMIO_READ | MMIO_ALLOCBUF)) {}
  MmioFile(const MmioFile&) = delete;
  MmioFile& operator=(const MmioFile&) = delete;
  MmioFile(MmioFile&&) = delete;
  MmioFile& operator=(MmioFile&&) = delete;
  ~MmioFile() {
    if (file_ != nullptr) {
      ::mmioClose(file_, 0);
    }
  }

  // The whole chunk `id` inside `parent`, or none.
  std::optional<std::vector<char>> chunk(FOURCC id, MMCKINFO& parent) {
    MMCKINFO info{};
    info.ckid = id;
    // The search runs forward from the current position, and each chunk read leaves the file past
    // its end, so chunks must be asked for in file order: `fmt ` before `data`.
    if (::mmioDescend(file_, &info, &parent, MMIO_FINDCHUNK) != MMSYSERR_NOERROR) {
      return std::nullopt;
    }
    std::vector<char> bytes(info.cksize);
    const LONG read = ::mmioRead(file_, bytes.data(), static_cast<LONG>(bytes.size()));
    ::mmioAscend(file_, &info, 0);
    // A truncated file gives a short count and a failed read gives -1; `cmp_not_equal` compares by
    // value, without converting -1 to unsigned.
    if (std::cmp_not_equal(read, bytes.size())) {
      return std::nullopt;
    }
    return bytes;
  }

  [[nodiscard]] bool find_wave(MMCKINFO& riff) {
    riff.fccType = mmioFOURCC('W', 'A', 'V', 'E');
    // A failed open shows up here, as a null handle.
    return file_ != nullptr && ::mmioDescend(file_, &riff, nullptr, MMIO_FINDRIFF) == MMSYSERR_NOERROR;
  }

 private:
  HMMIO file_;
};

}  // namespace

std::optional<Recording> read_recording(const std::string& path) {
  MmioFile file{path};
  MMCKINFO riff{};
  if (!file.find_wave(riff)) {
    return std::nullopt;
  }
  const auto format = file.chunk(mmioFOURCC('f', 'm', 't', ' '), riff);
  // The last field read below, `bits`, ends at byte 14 + 2 = 16.
  if (!format || format->size() < 16) {
    return std::nullopt;
  }
  auto tag = field<std::uint16_t>(*format, 0);
  const auto channels = field<std::uint16_t>(*format, 2);
  const auto rate = field<std::uint32_t>(*format, 4);
  const auto bits = field<std::uint16_t>(*format, 14);
  // A shorter extensible header keeps its tag and is rejected below.
  if (tag == FORMAT_EXTENSIBLE && format->size() >= EXTENSIBLE_SUBFORMAT_AT + 2) {
    tag = field<std::uint16_t>(*format, EXTENSIBLE_SUBFORMAT_AT);
  }
  const bool pcm16 = tag == FORMAT_PCM && bits == 16;
  const bool float32 = tag == FORMAT_IEEE_FLOAT && bits == 32;
  if (channels == 0 || !(pcm16 || float32)) {
    return std::nullopt;
  }
  const auto data = file.chunk(mmioFOURCC('d', 'a', 't', 'a'), riff);
  if (!data) {
    return std::nullopt;
  }

  const std::size_t sample_bytes = bits / 8U;
  // A partial last frame is dropped: 10 bytes of 16-bit stereo make 10 / 4 = 2 frames.
  const std::size_t frames = data->size() / (sample_bytes * channels);
  Recording recording;
  recording.rate_hz = rate;
  recording.samples.resize(frames);
  for (std::size_t frame = 0; frame < frames; ++frame) {
    double sum = 0;
    for (std::size_t channel = 0; channel < channels; ++channel) {
      const std::size_t at = ((frame * channels) + channel) * sample_bytes;
      // 16-bit samples are scaled to [-1, 1): -32768 becomes -1.0 and 16384 becomes 0.5.
      sum += pcm16 ? field<std::int16_t>(*data, at) / 32768.0 : field<float>(*data, at);
    }
    // Channels are averaged into one, so 0.5 and -0.5 cancel to 0.
    recording.samples[frame] = sum / channels;
  }
  return recording;
}

}  // namespace hanoi::testing
