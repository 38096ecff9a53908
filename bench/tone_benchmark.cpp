// Tone synthesis beside a bare loop of the same sinf calls, and the longest tone.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "tones.hpp"

namespace {

// One pitch serves all three benchmarks, so they differ in the number of samples and in what
// surrounds the arithmetic.
constexpr float FREQUENCY = 329.63F;
constexpr std::uint32_t ONE_SECOND = 44100;

void tone_synthesis(benchmark::State& state) {
  for (auto _ : state) {
    // The result is created and destroyed inside the timed loop, so the cost of its storage counts
    // here, whereas bare_sinf_loop fills one buffer made before timing starts.
    auto samples = hanoi::tone_samples(FREQUENCY, ONE_SECOND);
    benchmark::DoNotOptimize(samples.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * ONE_SECOND);
}

// The same operations in the same order, with nothing around them.
void bare_sinf_loop(benchmark::State& state) {
  std::vector<std::int16_t> samples(ONE_SECOND);
  for (auto _ : state) {
    for (std::uint32_t k = 0; k < ONE_SECOND; ++k) {
      auto x = static_cast<float>(k);
      x = hanoi::TWO_PI * x;
      x = x * FREQUENCY;
      x = x / 44100.0F;
      samples[k] = static_cast<std::int16_t>(std::sin(x) * hanoi::TONE_AMPLITUDE);
    }
    benchmark::DoNotOptimize(samples.data());
    // The buffer is overwritten with the same values on each pass; without this barrier the
    // compiler could treat the stores as unobserved and drop them.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * ONE_SECOND);
}

void longest_tone(benchmark::State& state) {
  // Multiplying before dividing keeps the whole-number conversion exact to the sample: 10 ms would
  // give 441000 / 1000 = 441.
  const std::uint32_t count = hanoi::MAX_TONE_MS * 44100U / 1000U;
  for (auto _ : state) {
    auto samples = hanoi::tone_samples(FREQUENCY, count);
    benchmark::DoNotOptimize(samples.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * count);
}

BENCHMARK(tone_synthesis);
BENCHMARK(bare_sinf_loop);
BENCHMARK(longest_tone)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
