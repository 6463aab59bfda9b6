// One failure of a run as the programs tell it: what failed (which a
// program's main turns into its error line) and the platform's record of
// the call that failed (its cause). Made at the first failure and carried
// up to the main unchanged.
#ifndef RECORDSTORE_RUN_FAILURE_H_
#define RECORDSTORE_RUN_FAILURE_H_

#include "platform/bytes.h"
#include "platform/failure.h"

namespace recordstore {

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
  kOutOfMemory,          // an allocation failed
};

struct RunFailure {
  FailureKind kind = FailureKind::kNone;
  platform::Failure cause;  // the call that failed
};

// The failure `cause` as `kind`; no failure when `cause` is none.
inline RunFailure Fail(FailureKind kind, const platform::Failure& cause) {
  RunFailure failure;
  if (!platform::Failed(cause)) return failure;
  failure.kind = kind;
  failure.cause = cause;
  return failure;
}

// A failure in the program's own words: no call of the system's failed.
inline RunFailure OwnFailure(FailureKind kind, const char* operation,
                             const platform::ByteString& file, const char* reason) {
  return Fail(kind, platform::CallFailure(operation, file, 0, reason));
}

// True for a failure, false for kNone.
inline bool Failed(const RunFailure& failure) { return failure.kind != FailureKind::kNone; }

// The cause for the cause line: "FILE: CALL: ERROR" with the system's words
// for the error code (in the user's locale where the system has them) and
// the call in the programs' words; "FILE: REASON" for the program's own
// reason. Without a file the same without "FILE: ". Empty for no failure.
platform::ByteString DescribeFailure(const platform::Failure& cause);

}  // namespace recordstore

#endif  // RECORDSTORE_RUN_FAILURE_H_
