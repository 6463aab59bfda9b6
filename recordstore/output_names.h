// The names a run writes to: what may stand there, and whether two names
// lead to one file.
#ifndef RECORDSTORE_OUTPUT_NAMES_H_
#define RECORDSTORE_OUTPUT_NAMES_H_

#include "platform/bytes.h"
#include "recordstore/run_failure.h"

namespace recordstore {

using platform::ByteString;

// An output takes a name only where nothing stands or a regular file: a
// link, a folder, a device, a pipe or a socket is not the user's file to
// replace. Returns no failure then; kWriteFailed ("open", `name`, what
// stands there in the program's own words) for anything else, or with the
// system's error when the name cannot be looked at.
RunFailure CheckOutputName(const ByteString& name);

// True when both names lead to one existing regular file (the same device
// and inode, also through a second name or another spelling of the path);
// false when not, or when either cannot be opened.
bool SameFile(const ByteString& first, const ByteString& second);

}  // namespace recordstore

#endif  // RECORDSTORE_OUTPUT_NAMES_H_
