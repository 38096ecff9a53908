#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "audio_setup.hpp"
#include "fake_openal_control.hpp"

namespace hanoi::testing {

// The value, or an exception that fails the test with `what` and the error:
// a set-up that fails must not go on to dereference what it did not make.
template <typename T>
T value_or_throw(AudioResult<T>&& result, const std::string& what) {
  if (!result) {
    throw std::runtime_error(what + " failed: " + result.error().diagnostic());
  }
  return std::move(result).value();
}

inline std::shared_ptr<const AudioLibrary> load_fake_library(const FakeOpenAl& fake, const std::string& script) {
  fake.configure(script);
  return value_or_throw(load_audio_library(), "loading the fake library");
}

inline std::shared_ptr<const AudioDevice> open_fake_device(const FakeOpenAl& fake, const std::string& script) {
  return value_or_throw(open_default_device(load_fake_library(fake, script)), "opening the fake device");
}

// A context on the fake, its log started afresh with `script` once it exists.
inline std::shared_ptr<const AudioOutput> open_fake_output(const FakeOpenAl& fake, const std::string& script) {
  auto output = value_or_throw(create_context(open_fake_device(fake, script)), "creating the fake context");
  fake.configure(script);
  return output;
}

}  // namespace hanoi::testing
