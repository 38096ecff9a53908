#include "platform/arguments.hpp"

// windows.h first: the other Windows headers build on it.
#include <windows.h>

#include <shellapi.h>

#include <memory>
#include <span>

#include "platform/windows_support.hpp"

namespace hanoi::platform {

// argv holds the arguments in the ANSI code page, which cannot hold every
// name: the UTF-16 command line is the one to read.
std::expected<std::vector<std::string>, std::string> utf8_arguments(int /*argc*/, char* /*argv*/[]) {
  int count = 0;
  const std::unique_ptr<LPWSTR, decltype(&::LocalFree)> wide{::CommandLineToArgvW(::GetCommandLineW(), &count),
                                                             &::LocalFree};
  if (!wide) {
    return std::unexpected("the command line cannot be read: " + system_message(::GetLastError()));
  }
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(count));
  for (const wchar_t* argument : std::span{wide.get(), static_cast<std::size_t>(count)}) {
    auto text = utf16_to_utf8(argument);
    if (!text) {
      return std::unexpected("argument " + std::to_string(arguments.size()) + " is not valid UTF-16");
    }
    arguments.push_back(std::move(*text));
  }
  return arguments;
}

}  // namespace hanoi::platform
