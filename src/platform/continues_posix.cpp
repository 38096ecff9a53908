#include "platform/continues.hpp"

#include <atomic>
#include <csignal>

namespace hanoi::platform {
namespace {

std::atomic<int> continues{0};

extern "C" void on_continue(int /*signal*/) {
  continues.fetch_add(1);
}

}  // namespace

int times_continued() {
  static const bool installed = [] {
    struct sigaction action = {};
    action.sa_handler = on_continue;
    // A continue interrupts nothing the program waits on.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGCONT, &action, nullptr);
    return true;
  }();
  static_cast<void>(installed);
  return continues.load();
}

}  // namespace hanoi::platform
