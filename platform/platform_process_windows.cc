// The process's start on Windows: nothing to do. Files are opened as handles
// of their own, never in the place of a standard handle, and the system
// writes no core file of a process into its folder (crash reports follow
// Windows Error Reporting's settings).
#include <windows.h>

#include "platform/platform.h"

namespace platform {

bool OpenClosedStandardStreams() { return true; }

void TurnOffCoreDumps() {}

namespace {

// A handle of our own on the standard handle `which`; kNoFile on a failure.
FileHandle DuplicateStandardHandle(DWORD which) {
  HANDLE own = INVALID_HANDLE_VALUE;
  if (!DuplicateHandle(GetCurrentProcess(), GetStdHandle(which), GetCurrentProcess(), &own, 0,
                       FALSE, DUPLICATE_SAME_ACCESS)) {
    return kNoFile;
  }
  return reinterpret_cast<FileHandle>(own);
}

}  // namespace

FileHandle TakeStandardInput() { return DuplicateStandardHandle(STD_INPUT_HANDLE); }

FileHandle TakeStandardOutput() {
  FileHandle file = DuplicateStandardHandle(STD_OUTPUT_HANDLE);
  if (file == kNoFile) return kNoFile;
  if (!SetStdHandle(STD_OUTPUT_HANDLE, GetStdHandle(STD_ERROR_HANDLE))) {
    CloseHandle(reinterpret_cast<HANDLE>(file));
    return kNoFile;
  }
  return file;
}

}  // namespace platform
