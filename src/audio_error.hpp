#pragma once

#include <cstdint>
#include <expected>
#include <iosfwd>
#include <string>
#include <string_view>
#include <variant>

namespace hanoi {

// The fifteen ways an audio operation can fail; the order is part of the interface.
enum class AudioErrorKind : std::uint8_t {
  INVALID_DEVICE,
  INVALID_CONTEXT,
  INVALID_NAME,
  INVALID_ENUM,
  INVALID_VALUE,
  INVALID_OPERATION,
  OUT_OF_MEMORY,
  UNKNOWN_ALC_ERROR,
  UNKNOWN_AL_ERROR,
  UNSUPPORTED_VERSION,
  EXTENSION_NOT_PRESENT,
  NULL_RESULT,
  WRONG_DEVICE,
  WRONG_CONTEXT,
  IO_ERROR,
};

inline constexpr std::string_view AUDIO_ERROR_TAG = "AUDIO";

struct AlcVersion {
  std::int32_t major = 0;
  std::int32_t minor = 0;
  friend bool operator==(const AlcVersion&, const AlcVersion&) = default;
};

// A plain value: a kind and, for the kinds that carry one, its payload.
class AudioError {
 public:
  explicit AudioError(AudioErrorKind kind);

  [[nodiscard]] static AudioError unknown_alc_error(std::int32_t code);
  [[nodiscard]] static AudioError unknown_al_error(std::int32_t code);
  [[nodiscard]] static AudioError unsupported_version(AlcVersion version);
  [[nodiscard]] static AudioError io_error(std::string system_message);

  [[nodiscard]] AudioErrorKind kind() const { return kind_; }
  // The error code of UNKNOWN_ALC_ERROR and UNKNOWN_AL_ERROR, 0 otherwise.
  [[nodiscard]] std::int32_t code() const;
  // The version of UNSUPPORTED_VERSION, 0.0 otherwise.
  [[nodiscard]] AlcVersion version() const;
  // The operating-system (loader) message of IO_ERROR, empty otherwise.
  [[nodiscard]] std::string_view system_message() const;

  // The text a user reads: "AUDIO ERROR: " and the kind's words, or the
  // operating-system message alone for IO_ERROR.
  [[nodiscard]] std::string description() const;
  // For fatal diagnostics: the kind's name and whatever it carries.
  [[nodiscard]] std::string diagnostic() const;

  friend bool operator==(const AudioError&, const AudioError&) = default;

 private:
  using Payload = std::variant<std::monostate, std::int32_t, AlcVersion, std::string>;
  AudioError(AudioErrorKind kind, Payload payload);

  AudioErrorKind kind_;
  Payload payload_;
};

// Prints the description, as the "Failed to play sound: " line shows it.
std::ostream& operator<<(std::ostream& out, const AudioError& error);

[[nodiscard]] std::string_view kind_name(AudioErrorKind kind);

// Map a non-zero code returned by alcGetError / alGetError.
[[nodiscard]] AudioError from_alc_error(std::int32_t code);
[[nodiscard]] AudioError from_al_error(std::int32_t code);

template <typename T>
using AudioResult = std::expected<T, AudioError>;

}  // namespace hanoi
