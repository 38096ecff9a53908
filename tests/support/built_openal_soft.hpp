#pragma once

#include <string_view>

namespace hanoi::testing {

// The OpenAL Soft that the build made from its release source (the folder of
// its libopenal.so.1), beside the system's own; empty when none was built.
// NOLINTBEGIN(readability-redundant-string-init): the build's values, empty where it made none.
inline constexpr std::string_view BUILT_OPENAL_SOFT_DIR = OPENAL_SOFT_DIR;
inline constexpr std::string_view BUILT_OPENAL_SOFT_VERSION = OPENAL_SOFT_VERSION;
// NOLINTEND(readability-redundant-string-init)
inline constexpr std::string_view WITHOUT_BUILT_OPENAL_SOFT =
    "OpenAL Soft was not built: configure with HANOI_OPENAL_SOFT_ARCHIVE naming its release source";

}  // namespace hanoi::testing
