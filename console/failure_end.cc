/*
 * Keeps, from one setup call, the program name and the two callbacks that every failing end needs,
 * and sends failed allocations and cryptographic failures with no way back into that same end.
 * EndFailuresHere must run before any failure reaches EndOnFailure; from then on an end closes the
 * files, prints the error line and its causes, waits for a key and exits.
 */
#include "console/failure_end.h"

#include <cassert>
#include <new>

#include "console/console.h"
#include "platform/platform.h"
#include "recordstore/commit_journal.h"
#include "recordstore/crypto_library.h"

namespace console {

namespace {

const char* program_name = "";
void (*close_run_files)() = nullptr;
const char* (*line_for)(recordstore::FailureKind kind) = nullptr;

// The channels' buffers, given back first, make room for the line. A
// second failure on the way aborts.
void EndOnMemoryShortage() {
  // Cleared before anything else, so that an allocation that fails while the end runs does not
  // call this handler again.
  std::set_new_handler(nullptr);
  EndOnFailure(recordstore::Fail(
      recordstore::FailureKind::kOutOfMemory,
      platform::CallFailure("allocate", ByteString(), platform::kOutOfMemoryError)));
}

void EndOnCryptoFailure() {
  EndOnFailure(recordstore::OwnFailure(recordstore::FailureKind::kWriteFailed, "crypto",
                                       ByteString(), recordstore::CryptoFailureReason()));
}

}  // namespace

void EndFailuresHere(const char* program, void (*close_files)(),
                     const char* (*error_line)(recordstore::FailureKind kind)) {
  program_name = program;
  close_run_files = close_files;
  line_for = error_line;
  std::set_new_handler(EndOnMemoryShortage);
  recordstore::SetCryptoFailureEnd(EndOnCryptoFailure);
}

void EndOnFailure(const recordstore::RunFailure& failure) {
  if (!recordstore::Failed(failure)) return;
  assert(close_run_files != nullptr && line_for != nullptr);  // EndFailuresHere came first
  // Quiet is lifted so that the error line itself prints; PrintCause shows even while quiet.
  SetQuiet(false);
  close_run_files();
  PrintLine(line_for(failure.kind));
  PrintCause(program_name, recordstore::DescribeFailure(failure.cause));
  for (size_t i = 0; i < recordstore::KeptOldFileCount(); ++i) {
    PrintCause(program_name, recordstore::KeptOldFileCause(i));
  }
  WaitForKey();
  EndProgram(1);
}

}  // namespace console
