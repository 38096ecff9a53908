/*
 * Turns the error codes of OpenAL's two layers into AudioError values and those values into text.
 * A code enters through the mapping function of the layer that reported it, which picks a kind and
 * keeps the raw number only when it is not recognised. One table indexed by kind then supplies
 * both the user's words and the diagnostic name, and compile-time checks hold it in step with the
 * enum. Payloads are read through accessors that fall back to an empty value, so they can be
 * called on an error of any kind.
 */
#include "audio_error.hpp"

#include <AL/al.h>
#include <AL/alc.h>

#include <array>
#include <ostream>
#include <utility>

namespace hanoi {
namespace {

using K = AudioErrorKind;

// The views point at string literals, so they stay valid for the whole program and can be handed
// out freely.
struct KindText {
  AudioErrorKind kind;
  std::string_view name;
  std::string_view words;
};

// Indexed by AudioErrorKind. WRONG_CONTEXT deliberately shares WRONG_DEVICE's
// words; IO_ERROR has none, its description is the system's message.
constexpr std::array<KindText, 15> KIND_TEXTS{{
    {K::INVALID_DEVICE, "INVALID_DEVICE", "ALC Invalid Device"},
    {K::INVALID_CONTEXT, "INVALID_CONTEXT", "ALC Invalid Context"},
    {K::INVALID_NAME, "INVALID_NAME", "AL Invalid Name"},
    {K::INVALID_ENUM, "INVALID_ENUM", "ALC Invalid Enum"},
    {K::INVALID_VALUE, "INVALID_VALUE", "ALC Invalid Value"},
    {K::INVALID_OPERATION, "INVALID_OPERATION", "AL Invalid Operation"},
    {K::OUT_OF_MEMORY, "OUT_OF_MEMORY", "ALC Out of Memory"},
    {K::UNKNOWN_ALC_ERROR, "UNKNOWN_ALC_ERROR", "Unknown ALC error"},
    {K::UNKNOWN_AL_ERROR, "UNKNOWN_AL_ERROR", "Unknown AL error"},
    {K::UNSUPPORTED_VERSION, "UNSUPPORTED_VERSION", "Unsupported Version"},
    {K::EXTENSION_NOT_PRESENT, "EXTENSION_NOT_PRESENT", "Extension Not Present"},
    {K::NULL_RESULT, "NULL_RESULT", "Return value is NULL with no error code"},
    {K::WRONG_DEVICE, "WRONG_DEVICE", "Resource used on wrong device"},
    {K::WRONG_CONTEXT, "WRONG_CONTEXT", "Resource used on wrong device"},
    {K::IO_ERROR, "IO_ERROR", ""},
}};

// Every row sits at its kind's index, and the kinds keep the order and the
// count that callers see (0 is INVALID_DEVICE, 14 the last, IO_ERROR).
constexpr bool rows_follow_the_kinds() {
  // This also catches a missing row: the array would fill it with zeros, and a zero kind at index
  // 14 does not match.
  for (std::size_t i = 0; i < KIND_TEXTS.size(); ++i) {
    if (static_cast<std::size_t>(KIND_TEXTS[i].kind) != i) {
      return false;
    }
  }
  return true;
}
static_assert(rows_follow_the_kinds());
// The table check alone would still pass if enum and rows were reordered together; these fixed
// numbers would not.
static_assert(static_cast<int>(K::INVALID_DEVICE) == 0 && static_cast<int>(K::INVALID_OPERATION) == 5 &&
              static_cast<int>(K::UNSUPPORTED_VERSION) == 9 && static_cast<int>(K::IO_ERROR) == 14);

// at() throws std::out_of_range for a number cast to the enum that has no row, instead of reading
// past the table.
const KindText& text_of(AudioErrorKind kind) {
  return KIND_TEXTS.at(static_cast<std::size_t>(kind));
}

}  // namespace

// The payload starts as std::monostate, so every accessor gives its empty value, even for a kind
// that normally carries data.
AudioError::AudioError(AudioErrorKind kind) : kind_(kind) {}

// Private, so outside code attaches a payload through the named factories, which pair each kind
// with the right type.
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

// get_if yields null when the payload holds another type, so a wrong kind gives 0 and no
// exception.
std::int32_t AudioError::code() const {
  const auto* code = std::get_if<std::int32_t>(&payload_);
  return code != nullptr ? *code : 0;
}

AlcVersion AudioError::version() const {
  const auto* version = std::get_if<AlcVersion>(&payload_);
  return version != nullptr ? *version : AlcVersion{};
}

// The view refers to the string inside this error and must not outlive it; description() therefore
// returns a copy.
std::string_view AudioError::system_message() const {
  const auto* message = std::get_if<std::string>(&payload_);
  return message != nullptr ? std::string_view{*message} : std::string_view{};
}

std::string AudioError::description() const {
  // IO_ERROR has no words in the table, so its message stands alone without the tag.
  if (kind_ == AudioErrorKind::IO_ERROR) {
    return std::string{system_message()};
  }
  // INVALID_DEVICE, for example, reads "AUDIO ERROR: ALC Invalid Device".
  std::string text{AUDIO_ERROR_TAG};
  text += " ERROR: ";
  text += text_of(kind_).words;
  return text;
}

std::string AudioError::diagnostic() const {
  std::string text{text_of(kind_).name};
  // Only kinds with a payload get a suffix: version 1.0 reads "UNSUPPORTED_VERSION (version 1.0)",
  // while NULL_RESULT stays a bare name.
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

// The two layers share the numbers 0xA001 to 0xA005 but mean different things
// by them: each code is read by the layer whose query returned it.
AudioError from_alc_error(std::int32_t code) {
  // 0xA004 is an invalid value here but an invalid operation in from_al_error. Zero has no case
  // and would come out as an unknown error, so callers must rule out success first.
  switch (code) {
    case ALC_INVALID_DEVICE: return AudioError{AudioErrorKind::INVALID_DEVICE};
    case ALC_INVALID_CONTEXT: return AudioError{AudioErrorKind::INVALID_CONTEXT};
    case ALC_INVALID_ENUM: return AudioError{AudioErrorKind::INVALID_ENUM};
    case ALC_INVALID_VALUE: return AudioError{AudioErrorKind::INVALID_VALUE};
    case ALC_OUT_OF_MEMORY: return AudioError{AudioErrorKind::OUT_OF_MEMORY};
    default: return AudioError::unknown_alc_error(code);
  }
}

AudioError from_al_error(std::int32_t code) {
  switch (code) {
    case AL_INVALID_NAME: return AudioError{AudioErrorKind::INVALID_NAME};
    case AL_INVALID_ENUM: return AudioError{AudioErrorKind::INVALID_ENUM};
    case AL_INVALID_VALUE: return AudioError{AudioErrorKind::INVALID_VALUE};
    case AL_INVALID_OPERATION: return AudioError{AudioErrorKind::INVALID_OPERATION};
    case AL_OUT_OF_MEMORY: return AudioError{AudioErrorKind::OUT_OF_MEMORY};
    // The raw number is kept so that diagnostic() can still show a code outside the standard set.
    default: return AudioError::unknown_al_error(code);
  }
}

}  // namespace hanoi
