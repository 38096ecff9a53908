#pragma once

// What the fake OpenAL needs of the operating system.

#include <chrono>
#include <string_view>
#include <vector>

namespace fake_os {

// Appends `text` to descriptor `fd` (2: the error stream).
void write_to(int fd, std::string_view text);

// Blocks the calling thread for good, as a library stuck in a call does.
[[noreturn]] void hang_forever();

// Blocks the calling thread for `time`, as one the system lets wait does.
void pause_for(std::chrono::nanoseconds time);

// The standard descriptors (0, 1, 2) that are closed, where a closed one can
// be reused by the next file opened; none where the system has no such thing.
std::vector<int> closed_standard_descriptors();

}  // namespace fake_os
