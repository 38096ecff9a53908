/*
 * Loads the fake OpenAL into the test process and looks up its four control functions once, in the
 * constructor, which throws if the library or one of them is not found. The methods call through
 * those pointers and copy what comes back into strings and vectors of their own.
 */
#include "fake_openal_control.hpp"

#include <cstring>
#include <sstream>
#include <stdexcept>

#include "platform/shared_library.hpp"

namespace hanoi::testing {
namespace {

// Loaded by the name the program loads first, so that both get the one copy.
platform::LoadedLibrary load_the_fake() {
  auto library = platform::load_library(platform::openal_library_names().front());
  if (!library) {
    throw std::runtime_error("the fake OpenAL cannot be loaded: " + library.error());
  }
  return std::move(library).value();
}

template <typename Function>
Function look_up(const platform::LoadedLibrary& library, const char* name) {
  auto symbol = platform::find_symbol(library, name);
  // A real OpenAL does not export these names, so a failed lookup tells that the wrong library was
  // found.
  if (!symbol) {
    throw std::runtime_error("the OpenAL library found is not the fake: run the tests through ctest");
  }
  return reinterpret_cast<Function>(*symbol);  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
}

}  // namespace

// The lookups need library_ loaded already, which holds because it is declared before the
// pointers.
FakeOpenAl::FakeOpenAl()
    : library_(load_the_fake()),
      configure_(look_up<void (*)(const char*)>(library_, "fake_openal_configure")),
      log_(look_up<const char* (*)()>(library_, "fake_openal_log")),
      last_buffer_data_(look_up<const void* (*)(std::size_t*)>(library_, "fake_openal_last_buffer_data")),
      set_device_clock_(look_up<void (*)(long long)>(library_, "fake_openal_set_device_clock")) {}

void FakeOpenAl::configure(const std::string& script) const {
  configure_(script.c_str());
}

std::vector<std::string> FakeOpenAl::calls() const {
  std::vector<std::string> lines;
  std::istringstream log(log_());
  // A newline ends a line and does not start another: "a\nb\n" gives two entries, an empty log
  // none.
  for (std::string line; std::getline(log, line);) {
    lines.push_back(line);
  }
  return lines;
}

void FakeOpenAl::set_device_clock(std::chrono::nanoseconds nanoseconds) const {
  set_device_clock_(nanoseconds.count());
}

std::vector<std::int16_t> FakeOpenAl::last_buffer_samples() const {
  const auto bytes = last_buffer_data();
  // Whole samples only: 5 bytes give 2 samples, and the odd byte is dropped.
  std::vector<std::int16_t> samples(bytes.size() / sizeof(std::int16_t));
  // An empty vector's data() may be null, which memcpy must not be given even for 0 bytes.
  if (!samples.empty()) {
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(std::int16_t));
  }
  return samples;
}

std::vector<unsigned char> FakeOpenAl::last_buffer_data() const {
  std::size_t bytes = 0;
  const auto* data = static_cast<const unsigned char*>(last_buffer_data_(&bytes));
  return {data, data + bytes};
}

}  // namespace hanoi::testing
