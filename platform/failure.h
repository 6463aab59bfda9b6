// What happened at a failed call: the call, the file and the system's error
// code, or the program's own reason where no call of the system's failed.
// Taken where the call fails and carried up unchanged; what the failure
// means to a run (its error line) is decided above the platform.
#ifndef PLATFORM_FAILURE_H_
#define PLATFORM_FAILURE_H_

#include <cassert>

#include "platform/bytes.h"

namespace platform {

struct Failure {
  // The call: "open", "read", "write", "fsync", "rename", ...; empty for no
  // failure.
  const char* operation = "";
  ByteString file;          // the file as the user named it or as it was derived
  int system_error = 0;     // LastSystemError() of the failed call; 0: no system error
  const char* reason = "";  // the program's own words when system_error is 0
};

// The failure of `operation` (not empty) on `file`: the system's error code,
// or when that is 0 the program's own `reason`.
inline Failure CallFailure(const char* operation, const ByteString& file, int system_error,
                           const char* reason = "") {
  assert(operation[0] != '\0');
  Failure failure;
  failure.operation = operation;
  failure.file = file;
  failure.system_error = system_error;
  failure.reason = system_error == 0 ? reason : "";
  return failure;
}

// True for a failure, false for none.
inline bool Failed(const Failure& failure) { return failure.operation[0] != '\0'; }

}  // namespace platform

#endif  // PLATFORM_FAILURE_H_
