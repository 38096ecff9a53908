/*
 * Reports a constant zero, so comparing two calls shows no continue.
 */
#include "platform/continues.hpp"

namespace hanoi::platform {

int times_continued() {
  return 0;
}

}  // namespace hanoi::platform
