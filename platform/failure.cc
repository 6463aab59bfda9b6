/*
 * Renders a failure as one line: the file, then the system's text for its error code or else the
 * program's reason; empty for no failure.
 */
#include "platform/failure.h"

#include "platform/platform.h"

namespace platform {

ByteString DescribeFailure(const Failure& failure) {
  if (!Failed(failure)) return ByteString();
  ByteString reason =
      failure.system_error != 0 ? SystemErrorText(failure.system_error) : failure.reason;
  if (failure.file.empty()) return reason;
  if (reason.empty()) return failure.file;
  return failure.file + ": " + reason;
}

}  // namespace platform
