// The path that users get, side by side with the plain C program: n-disc
// runs of each, in turn, through OpenAL Soft's pulse backend on each library,
// and two Markdown tables of what was measured:
//   device_clock_runs PROGRAM PLAIN_PROGRAM DISCS RUNS
// Through a private PulseAudio whose sink is a pipe read as it plays: from
// spawn to the first tone heard and to the first move line, each line less
// its tone's onset, CPU and peak RSS. Through PulseAudio's null sink, which
// takes up to 2 s of sound at once: each line against the schedule counted
// from the first. And how often each program woke (voluntary context
// switches of all its threads, OpenAL Soft's mixer among them) and its CPU
// over wall, on OpenAL Soft's null driver and through the pipe sink. Every
// figure is a median over the runs.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "built_openal_soft.hpp"
#include "child_process.hpp"
#include "run_figures.hpp"
#include "schedule.hpp"
#include "sound_server.hpp"
#include "temporary_directory.hpp"
#include "wav_analysis.hpp"

namespace {

using namespace std::chrono_literals;
using hanoi::bench::median;
using hanoi::testing::SoundServer;

// A null-driver run uses only the directory from here, while a server run also goes through
// environment_for. The name is printed as the first cell of each row.
struct Library {
  std::string name;
  std::string directory;  // empty: the system's own
};

// The text is pasted under [general] in each run's alsoft.conf, so it has to be whole lines of
// that file's syntax. Empty text leaves OpenAL Soft to its own defaults.
struct Period {
  std::string config;  // for [general] in OpenAL Soft's configuration
  std::string label;
};

// The second entry makes the mixer hold far more sound than usual: 4096 × 3 is 12288 frames, about
// 279 ms at 44100 frames a second.
const std::vector<Period> PERIODS{{"", "default"}, {"period_size=4096\nperiods=3\n", "4096 frames × 3"}};

// The label is also the key under which pipe_tables and null_sink_table gather figures, so the two
// programs need different labels or their runs would be merged.
struct Program {
  std::string label;
  std::string path;
};

// Keeps fractions of a millisecond, and is negative when "to" lies before "from". The callers rely
// on that sign for a recording that began before the program did, and for lines that came early.
double ms_between(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// The prefix has to match what both programs print for a move. Lines with other text are passed
// over, and a run without a move gives nullopt.
std::optional<std::chrono::steady_clock::time_point> first_move_line(const hanoi::testing::StampedRun& run) {
  for (const auto& line : run.lines) {
    if (line.text.starts_with("Moving disc size ")) {
      return line.came;
    }
  }
  return std::nullopt;
}

// One run's environment: the server's, OpenAL Soft's configuration, and the
// library.
std::vector<std::string> environment_for(const SoundServer& server, const Library& library,
                                         const std::filesystem::path& config) {
  std::vector<std::string> environment;
  for (const auto& [name, value] : server.client_environment()) {
    environment.push_back(name + "=" + value);
  }
  // Names the run's own configuration file, which has to be written before the program is spawned.
  environment.push_back("ALSOFT_CONF=" + config.string());
  // With no directory the variable is left out, and the dynamic loader finds the system's library
  // by its usual search.
  if (!library.directory.empty()) {
    environment.push_back("LD_LIBRARY_PATH=" + library.directory);
  }
  return environment;
}

// While heard is false the other fields keep their zeros and mean nothing, and PipeFigures::add
// drops the run. The line offsets stay empty unless every_tone is true.
struct PipeRun {
  bool heard = false;  // a tone and a move line
  bool every_tone = false;
  double first_tone_ms = 0;  // from spawn
  double first_line_ms = 0;
  std::vector<double> line_offsets_ms;
  double cpu_share = 0;
  long peak_rss_kib = 0;
};

// One run through a fresh server. The recording brackets the program's whole life, and the result
// is put together from three sources: the stamped lines, the tones found in the recording, and the
// resource usage of the child.
PipeRun pipe_run(const Library& library, const Period& period, const Program& program, const std::string& discs,
                 std::size_t tones_expected) {
  // Declared before the server, so it is destroyed after it.
  const hanoi::testing::TemporaryDirectory directory{"hanoi-device-clock-"};
  const auto config = directory.path() / "alsoft.conf";
  // The stream is a temporary, closed and flushed at the end of this statement, so the file is
  // complete before the program reads it.
  std::ofstream{config} << "[general]\n" << period.config;
  SoundServer server(SoundServer::Kind::PULSEAUDIO);
  // Recording begins before the spawn, so that the first tone cannot be missed.
  server.start_recording();
  const auto run =
      hanoi::testing::stamped_run_of({program.path, discs}, environment_for(server, library, config), 2min);
  const auto recording = server.stop_recording(1s);
  const auto first_sample = server.recording_start();
  PipeRun measured;
  // A failed or timed-out run, or one whose recording has no known start, is returned with heard
  // still false.
  if (!run.has_value() || run->status != 0 || !first_sample.has_value()) {
    return measured;
  }
  // A plain program's tones may run into each other where the mixer starts
  // them an update late; its first is still the first sound.
  const auto tones = hanoi::testing::find_tones(recording);
  const auto line = first_move_line(*run);
  measured.heard = !tones.empty() && line.has_value();
  if (!measured.heard) {
    return measured;
  }
  // The count has to match exactly: two tones that ran together are found as one, and the lines
  // could then no longer be paired with tones one to one.
  measured.every_tone = tones.size() == tones_expected;
  // A tone's start counts from the first sample, so the distance from spawn to that sample is
  // added. If recording began 40 ms before the spawn and the tone lies 160 ms into it, the sum is
  // -40 + 160 = 120 ms.
  measured.first_tone_ms = ms_between(run->started, *first_sample) + tones.front().start_ms;
  measured.first_line_ms = ms_between(run->started, *line);
  if (measured.every_tone) {
    measured.line_offsets_ms = hanoi::bench::line_offsets_ms(run->lines, tones, *first_sample);
  }
  // There is at least one line here, because a move line was found above. The wall time ends at
  // the last line, not at the exit.
  const double wall_s = ms_between(run->started, run->lines.back().came) / 1000;
  measured.cpu_share = hanoi::bench::cpu_seconds(run->usage) / wall_s;
  // Linux gives ru_maxrss in KiB, so no conversion is needed.
  measured.peak_rss_kib = run->usage.ru_maxrss;
  return measured;
}

// How often a whole run woke, and its CPU time over its wall time.
struct Wakes {
  // A thread that blocks and is woken again counts one voluntary switch, which is why the number
  // stands for wake-ups.
  double voluntary = 0;
  double cpu_share = 0;
};

// The share is a fraction: 0.05 s of CPU in 2.5 s of wall time gives 0.02, which wake_up_table
// prints as 2.00 %.
Wakes wakes_of(const rusage& usage, double wall_s) {
  return {.voluntary = static_cast<double>(usage.ru_nvcsw), .cpu_share = hanoi::bench::cpu_seconds(usage) / wall_s};
}

// OpenAL Soft's null driver: its mixer runs in real time, with a device
// clock and no server.
std::optional<Wakes> null_driver_wakes(const Library& library, const Program& program, const std::string& discs) {
  std::vector<std::string> environment{"ALSOFT_DRIVERS=null"};
  if (!library.directory.empty()) {
    environment.push_back("LD_LIBRARY_PATH=" + library.directory);
  }
  const auto run = hanoi::testing::stamped_run_of({program.path, discs}, environment, 2min);
  // Read as soon as the run returns, so the wall time takes in the program's teardown as well,
  // unlike that of pipe_run.
  const auto ended = std::chrono::steady_clock::now();
  if (!run.has_value() || run->status != 0) {
    return std::nullopt;
  }
  return wakes_of(run->usage, ms_between(run->started, ended) / 1000);
}

// Sets up the same server and recording as pipe_run with the default mixer period, but looks only
// at the resource usage. The recorded sound is thrown away.
std::optional<Wakes> pipe_sink_wakes(const Library& library, const Program& program, const std::string& discs) {
  const hanoi::testing::TemporaryDirectory directory{"hanoi-device-clock-"};
  const auto config = directory.path() / "alsoft.conf";
  std::ofstream{config} << "[general]\n";
  SoundServer server(SoundServer::Kind::PULSEAUDIO);
  server.start_recording();
  const auto run =
      hanoi::testing::stamped_run_of({program.path, discs}, environment_for(server, library, config), 2min);
  // Taken before stop_recording, so that the time spent ending the recording does not count as the
  // program's and lower its CPU share.
  const auto ended = std::chrono::steady_clock::now();
  static_cast<void>(server.stop_recording(1s));
  if (!run.has_value() || run->status != 0) {
    return std::nullopt;
  }
  return wakes_of(run->usage, ms_between(run->started, ended) / 1000);
}

// Both outputs are measured through one function pointer type, so a further output needs only a
// function of the same signature and an entry in the list.
void wake_up_table(const std::vector<Library>& libraries, const Program& ours, const Program& theirs,
                   const std::string& discs, int runs) {
  std::printf(
      "\n| OpenAL Soft | output | runs | wake-ups, hanoi-tones | plain C | ratio (goal: at most 1.2) | CPU / wall, "
      "hanoi-tones | plain C | ratio (goal: at most 1.1) |\n|---|---|---|---|---|---|---|---|---|\n");
  using Measure = std::optional<Wakes> (*)(const Library&, const Program&, const std::string&);
  const std::vector<std::pair<std::string, Measure>> outputs{{"null driver", null_driver_wakes},
                                                             {"PulseAudio, pipe sink", pipe_sink_wakes}};
  for (const Library& library : libraries) {
    for (const auto& [output, measure] : outputs) {
      std::vector<double> our_wakes;
      std::vector<double> plain_wakes;
      std::vector<double> our_cpu;
      std::vector<double> plain_cpu;
      for (int i = 0; i < runs; ++i) {  // in turn, so that both see the same machine
        const auto mine = measure(library, ours, discs);
        const auto plain = measure(library, theirs, discs);
        // A round counts only if both programs succeeded, so the four lists stay equally long and
        // both medians cover the same rounds. The size of one list is then the number of good
        // rounds.
        if (mine.has_value() && plain.has_value()) {
          our_wakes.push_back(mine->voluntary);
          plain_wakes.push_back(plain->voluntary);
          our_cpu.push_back(mine->cpu_share * 100);
          plain_cpu.push_back(plain->cpu_share * 100);
        }
      }
      // The ratios are taken between medians, not round by round: medians of 1200 and 1000
      // wake-ups give 1.20.
      std::printf("| %s | %s | %zu of %d | %.0f | %.0f | %.2f | %.2f %% | %.2f %% | %.2f |\n", library.name.c_str(),
                  output.c_str(), our_wakes.size(), runs, median(our_wakes), median(plain_wakes),
                  median(our_wakes) / median(plain_wakes), median(our_cpu), median(plain_cpu),
                  median(our_cpu) / median(plain_cpu));
      std::fflush(stdout);
    }
  }
}

// A status of -1 means that the run gave no result at all. The times are filled in only when
// every_line is true.
struct NullSinkRun {
  bool every_line = false;
  int status = -1;
  double earliest_ms = 0;  // the lines against the schedule from the first
  double latest_ms = 0;
  double span_s = 0;  // from the first line to the last
};

// No recording is made here: the lines are compared with one another and with the schedule, never
// with the sound.
NullSinkRun null_sink_run(const Library& library, const Program& program, const std::string& discs,
                          const std::vector<double>& periods_ms) {
  const hanoi::testing::TemporaryDirectory directory{"hanoi-device-clock-"};
  const auto config = directory.path() / "alsoft.conf";
  std::ofstream{config} << "[general]\n";
  SoundServer server(SoundServer::Kind::PULSEAUDIO_NULL_SINK);
  const auto run =
      hanoi::testing::stamped_run_of({program.path, discs}, environment_for(server, library, config), 2min);
  NullSinkRun measured;
  if (!run.has_value()) {
    return measured;
  }
  // Stored before the line count is checked, so a program that failed halfway still reports its
  // status. null_sink_table asks for both a full set of lines and status 0.
  measured.status = run->status;
  std::vector<std::chrono::steady_clock::time_point> came;
  for (const auto& line : run->lines) {
    if (line.text.starts_with("Moving disc size ")) {
      came.push_back(line.came);
    }
  }
  // Each line needs its own period below, so a missing or extra line would shift all later
  // comparisons or index past the schedule.
  measured.every_line = came.size() == periods_ms.size();
  if (!measured.every_line) {
    return measured;
  }
  // The due time is the sum of the periods before a line. With periods of 100 ms and lines at 0,
  // 98 and 205 ms, the lines are due at 0, 100 and 200, so the offsets are 0, -2 and 5. The first
  // is 0 by definition, so earliest is at most 0 and latest at least 0.
  double due_ms = 0;
  for (std::size_t i = 0; i < came.size(); ++i) {
    const double offset_ms = ms_between(came.front(), came[i]) - due_ms;
    measured.earliest_ms = std::min(measured.earliest_ms, offset_ms);
    measured.latest_ms = std::max(measured.latest_ms, offset_ms);
    due_ms += periods_ms[i];
  }
  measured.span_s = ms_between(came.front(), came.back()) / 1000;
  return measured;
}

// The vectors may differ in length: the line figures come only from runs with every tone, the rest
// from any run that was heard.
struct PipeFigures {
  int complete = 0;
  std::vector<double> first_tone_ms;
  std::vector<double> first_line_ms;
  std::vector<double> line_median_ms;
  std::vector<double> line_earliest_ms;
  std::vector<double> line_latest_ms;
  std::vector<double> cpu_percent;
  std::vector<double> rss_kib;

  void add(const PipeRun& run) {
    if (!run.heard) {
      return;
    }
    complete += run.every_tone ? 1 : 0;
    first_tone_ms.push_back(run.first_tone_ms);
    first_line_ms.push_back(run.first_line_ms);
    if (!run.line_offsets_ms.empty()) {
      // Each run is first reduced to three numbers. The table then shows the median of those, so
      // its "earliest" is a typical run's earliest line and not the earliest of all runs.
      line_median_ms.push_back(median(run.line_offsets_ms));
      line_earliest_ms.push_back(*std::ranges::min_element(run.line_offsets_ms));
      line_latest_ms.push_back(*std::ranges::max_element(run.line_offsets_ms));
    }
    cpu_percent.push_back(run.cpu_share * 100);
    rss_kib.push_back(static_cast<double>(run.peak_rss_kib));
  }
};

// Fills the first table while measuring and saves the differences for a second one, since a
// Markdown table cannot be interrupted by rows of another.
void pipe_tables(const std::vector<Library>& libraries, const Program& ours, const Program& theirs,
                 const std::string& discs, int runs, std::size_t tones_expected) {
  std::printf(
      "| OpenAL Soft | mixer period | program | runs with every tone | spawn to first tone heard (ms) | spawn to "
      "first move line (ms) | line − heard, median (ms) | earliest (ms) | latest (ms) | CPU / wall | peak RSS "
      "(KiB) |\n|---|---|---|---|---|---|---|---|---|---|---|\n");
  struct Difference {
    std::string row;
    std::vector<double> first_tone_ms;
    std::vector<double> first_line_ms;
  };
  std::vector<Difference> differences;
  for (const Library& library : libraries) {
    for (const Period& period : PERIODS) {
      std::map<std::string, PipeFigures> figures;
      // The row text already holds two cells with the bar between them, which is why the second
      // table prints it with one %s.
      Difference difference{library.name + " | " + period.label, {}, {}};
      for (int i = 0; i < runs; ++i) {  // in turn, so that both see the same machine
        const PipeRun mine = pipe_run(library, period, ours, discs, tones_expected);
        const PipeRun plain = pipe_run(library, period, theirs, discs, tones_expected);
        figures[ours.label].add(mine);
        figures[theirs.label].add(plain);
        // The programs are compared within a round, and the median is taken of the differences.
        // With 100, 150 and 200 against 120, 90 and 130 the differences are -20, 60 and 70, median
        // 60, where the medians alone would differ by 30.
        if (mine.heard && plain.heard) {
          difference.first_tone_ms.push_back(mine.first_tone_ms - plain.first_tone_ms);
          difference.first_line_ms.push_back(mine.first_line_ms - plain.first_line_ms);
        }
      }
      for (const Program* program : {&ours, &theirs}) {
        const PipeFigures& f = figures[program->label];
        std::printf("| %s | %s | %s | %d of %d | %.1f | %.1f | %.1f | %.1f | %.1f | %.2f %% | %.0f |\n",
                    library.name.c_str(), period.label.c_str(), program->label.c_str(), f.complete, runs,
                    median(f.first_tone_ms), median(f.first_line_ms), median(f.line_median_ms),
                    median(f.line_earliest_ms), median(f.line_latest_ms), median(f.cpu_percent), median(f.rss_kib));
      }
      differences.push_back(std::move(difference));
      // Shows each finished pair of rows at once, even when the output goes to a file, and keeps
      // it if a later server fails to start.
      std::fflush(stdout);
    }
  }
  std::printf(
      "\n| OpenAL Soft | mixer period | first tone heard, ours less plain's (ms; goal: at most 30) | first move line, "
      "ours less plain's (ms) |\n|---|---|---|---|\n");
  for (const Difference& d : differences) {
    std::printf("| %s | %.1f | %.1f |\n", d.row.c_str(), median(d.first_tone_ms), median(d.first_line_ms));
  }
}

void null_sink_table(const std::vector<Library>& libraries, const Program& ours, const Program& theirs,
                     const std::string& discs, int runs, const std::vector<double>& periods_ms) {
  double ideal_s = 0;
  // The last period is left out because no line follows it: periods of 100, 141 and 100 ms put
  // 0.241 s between the first line and the last.
  for (std::size_t i = 0; i + 1 < periods_ms.size(); ++i) {
    ideal_s += periods_ms[i] / 1000;
  }
  std::printf(
      "\n| OpenAL Soft | program | runs with every line, status 0 | earliest line against the schedule (ms) | latest "
      "(ms) | first line to last (s; ideal %.2f) |\n|---|---|---|---|---|---|\n",
      ideal_s);
  for (const Library& library : libraries) {
    std::map<std::string, std::vector<NullSinkRun>> all;
    for (int i = 0; i < runs; ++i) {
      // The programs alternate within each round, so a slow change in the machine's load falls on
      // both.
      for (const Program* program : {&ours, &theirs}) {
        all[program->label].push_back(null_sink_run(library, *program, discs, periods_ms));
      }
    }
    for (const Program* program : {&ours, &theirs}) {
      int complete = 0;
      std::vector<double> earliest;
      std::vector<double> latest;
      std::vector<double> span;
      for (const NullSinkRun& run : all[program->label]) {
        // Incomplete or failed runs are left out of the medians and show only as a lower count in
        // the "runs" cell.
        if (run.every_line && run.status == 0) {
          ++complete;
          earliest.push_back(run.earliest_ms);
          latest.push_back(run.latest_ms);
          span.push_back(run.span_s);
        }
      }
      std::printf("| %s | %s | %d of %d | %.1f | %.1f | %.2f |\n", library.name.c_str(), program->label.c_str(),
                  complete, runs, median(earliest), median(latest), median(span));
    }
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: device_clock_runs PROGRAM PLAIN_PROGRAM DISCS RUNS\n");
    return 2;
  }
  const Program ours{"hanoi-tones", argv[1]};
  const Program theirs{"plain C", argv[2]};
  const std::string discs = argv[3];
  const int runs = std::atoi(argv[4]);
  std::vector<Library> libraries{{"the system's", ""}};
  // An empty path means that the build made no library of its own, and then only the system's is
  // measured.
  if (!hanoi::testing::BUILT_OPENAL_SOFT_DIR.empty()) {
    libraries.push_back(
        {std::string{hanoi::testing::BUILT_OPENAL_SOFT_VERSION}, std::string{hanoi::testing::BUILT_OPENAL_SOFT_DIR}});
  }
  // One period for each move, so its size is also the number of tones and lines expected of a run.
  const auto periods_ms = hanoi::bench::schedule(static_cast<std::uint32_t>(std::stoul(discs)));
  // An exception ends the whole benchmark with status 1, but the rows already flushed remain.
  try {
    pipe_tables(libraries, ours, theirs, discs, runs, periods_ms.size());
    null_sink_table(libraries, ours, theirs, discs, runs, periods_ms);
    wake_up_table(libraries, ours, theirs, discs, runs);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "device_clock_runs: %s\n", error.what());
    return 1;
  }
  return 0;
}
