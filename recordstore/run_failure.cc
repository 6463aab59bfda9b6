/*
 * Turns a platform failure record into the text of a program's cause line. The failed system call
 * is renamed through a fixed table into the programs' own words and joined with the system's text
 * for the error code. The file name goes in front when one is known.
 */
#include "recordstore/run_failure.h"

#include <cstring>

#include "platform/platform.h"

namespace recordstore {

namespace {

// The call in the programs' words; a call not named here as it is.
const char* CallWord(const char* operation) {
  struct Word {
    const char* operation;
    const char* word;
  };
  static const Word kWords[] = {
      {"open", "oeffnen"},
      {"create", "anlegen"},
      {"read", "lesen"},
      {"write", "schreiben"},
      {"size", "Groesse lesen"},
      {"stat", "Dateiangaben lesen"},
      {"fsync", "auf die Platte schreiben"},
      {"close", "schliessen"},
      {"link", "verknuepfen"},
      {"unlink", "loeschen"},
      {"rename", "umbenennen"},
      {"journal", "Journal schreiben"},
      {"lock", "sperren"},
      {"compare", "vergleichen"},
      {"allocate", "Speicher anfordern"},
      {"redirect", "umlenken"},
  };
  // A linear search with strcmp: an operation that is not in the table, or not spelled exactly as
  // there, comes back unchanged.
  for (const Word& word : kWords) {
    if (std::strcmp(word.operation, operation) == 0) return word.word;
  }
  return operation;
}

}  // namespace

platform::ByteString DescribeFailure(const platform::Failure& cause) {
  if (!platform::Failed(cause)) return platform::ByteString();
  platform::ByteString reason = cause.reason;
  // A nonzero system error replaces the program's own reason, so operation "read" on file "a.bin"
  // gives "a.bin: lesen: " and then the system's text.
  if (cause.system_error != 0) {
    reason = platform::ByteString(CallWord(cause.operation)) + ": " +
             platform::SystemErrorText(cause.system_error);
  }
  if (cause.file.empty()) return reason;
  if (reason.empty()) return cause.file;
  return cause.file + ": " + reason;
}

}  // namespace recordstore
