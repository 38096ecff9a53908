// The rhythm as heard: renders an n-disc run through each OpenAL Soft and
// each output it can reach (its wave writer, a private PulseAudio whose sink
// is a pipe, a private PipeWire natively and through pipewire-pulse), at the
// mixer's default period and at the run script's 64 frames, finds every
// tone's onset in the recording, and prints a Markdown table of how far the
// onset-to-onset intervals stray from the schedule, with the program's exit
// statuses and CPU share:
//   rhythm PROGRAM DISCS RUNS [OPENAL_SOFT_DIR VERSION]
// The system's OpenAL Soft is measured, and then the one that the build made
// from its source, or the one in OPENAL_SOFT_DIR.
// Every figure is the median over the runs of that row that found every tone.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "built_openal_soft.hpp"
#include "child_process.hpp"
#include "schedule.hpp"
#include "sound_server.hpp"
#include "wav_analysis.hpp"

namespace {

using namespace std::chrono_literals;
using hanoi::testing::SoundServer;

constexpr std::array<int, 3> PERIODS{0, 256, 64};  // 0: OpenAL Soft's default

enum class Output { WAVE_WRITER, PULSEAUDIO, PIPEWIRE_NATIVE, PIPEWIRE_PULSE };

const char* name_of(Output output) {
  switch (output) {
    case Output::WAVE_WRITER: return "wave writer";
    case Output::PULSEAUDIO: return "PulseAudio";
    case Output::PIPEWIRE_NATIVE: return "PipeWire, native backend";
    case Output::PIPEWIRE_PULSE: return "PipeWire, pulse backend";
  }
  return "";
}

struct Library {
  std::string name;
  std::string directory;  // empty: the system's own
  bool has_pipewire_backend;
};

struct Measured {
  std::size_t tones_found = 0;
  std::optional<hanoi::testing::RhythmError> error;  // when every tone was found
  int status = -1;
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

// Runs the program to its end; its exit status and its CPU time over its wall time.
std::pair<int, double> run_program(const std::string& program, const std::string& discs,
                                   const std::vector<std::string>& environment) {
  const auto start = std::chrono::steady_clock::now();
  hanoi::testing::ChildProcess child({program, discs}, environment, "/dev/null");
  const int status = child.wait(10min).value_or(-1);
  const auto wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  static double cpu_before = 0;
  const double cpu = seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
  const double share = (cpu - cpu_before) / wall;
  cpu_before = cpu;
  return {status, share};
}

Measured measure(const Library& library, Output output, int period, const std::string& program,
                 const std::string& discs, const std::vector<double>& intervals) {
  const auto directory = std::filesystem::temp_directory_path() / ("hanoi-rhythm-" + std::to_string(::getpid()));
  std::filesystem::create_directories(directory);
  const auto wav = directory / "run.wav";
  const auto config = directory / "alsoft.conf";
  const char* drivers = output == Output::WAVE_WRITER       ? "wave"
                        : output == Output::PIPEWIRE_NATIVE ? "pipewire"
                                                            : "pulse";
  {
    std::ofstream out(config);
    out << "[general]\ndrivers=" << drivers << "\n";
    if (period > 0) {
      out << "period_size=" << period << "\n";
    }
    out << "[wave]\nfile=" << wav.string() << "\n";
  }
  std::vector<std::string> environment{"ALSOFT_CONF=" + config.string(), "HOME=" + directory.string()};
  if (const char* path = std::getenv("PATH")) {
    environment.push_back(std::string("PATH=") + path);
  }
  if (!library.directory.empty()) {
    environment.push_back("LD_LIBRARY_PATH=" + library.directory);
  }

  Measured measured;
  std::optional<hanoi::testing::Recording> recording;
  if (output == Output::WAVE_WRITER) {
    std::tie(measured.status, measured.cpu_share) = run_program(program, discs, environment);
    recording = hanoi::testing::read_recording(wav.string());
  } else {
    SoundServer server(output == Output::PULSEAUDIO ? SoundServer::Kind::PULSEAUDIO : SoundServer::Kind::PIPEWIRE);
    for (const auto& [name, value] : server.client_environment()) {
      if (name != "ALSOFT_DRIVERS" && name != "HOME" && name != "PATH") {
        environment.push_back(name + "=" + value);
      }
    }
    server.start_recording();
    std::tie(measured.status, measured.cpu_share) = run_program(program, discs, environment);
    recording = server.stop_recording(1s);
  }
  std::filesystem::remove_all(directory);
  if (recording) {
    const auto tones = hanoi::testing::find_tones(*recording);
    measured.tones_found = tones.size();
    measured.error = hanoi::testing::rhythm_error(tones, intervals);
  }
  return measured;
}

void row(const Library& library, Output output, int period, int runs, const std::string& program,
         const std::string& discs, const std::vector<double>& intervals) {
  std::vector<double> mean;
  std::vector<double> max;
  std::vector<double> drift;
  std::vector<double> cpu;
  std::size_t fewest = intervals.size() + 1;
  std::size_t most = 0;
  std::set<int> statuses;
  for (int i = 0; i < runs; ++i) {
    const Measured measured = measure(library, output, period, program, discs, intervals);
    fewest = std::min(fewest, measured.tones_found);
    most = std::max(most, measured.tones_found);
    statuses.insert(measured.status);
    cpu.push_back(measured.cpu_share * 100);
    if (measured.error) {
      mean.push_back(measured.error->mean_abs_ms);
      max.push_back(measured.error->max_abs_ms);
      drift.push_back(measured.error->last_onset_drift_ms);
    }
  }
  std::string found = std::to_string(fewest);
  if (most != fewest) {
    found += "–" + std::to_string(most);
  }
  found += " of " + std::to_string(intervals.size() + 1);
  std::string status_text;
  for (const int status : statuses) {
    status_text += (status_text.empty() ? "" : ", ") + std::to_string(status);
  }
  const std::string period_text = period == 0 ? "default" : std::to_string(period) + " frames";
  std::printf("| %s | %s | %s | %s |", library.name.c_str(), name_of(output), period_text.c_str(), found.c_str());
  if (mean.empty()) {
    std::printf(" | | |");
  } else {
    std::printf(" %.3f | %.3f | %.3f |", median(mean), median(max), median(drift));
  }
  std::printf(" %s | %.2f %% |\n", status_text.c_str(), median(cpu));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 4 && argc != 6) {
    std::fprintf(stderr, "usage: rhythm PROGRAM DISCS RUNS [OPENAL_SOFT_DIR VERSION]\n");
    return 2;
  }
  const std::string program = argv[1];
  const std::string discs = argv[2];
  const int runs = std::atoi(argv[3]);
  std::vector<Library> libraries{{"the system's", "", false}};
  if (argc == 6) {
    libraries.push_back({argv[5], argv[4], true});
  } else if (!hanoi::testing::BUILT_OPENAL_SOFT_DIR.empty()) {
    libraries.push_back({std::string{hanoi::testing::BUILT_OPENAL_SOFT_VERSION},
                         std::string{hanoi::testing::BUILT_OPENAL_SOFT_DIR}, true});
  }
  const auto intervals = [&] {
    auto all = hanoi::bench::schedule(static_cast<std::uint32_t>(std::stoul(discs)));
    all.pop_back();  // nothing follows the last tone
    return all;
  }();

  std::printf(
      "| OpenAL Soft | output | mixer period | tones found | mean abs error (ms) | max abs error (ms) | drift of the "
      "last onset (ms) | exit status | CPU / wall |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|\n");
  for (const Library& library : libraries) {
    for (const Output output :
         {Output::WAVE_WRITER, Output::PULSEAUDIO, Output::PIPEWIRE_NATIVE, Output::PIPEWIRE_PULSE}) {
      if (output == Output::PIPEWIRE_NATIVE && !library.has_pipewire_backend) {
        continue;
      }
      for (const int period : PERIODS) {
        try {
          row(library, output, period, runs, program, discs, intervals);
        } catch (const std::exception& error) {
          std::fprintf(stderr, "rhythm: %s could not be measured: %s\n", name_of(output), error.what());
          std::printf("| %s | %s | %d | not measured: its server did not start | | | | | |\n", library.name.c_str(),
                      name_of(output), period);
        }
      }
    }
  }
  return 0;
}
