// The programs' command line: an optional file name that answers the first
// question, -h/--help and -V/--version. Without arguments a run is as before.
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

struct CommandLine {
  Request request = Request::kRun;
  bool name_given = false;
  ByteString name;     // the file name, when name_given
  ByteString problem;  // for kWrong: what is wrong, one German line
};

// Reads the arguments after the program's name, in order: "-h", "--help",
// "-V" and "--version" decide at once; "--" makes every later argument a
// name; any other argument of two or more bytes that starts with "-" is an
// unknown option; every other argument ("-" included) is a name, of which there may
// be one of at most kAnswerLimit bytes. Returns kRun without a name for no
// arguments, kWrong with its problem on the first fault.
CommandLine ReadCommandLine(int argc, const char* const* argv);

// What a request other than kRun shows: for kHelp `usage` on standard output;
// for kVersion "PROGRAM VERSION" on standard output; for kWrong
// "PROGRAM: problem" and `usage` on standard error, the problem's bytes as
// VisibleText shows them when error output is a terminal. Shows nothing for
// kRun.
void ShowCommandLineAnswer(const CommandLine& command_line, const char* program,
                           const char* usage);

}  // namespace console

#endif  // CONSOLE_COMMAND_LINE_H_
