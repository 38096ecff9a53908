#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace hanoi::testing {

// A recording folded to one channel.
struct Recording {
  std::vector<double> samples;
  double rate_hz = 0;
};

// Reads a WAV file (on Linux, any file libsndfile can); the channels are averaged.
std::optional<Recording> read_recording(const std::string& path);
// The same for headerless signed 16-bit little-endian samples (Linux).
std::optional<Recording> read_raw_recording(const std::string& path, int rate_hz, int channels);

// One stretch of sound between silences.
struct HeardTone {
  double start_ms;
  double length_ms;
  double frequency_hz;  // from its zero crossings
  // From the median of the periods between them: a stretch joined from two
  // places (a server's channels a quantum apart) keeps the pitch of its parts.
  double median_period_frequency_hz;
};
// So that a failed check on what was heard shows it.
void PrintTo(const HeardTone& tone, std::ostream* out);

// Splits a recording at its silences: runs of at least `min_silence_ms` in
// which no sample reaches a tenth of the loudest one within
// `max_half_period_ms` of a quieter sample. (The lowest note, C4, crosses
// zero every 1.9 ms.) Shorter quiet runs (the zero crossings of a low sine)
// stay inside a tone.
std::vector<HeardTone> find_tones(const Recording& recording, double min_silence_ms = 8.0,
                                  double max_half_period_ms = 2.5);

// How far the heard rhythm strays from the schedule: each onset-to-onset
// interval against its tone's length plus pause.
struct RhythmError {
  double mean_abs_ms = 0;
  double max_abs_ms = 0;
  double last_onset_drift_ms = 0;  // the last onset against the sum of the schedule, from the first
};

// None unless there is one tone per scheduled interval, and one more.
std::optional<RhythmError> rhythm_error(const std::vector<HeardTone>& tones,
                                        const std::vector<double>& scheduled_intervals_ms);

}  // namespace hanoi::testing
