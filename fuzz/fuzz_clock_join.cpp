// The join of the device clock to the steady clock on any run of readings:
// stepping, standing still, jumping, stepping back, any latency, stops of
// the program. Whatever it has seen, it never puts a time that the latest
// reading shows later than that reading by more than the longest update
// (when it is mixed) and the longest latency on top (when it is heard): the
// timeline's entries come from these two, so none lies further ahead of its
// slot than that.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "playback_clock.hpp"

namespace {

using std::chrono::nanoseconds;

// Each reading is four bytes: the steady step, the device step (or a step
// back), the latency, and whether the program was stopped before it or a
// first tone's onset is held.
constexpr std::size_t BYTES_PER_READING = 4;

nanoseconds steady_step(std::uint8_t byte) {
  // Mostly polls and updates, now and then a long hold-up.
  return byte < 240 ? std::chrono::microseconds{byte * 500} : std::chrono::milliseconds{(byte - 239) * 800};
}

nanoseconds device_step(std::uint8_t byte, nanoseconds steady, hanoi::DeviceTime update) {
  switch (byte % 8) {
    case 0: return nanoseconds::zero();                            // standing still
    case 1: return -std::chrono::milliseconds{byte};               // a step back
    case 2: return steady + std::chrono::milliseconds{byte * 20};  // a jump
    default: return update * (byte / 64);                          // whole updates
  }
}

nanoseconds latency(std::uint8_t byte) {
  return byte == 255 ? nanoseconds{-1} : std::chrono::milliseconds{byte * 8};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span bytes(data, size);
  if (bytes.empty()) {
    return 0;
  }
  const hanoi::DeviceTime update = std::chrono::milliseconds{1 + (bytes[0] % 200)};
  hanoi::ClockJoin join{hanoi::ClockJoin::Clock::DEVICE, update};
  hanoi::ClockReading reading{.steady = hanoi::ToneClock::TimePoint{std::chrono::seconds{1}},
                              .device = hanoi::DeviceTime::zero(),
                              .latency = nanoseconds::zero()};
  for (std::size_t at = 1; at + BYTES_PER_READING <= bytes.size(); at += BYTES_PER_READING) {
    const nanoseconds steady = steady_step(bytes[at]);
    reading.steady += steady;
    reading.device = std::max(hanoi::DeviceTime::zero(), reading.device + device_step(bytes[at + 1], steady, update));
    reading.latency = latency(bytes[at + 2]);
    if ((bytes[at + 3] & 1U) != 0) {
      ++reading.continues;
    }
    join.add(reading);
    if ((bytes[at + 3] & 2U) != 0) {
      join.hold_heard_from(reading.device + std::chrono::milliseconds{bytes[at + 3]});
    }
    // A time a while ahead, as a slot is, and the one the reading shows.
    for (const hanoi::DeviceTime time : {reading.device, reading.device + std::chrono::seconds{2}}) {
      const hanoi::ToneClock::TimePoint reached = reading.steady + (time - reading.device);
      if (join.mixed_at(time) > reached + hanoi::LONGEST_UPDATE ||
          join.heard_at(time) > reached + hanoi::LONGEST_UPDATE + hanoi::MAX_DRAIN_WAIT) {
        std::abort();
      }
    }
  }
  return 0;
}
