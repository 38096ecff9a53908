/*
 * Turns a mono recording into a list of tones with onset, length and pitch, then measures how far
 * their onsets stray from a schedule. find_tones sets its threshold from the loudest sample, cuts
 * the recording at its silences, and hands each stretch to zero_crossings, whose positions feed
 * both pitch estimates. rhythm_error works on the resulting start times alone. Positions are
 * counted in samples until find_tones converts them to milliseconds.
 */
#include "wav_analysis.hpp"

#include <algorithm>
#include <cmath>

namespace hanoi::testing {
namespace {

// Positive-going zero crossings, interpolated between samples, give the
// period without assuming anything about the tone's start or phase.
std::vector<double> zero_crossings(const std::vector<double>& samples, std::size_t begin, std::size_t end) {
  std::vector<double> crossings;
  for (std::size_t i = begin + 1; i < end; ++i) {
    // The strict test on the left and the loose one on the right count a sample of exactly zero
    // once, and keep the divisor below above zero. From -0.2 to 0.6 the fraction is 0.25.
    if (samples[i - 1] < 0.0 && samples[i] >= 0.0) {
      const double fraction = -samples[i - 1] / (samples[i] - samples[i - 1]);
      crossings.push_back(static_cast<double>(i - 1) + fraction);
    }
  }
  return crossings;
}

double mean_frequency(const std::vector<double>& crossings, double rate_hz) {
  if (crossings.size() < 2) {
    return 0.0;
  }
  // n crossings enclose n - 1 periods: crossings at 10, 110 and 210 at 48000 Hz give 2 * 48000 /
  // 200 = 480 Hz.
  return static_cast<double>(crossings.size() - 1) * rate_hz / (crossings.back() - crossings.front());
}

double median_period_frequency(const std::vector<double>& crossings, double rate_hz) {
  if (crossings.size() < 2) {
    return 0.0;
  }
  std::vector<double> periods;
  for (std::size_t i = 1; i < crossings.size(); ++i) {
    periods.push_back(crossings[i] - crossings[i - 1]);
  }
  // With an even number of periods this is the upper of the two middle ones. One odd gap, as in
  // 100, 100, 137, leaves the result at 100.
  const auto middle = periods.begin() + static_cast<std::ptrdiff_t>(periods.size() / 2);
  std::ranges::nth_element(periods, middle);
  return rate_hz / *middle;
}

}  // namespace

void PrintTo(const HeardTone& tone, std::ostream* out) {
  *out << tone.frequency_hz << " Hz at " << tone.start_ms << " ms for " << tone.length_ms << " ms";
}

std::vector<HeardTone> find_tones(const Recording& recording, double min_silence_ms, double max_half_period_ms) {
  const auto& samples = recording.samples;
  double peak = 0;
  for (const double sample : samples) {
    peak = std::max(peak, std::abs(sample));
  }
  std::vector<HeardTone> tones;
  if (peak == 0) {
    return tones;
  }
  // OpenAL Soft holds a source's last sample to the end of its mixing
  // period: a step of steady level, no sound however high it lies. A tone
  // passes through the quiet band around zero at least every
  // `max_half_period_ms`; a level that has stayed out of it for longer is
  // not a tone.
  const double threshold = peak / 10;
  // Index 0 counts as quiet whatever its level, so a recording that begins loud still has a point
  // to measure from.
  std::vector<std::size_t> last_quiet(samples.size(), 0);
  for (std::size_t k = 1; k < samples.size(); ++k) {
    last_quiet[k] = std::abs(samples[k]) < threshold ? k : last_quiet[k - 1];
  }
  // At 48000 Hz the default 2.5 ms is 120 samples, and 8 ms of silence is 384.
  const auto max_half_period = static_cast<std::size_t>(max_half_period_ms * recording.rate_hz / 1000.0);
  const auto min_silence = static_cast<std::size_t>(min_silence_ms * recording.rate_hz / 1000.0);
  const auto ms = [&](double samples_count) { return samples_count * 1000.0 / recording.rate_hz; };
  const auto loud = [&](std::size_t k) {
    return std::abs(samples[k]) >= threshold && k - last_quiet[k] <= max_half_period;
  };

  std::size_t i = 0;
  while (i < samples.size()) {
    while (i < samples.size() && !loud(i)) {
      ++i;
    }
    if (i == samples.size()) {
      break;
    }
    const std::size_t begin = i;
    std::size_t last_loud = i;
    // A loud sample restarts the count, so shorter gaps stay inside the tone.
    while (i < samples.size() && i - last_loud < min_silence) {
      if (loud(i)) {
        last_loud = i;
      }
      ++i;
    }
    // The silence that ended the search is left out of the length.
    const std::size_t end = last_loud + 1;
    const auto crossings = zero_crossings(samples, begin, end);
    tones.push_back({.start_ms = ms(static_cast<double>(begin)),
                     .length_ms = ms(static_cast<double>(end - begin)),
                     .frequency_hz = mean_frequency(crossings, recording.rate_hz),
                     .median_period_frequency_hz = median_period_frequency(crossings, recording.rate_hz)});
  }
  return tones;
}

std::optional<RhythmError> rhythm_error(const std::vector<HeardTone>& tones,
                                        const std::vector<double>& scheduled_intervals_ms) {
  // Past this check there are at least two tones, so front, back and the division below are valid.
  if (scheduled_intervals_ms.empty() || tones.size() != scheduled_intervals_ms.size() + 1) {
    return std::nullopt;
  }
  RhythmError error;
  double scheduled_total = 0;
  for (std::size_t i = 0; i < scheduled_intervals_ms.size(); ++i) {
    // Positive when the next onset came late. Onsets 0, 205, 398 against 200, 200 give 5 and -7:
    // mean 6, maximum 7, drift -2.
    const double off = tones[i + 1].start_ms - tones[i].start_ms - scheduled_intervals_ms[i];
    error.mean_abs_ms += std::abs(off);
    error.max_abs_ms = std::max(error.max_abs_ms, std::abs(off));
    scheduled_total += scheduled_intervals_ms[i];
  }
  error.mean_abs_ms /= static_cast<double>(scheduled_intervals_ms.size());
  error.last_onset_drift_ms = tones.back().start_ms - tones.front().start_ms - scheduled_total;
  return error;
}

}  // namespace hanoi::testing
