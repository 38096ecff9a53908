#include "audio_error.hpp"

#include <array>
#include <utility>

namespace hanoi {
namespace {

struct KindText {
  std::string_view name;
  std::string_view words;
};

// Indexed by AudioErrorKind. WRONG_CONTEXT deliberately shares WRONG_DEVICE's
// words; IO_ERROR has none, its description is the system's message.
constexpr std::array<KindText, 15> KIND_TEXTS{{
    {"INVALID_DEVICE", "ALC Invalid Device"},
    {"INVALID_CONTEXT", "ALC Invalid Context"},
    {"INVALID_NAME", "AL Invalid Name"},
    {"INVALID_ENUM", "ALC Invalid Enum"},
    {"INVALID_VALUE", "ALC Invalid Value"},
    {"INVALID_OPERATION", "AL Invalid Operation"},
    {"OUT_OF_MEMORY", "ALC Out of Memory"},
    {"UNKNOWN_ALC_ERROR", "Unknown ALC error"},
    {"UNKNOWN_AL_ERROR", "Unknown AL error"},
    {"UNSUPPORTED_VERSION", "Unsupported Version"},
    {"EXTENSION_NOT_PRESENT", "Extension Not Present"},
    {"NULL_RESULT", "Return value is NULL with no error code"},
    {"WRONG_DEVICE", "Resource used on wrong device"},
    {"WRONG_CONTEXT", "Resource used on wrong device"},
    {"IO_ERROR", ""},
}};

const KindText& text_of(AudioErrorKind kind) {
  return KIND_TEXTS.at(static_cast<std::size_t>(kind));
}

// The codes are shared by both layers but mean different things in each.
constexpr std::int32_t CODE_A001 = 0xA001;
constexpr std::int32_t CODE_A002 = 0xA002;
constexpr std::int32_t CODE_A003 = 0xA003;
constexpr std::int32_t CODE_A004 = 0xA004;
constexpr std::int32_t CODE_A005 = 0xA005;

}  // namespace

AudioError::AudioError(AudioErrorKind kind) : kind_(kind) {}

AudioError::AudioError(AudioErrorKind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

AudioError AudioError::unknown_alc_error(std::int32_t code) {
  return {AudioErrorKind::UNKNOWN_ALC_ERROR, code};
}

AudioError AudioError::unknown_al_error(std::int32_t code) {
  return {AudioErrorKind::UNKNOWN_AL_ERROR, code};
}

AudioError AudioError::unsupported_version(AlcVersion version) {
  return {AudioErrorKind::UNSUPPORTED_VERSION, version};
}

AudioError AudioError::io_error(std::string system_message) {
  return {AudioErrorKind::IO_ERROR, std::move(system_message)};
}

std::int32_t AudioError::code() const {
  const auto* code = std::get_if<std::int32_t>(&payload_);
  return code != nullptr ? *code : 0;
}

AlcVersion AudioError::version() const {
  const auto* version = std::get_if<AlcVersion>(&payload_);
  return version != nullptr ? *version : AlcVersion{};
}

std::string_view AudioError::system_message() const {
  const auto* message = std::get_if<std::string>(&payload_);
  return message != nullptr ? std::string_view{*message} : std::string_view{};
}

std::string AudioError::description() const {
  if (kind_ == AudioErrorKind::IO_ERROR) {
    return std::string{system_message()};
  }
  std::string text{AUDIO_ERROR_TAG};
  text += " ERROR: ";
  text += text_of(kind_).words;
  return text;
}

std::string AudioError::diagnostic() const {
  std::string text{text_of(kind_).name};
  switch (kind_) {
    case AudioErrorKind::UNKNOWN_ALC_ERROR:
    case AudioErrorKind::UNKNOWN_AL_ERROR: text += " (code " + std::to_string(code()) + ")"; break;
    case AudioErrorKind::UNSUPPORTED_VERSION:
      text += " (version " + std::to_string(version().major) + "." + std::to_string(version().minor) + ")";
      break;
    case AudioErrorKind::IO_ERROR:
      text += " (";
      text += system_message();
      text += ")";
      break;
    default: break;
  }
  return text;
}

std::ostream& operator<<(std::ostream& out, const AudioError& error) {
  return out << error.description();
}

std::string_view kind_name(AudioErrorKind kind) {
  return text_of(kind).name;
}

AudioError from_alc_error(std::int32_t code) {
  switch (code) {
    case CODE_A001: return AudioError{AudioErrorKind::INVALID_DEVICE};
    case CODE_A002: return AudioError{AudioErrorKind::INVALID_CONTEXT};
    case CODE_A003: return AudioError{AudioErrorKind::INVALID_ENUM};
    case CODE_A004: return AudioError{AudioErrorKind::INVALID_VALUE};
    case CODE_A005: return AudioError{AudioErrorKind::OUT_OF_MEMORY};
    default: return AudioError::unknown_alc_error(code);
  }
}

AudioError from_al_error(std::int32_t code) {
  switch (code) {
    case CODE_A001: return AudioError{AudioErrorKind::INVALID_NAME};
    case CODE_A002: return AudioError{AudioErrorKind::INVALID_ENUM};
    case CODE_A003: return AudioError{AudioErrorKind::INVALID_VALUE};
    case CODE_A004: return AudioError{AudioErrorKind::INVALID_OPERATION};
    case CODE_A005: return AudioError{AudioErrorKind::OUT_OF_MEMORY};
    default: return AudioError::unknown_al_error(code);
  }
}

}  // namespace hanoi
