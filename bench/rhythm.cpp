// The rhythm as heard, and each line against its tone: renders an n-disc run
// through each OpenAL Soft and each output it can reach (its wave writer, a
// private PulseAudio whose sink is a pipe, a private PipeWire natively and
// through pipewire-pulse), finds every tone's onset in the recording, and
// prints a Markdown table of how far the onset-to-onset intervals stray from
// the schedule and, where the recording tells when it was played
// (PulseAudio's pipe), how far each line came from its tone's onset, with the
// program's exit statuses and CPU share:
//   rhythm PROGRAM DISCS RUNS [OPENAL_SOFT_DIR VERSION]
// The system's OpenAL Soft is measured, and then the one that the build made
// from its source, or the one in OPENAL_SOFT_DIR.
// Every figure is the median over the runs of that row that found every tone.

#include <unistd.h>

#include <algorithm>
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
#include "run_figures.hpp"
#include "schedule.hpp"
#include "sound_server.hpp"
#include "wav_analysis.hpp"

namespace {

using namespace std::chrono_literals;
using hanoi::bench::median;
using hanoi::testing::SoundServer;

// Chooses both the OpenAL Soft driver and the kind of server in measure. The two PipeWire values
// share a server and differ only in the driver.
enum class Output : std::uint8_t { WAVE_WRITER, PULSEAUDIO, PIPEWIRE_NATIVE, PIPEWIRE_PULSE };

const char* name_of(Output output) {
  switch (output) {
    case Output::WAVE_WRITER: return "wave writer";
    case Output::PULSEAUDIO: return "PulseAudio";
    case Output::PIPEWIRE_NATIVE: return "PipeWire, native backend";
    case Output::PIPEWIRE_PULSE: return "PipeWire, pulse backend";
  }
  return "";
}

// An output, and the mixer's periods for [general] in OpenAL Soft's
// configuration.
struct Route {
  // The periods text is followed directly by the [wave] heading in the configuration file, so it
  // has to end with a newline unless it is empty.
  Output output;
  std::string periods;  // empty: its defaults
  std::string label;
};

const std::vector<Route> ROUTES{
    {Output::WAVE_WRITER, "", "default"},
    {Output::WAVE_WRITER, "period_size=64\n", "64 frames"},
    {Output::PULSEAUDIO, "", "default"},
    {Output::PULSEAUDIO, "period_size=4096\nperiods=3\n", "4096 frames × 3 (about 280 ms)"},
    {Output::PIPEWIRE_NATIVE, "", "default"},
    {Output::PIPEWIRE_PULSE, "", "default"},
};

// The backend flag is set by main and not probed. It decides whether the native PipeWire route is
// tried or left out of the table.
struct Library {
  std::string name;
  std::string directory;  // empty: the system's own
  bool has_pipewire_backend;
};

// Offsets of one run's lines from their tones' onsets: above zero the line came after its tone was
// heard, below zero before it.
struct LinesAgainstTones {
  double median_ms;
  double earliest_ms;
  double latest_ms;
};

// The defaults describe a run that never came about: no tones, status -1 and no CPU time.
struct Measured {
  std::size_t tones_found = 0;
  std::optional<hanoi::testing::RhythmError> error;  // when every tone was found
  std::optional<LinesAgainstTones> lines;            // where the recording tells when it was played
  int status = -1;
  double cpu_share = 0;
};

std::optional<LinesAgainstTones> lines_against(const std::vector<hanoi::testing::StampedLine>& lines,
                                               const std::vector<hanoi::testing::HeardTone>& tones,
                                               std::chrono::steady_clock::time_point first_sample) {
  const auto offsets = hanoi::bench::line_offsets_ms(lines, tones, first_sample);
  // Without this check the minimum and maximum below would be read from the end of an empty
  // vector.
  if (offsets.empty()) {
    return std::nullopt;
  }
  return LinesAgainstTones{median(offsets), *std::ranges::min_element(offsets), *std::ranges::max_element(offsets)};
}

// One run from configuration to figures. The environment is completed first, then the program
// runs, its recording is read, the directory is removed, and the tones are analysed from memory.
Measured measure(const Library& library, const Route& route, const std::string& program, const std::string& discs,
                 const std::vector<double>& intervals) {
  // The process number keeps two benchmarks running at once apart. Runs within one process follow
  // each other and can use the same name.
  const auto directory = std::filesystem::temp_directory_path() / ("hanoi-rhythm-" + std::to_string(::getpid()));
  std::filesystem::create_directories(directory);
  const auto wav = directory / "run.wav";
  const auto config = directory / "alsoft.conf";
  const char* drivers = route.output == Output::WAVE_WRITER       ? "wave"
                        : route.output == Output::PIPEWIRE_NATIVE ? "pipewire"
                                                                  : "pulse";
  std::ofstream{config} << "[general]\ndrivers=" << drivers << "\n"
                        << route.periods << "[wave]\nfile=" << wav.string() << "\n";
  // HOME is the run's own directory, so that OpenAL Soft does not pick up a configuration from the
  // user's home.
  std::vector<std::string> environment{"ALSOFT_CONF=" + config.string(), "HOME=" + directory.string()};
  if (const char* path = std::getenv("PATH")) {
    environment.push_back(std::string("PATH=") + path);
  }
  if (!library.directory.empty()) {
    environment.push_back("LD_LIBRARY_PATH=" + library.directory);
  }

  Measured measured;
  std::optional<hanoi::testing::Recording> recording;
  std::optional<hanoi::testing::StampedRun> run;
  std::optional<std::chrono::steady_clock::time_point> first_sample;
  // Captures by reference, so it sees the server's variables that are added to the environment
  // after this point. The clock is read straight after the run returns, before any recording is
  // stopped, and a failed run leaves the status at -1.
  const auto timed_run = [&] {
    run = hanoi::testing::stamped_run_of({program, discs}, environment, 10min);
    if (run.has_value()) {
      const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - run->started).count();
      measured.status = run->status;
      measured.cpu_share = hanoi::bench::cpu_seconds(run->usage) / wall;
    }
  };
  if (route.output == Output::WAVE_WRITER) {
    timed_run();
    // The file is complete only once the program has ended. It says nothing of when it was played,
    // so first_sample stays empty and no line offsets follow.
    recording = hanoi::testing::read_recording(wav.string());
  } else {
    SoundServer server(route.output == Output::PULSEAUDIO ? SoundServer::Kind::PULSEAUDIO
                                                          : SoundServer::Kind::PIPEWIRE);
    for (const auto& [name, value] : server.client_environment()) {
      // ALSOFT_DRIVERS would override the drivers entry written to the configuration above and so
      // could change the route. HOME and PATH were already chosen.
      if (name != "ALSOFT_DRIVERS" && name != "HOME" && name != "PATH") {
        environment.push_back(name + "=" + value);
      }
    }
    server.start_recording();
    timed_run();
    recording = server.stop_recording(1s);
    first_sample = server.recording_start();
  }
  // Has to come after the wave file is read, since that file lies in this directory.
  std::filesystem::remove_all(directory);
  if (recording) {
    const auto tones = hanoi::testing::find_tones(*recording);
    measured.tones_found = tones.size();
    measured.error = hanoi::testing::rhythm_error(tones, intervals);
    // Offsets need every tone, so that each line has its partner, and the moment of the first
    // sample, to put lines and tones on one clock.
    if (measured.error && run && first_sample) {
      measured.lines = lines_against(run->lines, tones, *first_sample);
    }
  }
  return measured;
}

