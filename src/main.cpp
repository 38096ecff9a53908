// hanoi-tones: solves the Tower of Hanoi and plays every move as a tone.

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "audio_setup.hpp"
#include "command_line.hpp"
#include "console.hpp"
#include "platform/arguments.hpp"
#include "platform/streams.hpp"
#include "platform/watchdog.hpp"
#include "solver.hpp"
#include "tone_player.hpp"

namespace {

constexpr int PLAYBACK_FAILED_STATUS = 2;

// A tone that was not heard ends the run at once: the failure line, then
// status 2, with nothing released.
void end_if_unheard(const hanoi::AudioResult<void>& played) {
  if (!played) {
    hanoi::write_stdout_line("Failed to play sound: " + played.error().description() + "\n");
    hanoi::platform::exit_now(PLAYBACK_FAILED_STATUS);
  }
}

// The moves of a real run: tones to the output device, and lines to standard
// output when the player has them heard.
class PlayedMoves final : public hanoi::MoveSink {
 public:
  explicit PlayedMoves(hanoi::TonePlayer& player) : player_(player) {}

  void write_line(std::string_view line) override { player_.queue_line(line); }
  void play_move_tone(float frequency_hz, std::uint32_t length_ms) override {
    end_if_unheard(player_.play_tone(frequency_hz, length_ms));
  }

 private:
  hanoi::TonePlayer& player_;
};

class StandardOutputLines final : public hanoi::LineDisplay {
 public:
  void show(std::string_view lines) override { hanoi::write_stdout_line(lines); }
};

// A bad argument's diagnostic goes on with the usage, on a line of its own.
constexpr std::string_view USAGE = "\nusage: hanoi-tones [DISCS]";

// Every argument is converted to UTF-8 text before any is read.
std::vector<std::string> read_arguments(int argc, char* argv[]) {
  auto arguments = hanoi::platform::utf8_arguments(argc, argv);
  if (!arguments) {
    hanoi::fatal_stop("reading the command line", arguments.error() + std::string{USAGE});
  }
  return std::move(arguments).value();
}

std::uint32_t disc_count(const std::vector<std::string>& arguments) {
  const std::vector<std::string_view> views(arguments.begin(), arguments.end());
  const auto count = hanoi::disc_count_argument(views);
  if (!count) {
    hanoi::fatal_stop("reading the number of discs", std::string{hanoi::describe(count.error())} + std::string{USAGE});
  }
  return *count;
}

// Declared after the output, so that it is destroyed first: the output's
// teardown, on a normal end or while a fatal stop unwinds, is watched too.
class WatchedTeardown {
 public:
  WatchedTeardown() = default;
  WatchedTeardown(const WatchedTeardown&) = delete;
  WatchedTeardown& operator=(const WatchedTeardown&) = delete;
  WatchedTeardown(WatchedTeardown&&) = delete;
  WatchedTeardown& operator=(WatchedTeardown&&) = delete;
  ~WatchedTeardown() { hanoi::platform::watch_step("closing the audio output"); }
};

int run(int argc, char* argv[]) {
  if (auto prepared = hanoi::platform::prepare_standard_streams(); !prepared) {
    hanoi::fatal_stop("opening /dev/null on a closed standard descriptor", prepared.error());
  }
  hanoi::platform::prepare_watchdog(hanoi::PROGRAM_NAME, hanoi::FATAL_STATUS);
  const std::vector<std::string> arguments = read_arguments(argc, argv);
  const std::uint32_t discs = disc_count(arguments);

  auto output = hanoi::init_audio();
  if (!output) {
    hanoi::fatal_stop("setting up the audio output", output.error().diagnostic());
  }
  const WatchedTeardown watched_teardown;
  hanoi::platform::stop_watching();
  if (discs > 0) {
    hanoi::SteadyToneClock clock;
    StandardOutputLines lines;
    hanoi::TonePlayer player{**output, clock, lines};
    PlayedMoves moves{player};
    hanoi::move_tower(moves, discs, 1, 3, 1, discs);
    end_if_unheard(player.finish());
  }
  return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  try {
    return run(argc, argv);
  } catch (const hanoi::FatalStop&) {
    return hanoi::FATAL_STATUS;
  } catch (const std::exception& error) {
    // Not one of ours (std::bad_alloc, say): still an orderly fatal stop,
    // and write_diagnostic allocates nothing.
    hanoi::write_diagnostic("running", error.what());
    return hanoi::FATAL_STATUS;
  }
}
