#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/shared_library.hpp"

namespace hanoi::testing {

// The in-process side of the fake OpenAL: the program under test loads it by
// name (on Linux the tests run with LD_LIBRARY_PATH pointing at it; on
// Windows it lies beside the test program); this handle scripts it and reads
// what it recorded.
class FakeOpenAl {
 public:
  FakeOpenAl();
  FakeOpenAl(const FakeOpenAl&) = delete;
  FakeOpenAl& operator=(const FakeOpenAl&) = delete;
  FakeOpenAl(FakeOpenAl&&) = delete;
  FakeOpenAl& operator=(FakeOpenAl&&) = delete;
  ~FakeOpenAl() = default;

  // Forgets every call and object and starts over with `script`.
  void configure(const std::string& script) const;
  [[nodiscard]] std::vector<std::string> calls() const;
  [[nodiscard]] std::vector<unsigned char> last_buffer_data() const;
  // The same, as the 16-bit samples they are.
  [[nodiscard]] std::vector<std::int16_t> last_buffer_samples() const;
  // From now on ALC_DEVICE_CLOCK_SOFT reads `nanoseconds`, until set again.
  void set_device_clock(std::chrono::nanoseconds nanoseconds) const;

 private:
  platform::LoadedLibrary library_;
  void (*configure_)(const char*);
  const char* (*log_)();
  const void* (*last_buffer_data_)(std::size_t*);
  void (*set_device_clock_)(long long);
};

}  // namespace hanoi::testing
