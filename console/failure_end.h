// How a program's run ends on a failure: the same for both programs but for
// their names, their files and their error lines, which each main gives
// once at its start.
#ifndef CONSOLE_FAILURE_END_H_
#define CONSOLE_FAILURE_END_H_

#include "recordstore/run_failure.h"

namespace console {

// From here on every failure of the run ends through EndOnFailure: also an
// allocation that fails (kOutOfMemory, the system's own error code) and a
// failure that the cryptographic library cannot return from (kWriteFailed
// with the library's words). `program` begins each cause line,
// `close_files` closes the run's files (temporary ones removed, keys
// wiped), `error_line` gives the line for each kind of failure.
void EndFailuresHere(const char* program, void (*close_files)(),
                     const char* (*error_line)(recordstore::FailureKind kind));

// Returns when `failure` is none. Else ends the run: error output not quiet,
// the files closed, the error line (in the log colour), its cause on
// standard error (recordstore::DescribeFailure) followed by a line for each
// old file kept at a hidden name (recordstore::KeptOldFileCause), a wait for
// a key, and status 1.
void EndOnFailure(const recordstore::RunFailure& failure);

}  // namespace console

#endif  // CONSOLE_FAILURE_END_H_
