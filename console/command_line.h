// The programs' command line: an optional file name that answers the first
// question, -h/--help, -V/--version and the options a program accepts.
// Without arguments a run is as before.
#ifndef CONSOLE_COMMAND_LINE_H_
#define CONSOLE_COMMAND_LINE_H_

#include "platform/bytes.h"

namespace console {

using platform::ByteString;

enum class Request {
  kRun,      // run the dialogue (with the name given, when there is one)
  kHelp,     // -h, --help
  kVersion,  // -V, --version
  kWrong,    // an unknown option, a second name or a name that is too long
};

// The options a program accepts besides -h and -V, or-ed together.
constexpr int kKeyFileOption = 1;  // -k FILE, --schluessel FILE
constexpr int kTargetOption = 2;   // -o FILE, --ziel FILE
constexpr int kCheckOption = 4;    // --pruefen
constexpr int kUncheckedOption = 8;  // --ungeprueft

struct CommandLine {
  Request request = Request::kRun;
  bool name_given = false;
  ByteString name;  // the file name, when name_given
  bool key_file_given = false;
  ByteString key_file;  // -k FILE, when key_file_given
  bool target_given = false;
  ByteString target;   // -o FILE, when target_given
  bool check = false;  // --pruefen
  bool unchecked = false;  // --ungeprueft
  ByteString problem;  // for kWrong: what is wrong, one German line
};

// Reads the arguments after the program's name, in order: "-h", "--help",
// "-V" and "--version" decide at once; "--" makes every later argument a
// name; of the `options` accepted, -k/--schluessel and -o/--ziel take the
// next argument as their file (once each, at most kAnswerLimit bytes), and
// --pruefen and --ungeprueft stand alone (not both); any other argument of
// two or more bytes that starts with "-" is an unknown option; every other argument ("-" included)
// is a name, of which there may be one of at most kAnswerLimit bytes.
// Returns kRun without a name for no arguments, kWrong with its problem on
// the first fault (an option without its file, or given twice, among them).
CommandLine ReadCommandLine(int argc, const char* const* argv, int options = 0);

// What a request other than kRun shows: for kHelp `usage` on standard output;
// for kVersion "PROGRAM VERSION" on standard output; for kWrong
// "PROGRAM: problem" and `usage` on standard error, the problem's bytes as
// VisibleText shows them when error output is a terminal. Shows nothing for
// kRun.
void ShowCommandLineAnswer(const CommandLine& command_line, const char* program,
                           const char* usage);

}  // namespace console

#endif  // CONSOLE_COMMAND_LINE_H_
