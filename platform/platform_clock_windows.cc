// The clock on Windows: the milliseconds since the system started.
#include <windows.h>

#include "platform/platform.h"

namespace platform {

uint32_t MillisecondTicks() { return GetTickCount(); }

}  // namespace platform
