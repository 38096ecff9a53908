// The rhythm as heard: renders an n-disc run through OpenAL Soft's wave
// writer and through a private PulseAudio server, each at the mixer's
// default period and at a small one, finds every tone's onset in the
// recording, and prints a Markdown table of how far the onset-to-onset
// intervals stray from the schedule, with the program's CPU share:
//   rhythm PROGRAM DISCS RUNS
// Every figure is the median over the runs of that row.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "schedule.hpp"
#include "sound_server.hpp"
#include "wav_analysis.hpp"

namespace {

using namespace std::chrono_literals;
using hanoi::testing::SoundServer;

// OpenAL Soft's default, a middle one for live playback, and the run script's.
constexpr std::array<int, 3> PERIODS{1024, 256, 64};

struct Measured {
  hanoi::testing::RhythmError error;
  double cpu_share = 0;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double seconds_of(timeval t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
}

// Runs the program to its end and returns its CPU time over its wall time.
std::optional<double> run_program(const std::string& program, const std::string& discs,
                                  const std::vector<std::string>& environment) {
  const auto start = std::chrono::steady_clock::now();
  hanoi::testing::ChildProcess child({program, discs}, environment, "/dev/null");
  const auto status = child.wait(10min);
  const auto wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (status != 0) {
    return std::nullopt;
  }
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  static double cpu_before = 0;
  const double cpu = seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
  const double share = (cpu - cpu_before) / wall;
  cpu_before = cpu;
  return share;
}

std::vector<std::string> with_config(std::vector<std::string> environment, const std::filesystem::path& config) {
  environment.push_back("ALSOFT_CONF=" + config.string());
  if (const char* path = std::getenv("PATH")) {
    environment.push_back(std::string("PATH=") + path);
  }
  return environment;
}

std::optional<Measured> analyse(const std::optional<hanoi::testing::Recording>& recording,
                                const std::vector<double>& intervals, std::optional<double> cpu_share) {
  if (!recording || !cpu_share) {
    return std::nullopt;
  }
  const auto error = hanoi::testing::rhythm_error(hanoi::testing::find_tones(*recording), intervals);
  if (!error) {
    return std::nullopt;
  }
  return Measured{*error, *cpu_share};
}

std::optional<Measured> through_wave_writer(const std::string& program, const std::string& discs, int period,
                                            const std::vector<double>& intervals) {
  const auto directory = std::filesystem::temp_directory_path() / ("hanoi-rhythm-" + std::to_string(::getpid()));
  std::filesystem::create_directories(directory);
  const auto wav = directory / "run.wav";
  const auto config = directory / "alsoft.conf";
  std::ofstream(config) << "[general]\ndrivers=wave\nperiod_size=" << period << "\n[wave]\nfile=" << wav.string()
                        << "\n";
  const auto cpu = run_program(program, discs, with_config({}, config));
  auto measured = analyse(hanoi::testing::read_recording(wav.string()), intervals, cpu);
  std::filesystem::remove_all(directory);
  return measured;
}

std::optional<Measured> through_pulseaudio(const std::string& program, const std::string& discs, int period,
                                           const std::vector<double>& intervals) {
  SoundServer server(SoundServer::Kind::PULSEAUDIO);
  const auto config = std::filesystem::temp_directory_path() / ("hanoi-rhythm-" + std::to_string(::getpid()) + ".conf");
  std::ofstream(config) << "[general]\ndrivers=pulse\nperiod_size=" << period << "\n";
  std::vector<std::string> environment;
  for (const auto& [name, value] : server.client_environment()) {
    environment.push_back(name + "=" + value);
  }
  server.start_recording();
  const auto cpu = run_program(program, discs, with_config(environment, config));
  auto measured = analyse(server.stop_recording(1s), intervals, cpu);
  std::filesystem::remove(config);
  return measured;
}

template <typename Render>
void row(const char* name, int period, int runs, Render render) {
  std::vector<double> mean;
  std::vector<double> max;
  std::vector<double> drift;
  std::vector<double> cpu;
  for (int i = 0; i < runs; ++i) {
    const auto measured = render(period);
    if (!measured) {
      std::fprintf(stderr, "rhythm: a %s run at period %d could not be measured\n", name, period);
      std::exit(1);
    }
    mean.push_back(measured->error.mean_abs_ms);
    max.push_back(measured->error.max_abs_ms);
    drift.push_back(measured->error.last_onset_drift_ms);
    cpu.push_back(measured->cpu_share * 100);
  }
  std::printf("| %s | %d (%.1f ms) | %.2f | %.2f | %.2f | %.2f %% |\n", name, period, period * 1000.0 / 44100,
              median(mean), median(max), median(drift), median(cpu));
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: rhythm PROGRAM DISCS RUNS\n");
    return 2;
  }
  const std::string program = argv[1];
  const std::string discs = argv[2];
  const int runs = std::atoi(argv[3]);
  const auto intervals = [&] {
    auto all = hanoi::bench::schedule(static_cast<std::uint32_t>(std::stoul(discs)));
    all.pop_back();  // nothing follows the last tone
    return all;
  }();

  std::printf(
      "| output | mixer period | mean abs error (ms) | max abs error (ms) | drift of the last onset (ms) | CPU / wall "
      "|\n");
  std::printf("|---|---|---|---|---|---|\n");
  for (const int period : PERIODS) {
    row("wave writer", period, runs, [&](int p) { return through_wave_writer(program, discs, p, intervals); });
  }
  for (const int period : PERIODS) {
    try {
      row("PulseAudio", period, runs, [&](int p) { return through_pulseaudio(program, discs, p, intervals); });
    } catch (const std::exception& error) {
      std::fprintf(stderr, "rhythm: no private PulseAudio here: %s\n", error.what());
      std::printf("| PulseAudio | %d | not measured: no private PulseAudio could be started | | | |\n", period);
    }
  }
  return 0;
}
