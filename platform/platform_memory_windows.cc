// Wiping memory on Windows.
#include <windows.h>

#include "platform/platform.h"

namespace platform {

void WipeBytes(void* data, size_t size) { SecureZeroMemory(data, size); }

}  // namespace platform
