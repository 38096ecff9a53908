#pragma once

#include <optional>
#include <string>
#include <vector>

namespace hanoi::testing {

// A recording folded to one channel.
struct Recording {
  std::vector<double> samples;
  double rate_hz = 0;
};

// Reads any file libsndfile can; the channels are averaged.
std::optional<Recording> read_recording(const std::string& path);
// The same for headerless signed 16-bit little-endian samples.
std::optional<Recording> read_raw_recording(const std::string& path, int rate_hz, int channels);

// One stretch of sound between silences.
struct HeardTone {
  double start_ms;
  double length_ms;
  double frequency_hz;  // from its zero crossings
};

// Splits a recording at its silences: runs of at least `min_silence_ms` in
// which no sample reaches a tenth of the loudest one. Shorter quiet runs (the
// zero crossings of a low sine) stay inside a tone.
std::vector<HeardTone> find_tones(const Recording& recording, double min_silence_ms = 8.0);

}  // namespace hanoi::testing
