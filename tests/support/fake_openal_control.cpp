#include "fake_openal_control.hpp"

#include <dlfcn.h>

#include <sstream>
#include <stdexcept>

namespace hanoi::testing {
namespace {

template <typename Function>
Function look_up(void* handle, const char* name) {
  void* symbol = ::dlsym(handle, name);
  if (symbol == nullptr) {
    throw std::runtime_error("libopenal.so.1 on the loader path is not the fake: run the tests through ctest");
  }
  return reinterpret_cast<Function>(symbol);
}

}  // namespace

FakeOpenAl::FakeOpenAl()
    : handle_(::dlopen("libopenal.so.1", RTLD_NOW | RTLD_LOCAL)),
      configure_(look_up<void (*)(const char*)>(handle_, "fake_openal_configure")),
      log_(look_up<const char* (*)()>(handle_, "fake_openal_log")),
      last_buffer_data_(look_up<const void* (*)(std::size_t*)>(handle_, "fake_openal_last_buffer_data")) {}

FakeOpenAl::~FakeOpenAl() {
  ::dlclose(handle_);
}

void FakeOpenAl::configure(const std::string& script) const {
  configure_(script.c_str());
}

std::vector<std::string> FakeOpenAl::calls() const {
  std::vector<std::string> lines;
  std::istringstream log(log_());
  for (std::string line; std::getline(log, line);) {
    lines.push_back(line);
  }
  return lines;
}

std::vector<unsigned char> FakeOpenAl::last_buffer_data() const {
  std::size_t bytes = 0;
  const auto* data = static_cast<const unsigned char*>(last_buffer_data_(&bytes));
  return {data, data + bytes};
}

}  // namespace hanoi::testing
