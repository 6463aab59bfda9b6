// The clock on Windows: the performance counter, its frequency read once.
#include <windows.h>

#include "platform/platform.h"

namespace recordstore {

bool ReadHighResolutionCounter(int64_t* ticks) {
  LARGE_INTEGER now;
  if (!QueryPerformanceCounter(&now)) return false;
  *ticks = now.QuadPart;
  return true;
}

bool HighResolutionFrequency(int64_t* ticks_per_second) {
  static const int64_t frequency = [] {
    LARGE_INTEGER value;
    return QueryPerformanceFrequency(&value) ? static_cast<int64_t>(value.QuadPart) : 0;
  }();
  if (frequency <= 0) return false;
  *ticks_per_second = frequency;
  return true;
}

uint32_t MillisecondTicks() { return GetTickCount(); }

}  // namespace recordstore
