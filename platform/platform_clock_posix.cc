// The clock on POSIX: time since boot in nanoseconds.
#include <time.h>

#include "platform/platform.h"

namespace platform {

static bool ReadClock(int64_t* nanoseconds) {
  struct timespec now;
  if (clock_gettime(CLOCK_BOOTTIME, &now) != 0 && clock_gettime(CLOCK_MONOTONIC, &now) != 0) {
    return false;
  }
  *nanoseconds = static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
  return true;
}

uint32_t MillisecondTicks() {
  int64_t nanoseconds = 0;
  ReadClock(&nanoseconds);
  return static_cast<uint32_t>(nanoseconds / 1000000);
}

}  // namespace platform
