/*
 * Checks how numeric OpenAL error codes become AudioError values, and how those values print and
 * compare. The codes go through two separate conversions, one for the ALC layer and one for the AL
 * layer, because the same number means different things in them. Further tables pin the exact
 * user-facing description and the diagnostic form for each kind, and the last tests cover the
 * payload: a raw code or a version.
 */
#include "audio_error.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace hanoi {
namespace {

using K = AudioErrorKind;

// One raw code with the kind expected from each layer, so a row fails if the two conversions are
// swapped or merged.
struct CodeCase {
  std::int32_t code;
  K alc_kind;
  K al_kind;
};

class ErrorCodeMapping : public ::testing::TestWithParam<CodeCase> {};

TEST_P(ErrorCodeMapping, maps_each_layers_code_by_its_own_meaning) {
  EXPECT_EQ(from_alc_error(GetParam().code).kind(), GetParam().alc_kind);
  EXPECT_EQ(from_al_error(GetParam().code).kind(), GetParam().al_kind);
}

// The layers are one step apart: 0xA003 is INVALID_ENUM for ALC but INVALID_VALUE for AL, and
// 0xA005 alone means the same in both. 0xA000 and 0xA006 sit just outside the known range and must
// fall through to the unknown kinds, as must a negative code.
INSTANTIATE_TEST_SUITE_P(Table, ErrorCodeMapping,
                         ::testing::Values(CodeCase{0xA001, K::INVALID_DEVICE, K::INVALID_NAME},
                                           CodeCase{0xA002, K::INVALID_CONTEXT, K::INVALID_ENUM},
                                           CodeCase{0xA003, K::INVALID_ENUM, K::INVALID_VALUE},
                                           CodeCase{0xA004, K::INVALID_VALUE, K::INVALID_OPERATION},
                                           CodeCase{0xA005, K::OUT_OF_MEMORY, K::OUT_OF_MEMORY},
                                           CodeCase{0xA006, K::UNKNOWN_ALC_ERROR, K::UNKNOWN_AL_ERROR},
                                           CodeCase{0xA000, K::UNKNOWN_ALC_ERROR, K::UNKNOWN_AL_ERROR},
                                           CodeCase{-1, K::UNKNOWN_ALC_ERROR, K::UNKNOWN_AL_ERROR}),
                         [](const auto& info) {
                           const std::int32_t code = info.param.code;
                           std::ostringstream name;
                           // Test names may hold only letters, digits and underscores, so the sign
                           // is spelled out: -1 becomes code_minus_1 and 0xA001 becomes
                           // code_0xA001.
                           name << "code_" << (code < 0 ? "minus_" : "0x") << std::hex << std::uppercase
                                << (code < 0 ? -code : code);
                           return name.str();
                         });

// An unknown code is kept as the payload for the diagnostic. A known one such as 0xA004 is fully
// told by its kind, so its payload stays 0.
TEST(ErrorCodeMapping, unknown_codes_carry_the_signed_code) {
  EXPECT_EQ(from_alc_error(-1).code(), -1);
  EXPECT_EQ(from_al_error(0x1234).code(), 0x1234);
  EXPECT_EQ(from_al_error(0xA004).code(), 0);
}

struct DescriptionCase {
  AudioError error;
  std::string description;
  std::string diagnostic;
};

class ErrorTexts : public ::testing::TestWithParam<DescriptionCase> {};

TEST_P(ErrorTexts, description_and_diagnostic_form) {
  EXPECT_EQ(GetParam().error.description(), GetParam().description);
  EXPECT_EQ(GetParam().error.diagnostic(), GetParam().diagnostic);
  // Streaming an error must give the description, not the diagnostic form.
  std::ostringstream printed;
  printed << GetParam().error;
  EXPECT_EQ(printed.str(), GetParam().description);
}

// The kind does not remember its layer, so INVALID_ENUM reads as ALC even when AL raised it.
// WRONG_DEVICE and WRONG_CONTEXT share one description and differ in the diagnostic alone. The
// test name is the diagnostic up to its first space, or all of it when there is none, so two rows
// of one kind would clash.
INSTANTIATE_TEST_SUITE_P(
    EveryKind, ErrorTexts,
    ::testing::Values(
        DescriptionCase{AudioError{K::INVALID_DEVICE}, "AUDIO ERROR: ALC Invalid Device", "INVALID_DEVICE"},
        DescriptionCase{AudioError{K::INVALID_CONTEXT}, "AUDIO ERROR: ALC Invalid Context", "INVALID_CONTEXT"},
        DescriptionCase{AudioError{K::INVALID_NAME}, "AUDIO ERROR: AL Invalid Name", "INVALID_NAME"},
        DescriptionCase{AudioError{K::INVALID_ENUM}, "AUDIO ERROR: ALC Invalid Enum", "INVALID_ENUM"},
        DescriptionCase{AudioError{K::INVALID_VALUE}, "AUDIO ERROR: ALC Invalid Value", "INVALID_VALUE"},
        DescriptionCase{AudioError{K::INVALID_OPERATION}, "AUDIO ERROR: AL Invalid Operation", "INVALID_OPERATION"},
        DescriptionCase{AudioError{K::OUT_OF_MEMORY}, "AUDIO ERROR: ALC Out of Memory", "OUT_OF_MEMORY"},
        DescriptionCase{AudioError::unknown_alc_error(-1), "AUDIO ERROR: Unknown ALC error",
                        "UNKNOWN_ALC_ERROR (code -1)"},
        DescriptionCase{AudioError::unknown_al_error(40964 + 100), "AUDIO ERROR: Unknown AL error",
                        "UNKNOWN_AL_ERROR (code 41064)"},
        DescriptionCase{AudioError::unsupported_version({1, 0}), "AUDIO ERROR: Unsupported Version",
                        "UNSUPPORTED_VERSION (version 1.0)"},
        DescriptionCase{AudioError{K::EXTENSION_NOT_PRESENT}, "AUDIO ERROR: Extension Not Present",
                        "EXTENSION_NOT_PRESENT"},
        DescriptionCase{AudioError{K::NULL_RESULT}, "AUDIO ERROR: Return value is NULL with no error code",
                        "NULL_RESULT"},
        DescriptionCase{AudioError{K::WRONG_DEVICE}, "AUDIO ERROR: Resource used on wrong device", "WRONG_DEVICE"},
        DescriptionCase{AudioError{K::WRONG_CONTEXT}, "AUDIO ERROR: Resource used on wrong device", "WRONG_CONTEXT"},
        DescriptionCase{AudioError::io_error("libopenal.so.1: cannot open shared object file"),
                        "libopenal.so.1: cannot open shared object file",
                        "IO_ERROR (libopenal.so.1: cannot open shared object file)"}),
    // Named after the kind: the first word of its diagnostic form.
    [](const auto& info) { return info.param.diagnostic.substr(0, info.param.diagnostic.find(' ')); });

TEST(AudioErrorValues, compare_by_kind_and_payload) {
  EXPECT_EQ(AudioError::unsupported_version({1, 0}), AudioError::unsupported_version({1, 0}));
  EXPECT_NE(AudioError::unsupported_version({1, 0}), AudioError::unsupported_version({2, 0}));
  // These two print the same description, so equality has to look at the kind and not at the text.
  EXPECT_NE(AudioError{K::WRONG_DEVICE}, AudioError{K::WRONG_CONTEXT});
  EXPECT_EQ(AudioError::unsupported_version({2, 7}).version(), (AlcVersion{2, 7}));
}

}  // namespace
}  // namespace hanoi
