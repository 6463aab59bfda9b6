// One failure of a run with its cause: what failed (which the program's
// main turns into its error line), the call, the file and the system's error
// code or the program's own reason. Taken at the first failure on a channel
// or platform call and carried up to the main unchanged.
#ifndef PLATFORM_FAILURE_H_
#define PLATFORM_FAILURE_H_

#include "platform/bytes.h"

namespace platform {

// What failed, as the programs' error lines tell it.
enum class FailureKind {
  kNone,
  kSourceUnreadable,     // the source is missing, not a regular file, or not readable
  kSourceTooLarge,       // the source has more blocks than a container holds
  kContainerUnreadable,  // the container cannot be opened, or its folder not locked
  kContainerDamaged,     // a needed block record is absent, or the file ends inside it
  kKeyFileInvalid,       // no valid header, a needed record absent or cut short, or a
                         // count out of bounds
  kSealMismatch,         // the restored bytes are not what the seal was made over
  kKeyFileUnsealed,      // a check was asked for, and the key file has no seal
  kReadFailed,           // a read failed, or a file changed while read
  kWriteFailed,          // a file cannot be made, written, synced or put in place
};

struct Failure {
  FailureKind kind = FailureKind::kNone;
  const char* operation = "";  // the call: "open", "read", "write", "fsync", "rename", ...
  ByteString file;             // the file as the user named it or as it was derived
  int system_error = 0;        // LastSystemError() of the failed call; 0: no system error
  const char* reason = "";     // the program's own words when system_error is 0
};

// A failure in the program's own words: no call of the system's failed.
inline Failure OwnFailure(FailureKind kind, const char* operation, const ByteString& file,
                          const char* reason) {
  Failure failure;
  failure.kind = kind;
  failure.operation = operation;
  failure.file = file;
  failure.reason = reason;
  return failure;
}

// True for a failure, false for kNone.
inline bool Failed(const Failure& failure) { return failure.kind != FailureKind::kNone; }

// "FILE: REASON": the system's words for system_error (in the user's
// locale where the system has them) or else the program's own reason;
// "REASON" alone without a file. Empty for no failure.
ByteString DescribeFailure(const Failure& failure);

}  // namespace platform

#endif  // PLATFORM_FAILURE_H_