// Does all its runs before printing anything, so an exception from a run leaves no half-written
// row and main can print a substitute.
void row(const Library& library, const Route& route, int runs, const std::string& program, const std::string& discs,
         const std::vector<double>& intervals) {
  std::vector<double> mean;
  std::vector<double> max;
  std::vector<double> drift;
  std::vector<double> line_median;
  std::vector<double> line_earliest;
  std::vector<double> line_latest;
  std::vector<double> cpu;
  // There is one tone more than there are intervals. Starting from that full count and from 0 lets
  // the first run pull both values to what it found.
  std::size_t fewest = intervals.size() + 1;
  std::size_t most = 0;
  std::set<int> statuses;
  for (int i = 0; i < runs; ++i) {
    const Measured measured = measure(library, route, program, discs, intervals);
    fewest = std::min(fewest, measured.tones_found);
    most = std::max(most, measured.tones_found);
    // A set keeps each status once and in order, so runs that ended with 0, 0 and 1 are shown as
    // "0, 1".
    statuses.insert(measured.status);
    // CPU share and status are taken from each run, while the rhythm figures below need a run with
    // every tone.
    cpu.push_back(measured.cpu_share * 100);
    if (measured.error) {
      mean.push_back(measured.error->mean_abs_ms);
      max.push_back(measured.error->max_abs_ms);
      drift.push_back(measured.error->last_onset_drift_ms);
    }
    if (measured.lines) {
      line_median.push_back(measured.lines->median_ms);
      line_earliest.push_back(measured.lines->earliest_ms);
      line_latest.push_back(measured.lines->latest_ms);
    }
  }
  std::string found = std::to_string(fewest);
  // With 255 tones expected, runs that found between 253 and 255 print "253–255 of 255", and runs
  // that agree print a single number.
  if (most != fewest) {
    found += "–" + std::to_string(most);
  }
  found += " of " + std::to_string(intervals.size() + 1);
  std::string status_text;
  for (const int status : statuses) {
    status_text += (status_text.empty() ? "" : ", ") + std::to_string(status);
  }
  std::printf("| %s | %s | %s | %s |", library.name.c_str(), name_of(route.output), route.label.c_str(), found.c_str());
  // Three blank cells keep the later columns in place when no run found every tone.
  if (mean.empty()) {
    std::printf(" | | |");
  } else {
    std::printf(" %.3f | %.3f | %.3f |", median(mean), median(max), median(drift));
  }
  // Blank for routes whose recording does not tell when it was played, such as the wave writer.
  if (line_median.empty()) {
    std::printf(" | | |");
  } else {
    std::printf(" %.1f | %.1f | %.1f |", median(line_median), median(line_earliest), median(line_latest));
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
  // A directory given by hand takes the place of the build's own library, so at most two libraries
  // are measured.
  if (argc == 6) {
    libraries.push_back({argv[5], argv[4], true});
  } else if (!hanoi::testing::BUILT_OPENAL_SOFT_DIR.empty()) {
    libraries.push_back({std::string{hanoi::testing::BUILT_OPENAL_SOFT_VERSION},
                         std::string{hanoi::testing::BUILT_OPENAL_SOFT_DIR}, true});
  }
  // Three discs make 7 moves and so 7 tones, but only 6 onset-to-onset intervals.
  const auto intervals = [&] {
    auto all = hanoi::bench::schedule(static_cast<std::uint32_t>(std::stoul(discs)));
    all.pop_back();  // nothing follows the last tone
    return all;
  }();

  std::printf(
      "| OpenAL Soft | output | mixer period | tones found | mean abs error (ms) | max abs error (ms) | drift of the "
      "last onset (ms) | line − heard, median (ms) | earliest (ms) | latest (ms) | exit status | CPU / wall |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  for (const Library& library : libraries) {
    for (const Route& route : ROUTES) {
      if (route.output == Output::PIPEWIRE_NATIVE && !library.has_pipewire_backend) {
        continue;
      }
      // Caught for each route, so that a server which does not start costs one row and the
      // remaining routes are still measured.
      try {
        row(library, route, runs, program, discs, intervals);
      } catch (const std::exception& error) {
        std::fprintf(stderr, "rhythm: %s could not be measured: %s\n", name_of(route.output), error.what());
        std::printf("| %s | %s | %s | not measured: its server did not start | | | | | | | | |\n", library.name.c_str(),
                    name_of(route.output), route.label.c_str());
      }
    }
  }
  return 0;
}
