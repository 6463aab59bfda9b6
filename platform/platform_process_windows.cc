// The process's start on Windows: nothing to do. Files are opened as handles
// of their own, never in the place of a standard handle, and the system
// writes no core file of a process into its folder (crash reports follow
// Windows Error Reporting's settings).
#include "platform/platform.h"

namespace platform {

bool OpenClosedStandardStreams() { return true; }

void TurnOffCoreDumps() {}

}  // namespace platform
