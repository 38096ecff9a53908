#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "stamped_line.hpp"
#include "wav_analysis.hpp"

namespace hanoi::bench {

inline double median(std::vector<double> values) {
  if (values.empty()) {
    return 0;
  }
  std::ranges::sort(values);
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

inline double cpu_seconds(const rusage& usage) {
  const auto seconds = [](timeval t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Each move line's arrival less its tone's onset in a recording whose first
// sample was played at `first_sample`; empty unless there is a line for
// every tone.
inline std::vector<double> line_offsets_ms(const std::vector<hanoi::testing::StampedLine>& lines,
                                           const std::vector<hanoi::testing::HeardTone>& tones,
                                           std::chrono::steady_clock::time_point first_sample) {
  std::vector<double> offsets;
  for (const auto& line : lines) {
    if (line.text.starts_with("Moving disc size ") && offsets.size() < tones.size()) {
      const double came_ms = std::chrono::duration<double, std::milli>(line.came - first_sample).count();
      offsets.push_back(came_ms - tones[offsets.size()].start_ms);
    }
  }
  if (offsets.size() != tones.size()) {
    offsets.clear();
  }
  return offsets;
}

}  // namespace hanoi::bench
