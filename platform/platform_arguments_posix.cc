// The command line on POSIX: arguments are bytes as they are.
#include "platform/platform.h"

namespace platform {

const char* const* ProgramArguments(int, char** argv) { return argv; }

}  // namespace platform
