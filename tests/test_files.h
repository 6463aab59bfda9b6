// Test helpers on POSIX: permission bits, and running a built program with
// redirected standard streams or on a pseudo-terminal; the file helpers of
// every system come with file_helpers.h.
#ifndef TESTS_TEST_FILES_H_
#define TESTS_TEST_FILES_H_

#include <sys/types.h>
#include <termios.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "file_helpers.h"

namespace testing_files {

// Permission bits of a file (st_mode & 07777), -1 when missing.
int FileMode(const std::string& path);

// One finished run of a program.
struct RunResult {
  int exit_status = -1;   // when it exited, else -1
  int signal = 0;         // the signal that ended it, else 0
  std::string output;     // standard output
  std::string error;      // standard error
  int64_t peak_rss_kib = 0;  // the child's peak resident memory (wait4's ru_maxrss)
};

struct RunOptions {
  std::string folder;                // working folder, "" for the current one
  int64_t file_size_limit = -1;      // RLIMIT_FSIZE in bytes, -1 none
  int64_t address_space_limit = -1;  // RLIMIT_AS in bytes, -1 none
  std::vector<std::string> environment;  // extra NAME=VALUE entries
  std::vector<std::string> arguments;    // command-line arguments after the name
  // Run as this user and group id, no supplementary groups; -1 as we are.
  // The program then runs from a copy that every user can reach.
  int user = -1;
  // Standard output is closed as soon as what came holds this text, as a
  // reader like `head -c` or `sed q` does; "" keeps it open to the end.
  std::string close_output_at;
  // Standard streams (0, 1, 2) closed when the program starts, as by the
  // shell's `>&-`; the input then goes nowhere.
  std::vector<int> closed_streams;
  // Called with the process id as soon as the program runs.
  std::function<void(pid_t)> started;
};

// Runs `program` with `input` as standard input (a pipe that is closed after
// the input), capturing standard output and error. The program starts with
// every signal at its default handling, as from a shell, and writes no core
// file.
RunResult RunProgram(const std::string& program, const std::string& input,
                     const RunOptions& options = {});

// Milliseconds on a monotonic clock.
int64_t NowMs();

// A program running on a new pseudo-terminal.
struct TerminalSession {
  pid_t pid = -1;
  int master = -1;         // the terminal's master side, closed by FinishTerminal
  std::string output;      // everything the program wrote so far
  termios modes_before{};  // the terminal's modes before the program ran
  termios modes_after{};   // and once it had ended (all zero when unreadable)
};

struct TerminalOptions {
  std::string folder;  // working folder, "" for the current one
  unsigned short rows = 25;
  unsigned short columns = 80;
  const termios* modes = nullptr;        // the terminal's first modes, nullptr for the defaults
  std::string typed_ahead;               // in the terminal's input before the program runs
  std::vector<std::string> environment;  // extra NAME=VALUE entries, replacing inherited ones
  std::vector<std::string> arguments;    // command-line arguments after the name
  std::string output_file;  // when not "", standard output goes to this new file
  // Run as this user and group id, no supplementary groups, from a copy that
  // every user can reach; -1 as we are.
  int user = -1;
  // Core files allowed (RLIMIT_CORE unlimited, as after `ulimit -c
  // unlimited`) instead of none.
  bool core_files = false;
};

// Starts `program` on a new pseudo-terminal, every signal at its default and
// no core file unless allowed. Returns false
// when the terminal, the process or the typed-ahead input cannot be set up.
bool StartOnTerminal(const std::string& program, const TerminalOptions& options,
                     TerminalSession* session);
// Waits up to `timeout_ms` for output and adds what came to session->output.
// Returns the number of bytes added, 0 when none came in time, -1 once the
// program's side of the terminal is closed and all output read.
int ReadSome(TerminalSession* session, int64_t timeout_ms);
// Reads until the output holds `text`. Returns true then; false when the time
// is up or the program's side is closed first.
bool ReadUntil(TerminalSession* session, const std::string& text, int64_t timeout_ms);
// Writes `keys` to the terminal's input. Returns false when not all of them
// were written.
bool TypeKeys(TerminalSession* session, const std::string& keys);
// Reads the output until the program has ended, killing it with SIGKILL when
// it has not after `timeout_ms`; then records the modes and closes the master
// side. Returns the exit status or signal and the whole output (no error
// output: both streams go to the terminal); exit_status -1 and signal 0 when
// it could not be waited for.
RunResult FinishTerminal(TerminalSession* session, int64_t timeout_ms);
// Whether two sets of terminal modes agree in every flag and control character.
bool SameModes(const termios& a, const termios& b);

}  // namespace testing_files

#endif  // TESTS_TEST_FILES_H_
