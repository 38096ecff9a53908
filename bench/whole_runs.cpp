// Times whole runs of hanoi-tones and of the plain C program against OpenAL
// Soft's null driver, through the timing proxy, and prints a Markdown table:
//   whole_runs REAL_LIBOPENAL
// Every figure is the median of its repetitions, both programs measured in
// turn in the same run.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "schedule.hpp"
#include "tone_player.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// The fields start at zero, and the four that need the event log or the schedule stay so for a run
// that is stopped early or logs no tone.
struct Run {
  double wall_ms = 0;
  double first_play_ms = 0;   // start to the first alSourcePlay
  double playback_ratio = 0;  // first alSourcePlay to the teardown, less the drain wait, over the ideal
  double overhead_ms = 0;     // median over the moves of (time to the next tone) - (length + pause)
  double cpu_share = 0;       // user + system time over wall time
  long peak_rss_kb = 0;
};

double seconds_of(timespec t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Takes its own copy because it sorts. An even count averages the middle two, so 1, 2, 4, 9 gives
// 3, and an empty list gives 0.
double median(std::vector<double> values) {
  if (values.empty()) {
    return 0;
  }
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Spawns the program under the proxy, waits for it to end, then turns the logged events into
// figures. A positive stop_after_s sends SIGTERM after that many seconds.
Run measure(const char* program, const std::string& discs, const std::string& real_openal, double stop_after_s = 0) {
  // The name holds this process's id, not the child's, so successive runs use the same path. Each
  // run removes the log at its end, and two runs must not overlap.
  const std::string log = "/tmp/hanoi-bench-events-" + std::to_string(::getpid());
  std::vector<std::string> env{"ALSOFT_DRIVERS=null", std::string("LD_LIBRARY_PATH=") + PROXY_DIR,
                               "BENCH_REAL_OPENAL=" + real_openal, "BENCH_EVENT_LOG=" + log};
  std::vector<char*> envp;
  // The child gets these four variables and nothing else of this environment. envp points into the
  // strings of env, so env must not change or go away before the spawn.
  for (std::string& entry : env) {
    envp.push_back(entry.data());
  }
  envp.push_back(nullptr);
  // argv needs writable character pointers, hence these local copies.
  std::string name = program;
  std::string count = discs;
  std::vector<char*> argv{name.data(), count.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);

  // Read just before the spawn, so process start-up counts in the wall time. The log's times are
  // subtracted from it and so have to be seconds on the same monotonic clock.
  timespec start{};
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid = 0;
  if (::posix_spawn(&pid, program, &actions, nullptr, argv.data(), envp.data()) != 0) {
    std::perror("posix_spawn");
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  if (stop_after_s > 0) {
    std::this_thread::sleep_for(std::chrono::duration<double>(stop_after_s));
    ::kill(pid, SIGTERM);
  }
  int status = 0;
  // wait4 reaps this child and reports its own usage, so earlier runs do not add to the figures.
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  timespec end{};
  ::clock_gettime(CLOCK_MONOTONIC, &end);

  Run run;
  run.wall_ms = (seconds_of(end) - seconds_of(start)) * 1000;
  // Microseconds times 1000 fill the nanosecond field. The factor 1000 below turns CPU seconds
  // into ms to match the wall time: 0.05 s over 2000 ms is a share of 0.025.
  run.cpu_share = (seconds_of({usage.ru_utime.tv_sec, usage.ru_utime.tv_usec * 1000}) +
                   seconds_of({usage.ru_stime.tv_sec, usage.ru_stime.tv_usec * 1000})) *
                  1000 / run.wall_ms;
  run.peak_rss_kb = usage.ru_maxrss;

  std::vector<double> plays;
  double destroyed = 0;
  double drain_ms = 0;
  std::ifstream events(log);
  // Times become ms since the spawn. Other events are skipped, and if the context is destroyed
  // more than once the last time stands.
  for (std::string line; std::getline(events, line);) {
    std::istringstream fields(line);
    std::string event;
    double at = 0;
    fields >> event >> at;
    if (event == "alSourcePlay") {
      plays.push_back((at - seconds_of(start)) * 1000);
    } else if (event == "alcDestroyContext") {
      destroyed = (at - seconds_of(start)) * 1000;
    }
  }
  // Without the device clock, which the proxy hides, hanoi-tones waits its
  // fallback for the drain from its last tone's end, over that tone's pause,
  // and the plain program none after the pause. The last move is always the
  // smallest disc's.
  if (std::string_view{program} == HANOI_PROGRAM) {
    const std::uint32_t last_length = hanoi::tone_length_ms(1);
    drain_ms = static_cast<double>(hanoi::FALLBACK_DRAIN_WAIT.count()) - hanoi::bench::pause_ms(last_length);
  }
  ::unlink(log.c_str());
  // A stopped run keeps its wall time, CPU share and peak memory. Returning here also keeps a huge
  // disc count away from schedule(), whose 64-bit shift is defined only for counts below 64.
  if (stop_after_s > 0 || plays.empty()) {
    return run;
  }
  const std::vector<double> periods = hanoi::bench::schedule(static_cast<std::uint32_t>(std::stoul(discs)));
  run.first_play_ms = plays.front();
  std::vector<double> overheads;
  // Play i belongs to move i + 1, so periods[i] is its ideal spacing. Plays at 100 and 450 ms with
  // a period of 340 ms give an overhead of 10 ms.
  for (std::size_t i = 0; i + 1 < plays.size(); ++i) {
    overheads.push_back(plays[i + 1] - plays[i] - periods[i]);
  }
  // The last tone has no successor, so the teardown, less the drain wait, marks the end of its
  // period.
  overheads.push_back(destroyed - plays.back() - drain_ms - periods.back());
  run.overhead_ms = median(overheads);
  double ideal = 0;
  for (const double period : periods) {
    ideal += period;
  }
  // A ratio of 1 means that the run kept exactly to the schedule; 1.01 means that it took one
  // percent longer.
  run.playback_ratio = (destroyed - plays.front() - drain_ms) / ideal;
  return run;
}

// Each field gets its own median, so the result can combine figures from different runs. The
// pointer to member lets one lambda serve both the double fields and the long one.
Run median_of(const std::vector<Run>& runs) {
  const auto pick = [&](auto field) {
    std::vector<double> values;
    for (const Run& run : runs) {
      values.push_back(static_cast<double>(run.*field));
    }
    return median(values);
  };
  Run m;
  m.wall_ms = pick(&Run::wall_ms);
  m.first_play_ms = pick(&Run::first_play_ms);
  m.playback_ratio = pick(&Run::playback_ratio);
  m.overhead_ms = pick(&Run::overhead_ms);
  m.cpu_share = pick(&Run::cpu_share);
  m.peak_rss_kb = static_cast<long>(pick(&Run::peak_rss_kb));
  return m;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: whole_runs REAL_LIBOPENAL\n");
    return 2;
  }
  const std::string real_openal = argv[1];
  // Line buffering makes each finished row appear at once even when the output goes to a file or a
  // pipe.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::printf(
      "| program | discs | runs | wall (ms) | playback / ideal | overhead per move (ms) | CPU / wall | start to first "
      "tone (ms) | peak RSS (KiB) |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|\n");
  struct Pair {
    Run ours;
    Run theirs;
  };
  std::vector<Pair> pairs;
  for (const char* discs : {"1", "4", "7"}) {
    // Seven discs take 127 moves, so that case is repeated less. Both counts are odd, which makes
    // every median a value that was really measured.
    const int repetitions = std::string(discs) == "7" ? 3 : 7;
    std::vector<Run> ours;
    std::vector<Run> theirs;
    for (int i = 0; i < repetitions; ++i) {  // alternate, so both see the same machine
      ours.push_back(measure(HANOI_PROGRAM, discs, real_openal));
      theirs.push_back(measure(PLAIN_PROGRAM, discs, real_openal));
    }
    pairs.push_back({median_of(ours), median_of(theirs)});
    for (const auto& [label, run] :
         {std::pair{"hanoi-tones", pairs.back().ours}, std::pair{"plain C", pairs.back().theirs}}) {
      std::printf("| %s | %s | %d | %.1f | %.5f | %.3f | %.2f %% | %.1f | %ld |\n", label, discs, repetitions,
                  run.wall_ms, run.playback_ratio, run.overhead_ms, run.cpu_share * 100, run.first_play_ms,
                  run.peak_rss_kb);
    }
  }
  std::printf("\n| ours / theirs | 1 disc | 4 discs | 7 discs |\n|---|---|---|---|\n");
  // Divides one median by the other, so a value below 1 means that the first program's figure is
  // the smaller.
  const auto ratios = [&](const char* label, auto field) {
    std::printf("| %s |", label);
    for (const Pair& pair : pairs) {
      std::printf(" %.3f |", static_cast<double>(pair.ours.*field) / static_cast<double>(pair.theirs.*field));
    }
    std::printf("\n");
  };
  ratios("start to first tone", &Run::first_play_ms);
  ratios("overhead per move", &Run::overhead_ms);
  ratios("peak RSS", &Run::peak_rss_kb);

  std::vector<Run> one;
  std::vector<Run> largest;
  for (int i = 0; i < 3; ++i) {
    one.push_back(measure(HANOI_PROGRAM, "1", real_openal));
    // The largest 32-bit count could never play to its end, so it is stopped after 2 s and only
    // its peak memory is used.
    largest.push_back(measure(HANOI_PROGRAM, "4294967295", real_openal, 2.0));
  }
  std::printf(
      "\n| hanoi-tones peak RSS | KiB |\n|---|---|\n| 1 disc | %ld |\n| 4294967295 discs, stopped after 2 s | %ld |\n",
      median_of(one).peak_rss_kb, median_of(largest).peak_rss_kb);
  return 0;
}
