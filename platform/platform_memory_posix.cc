// Wiping memory on POSIX.
#include <string.h>

#include "platform/platform.h"

namespace platform {

void WipeBytes(void* data, size_t size) { explicit_bzero(data, size); }

}  // namespace platform
