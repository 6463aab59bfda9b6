// The programs' command line, read as getopt_long reads one: an optional
// file name that answers the first question, -h/--help, -V/--version and the
// options a program accepts. Without arguments a run is as before.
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
constexpr int kQuietOption = 32;   // -q, --leise
constexpr int kUncheckedOption = 8;  // --ungeprueft
constexpr int kReplaceOption = 16;   // --ersetzen
constexpr int kOneTimeOption = 64;   // --einmal

struct CommandLine {
  Request request = Request::kRun;
  bool name_given = false;
  ByteString name;  // the file name, when name_given
  bool key_file_given = false;
  ByteString key_file;  // -k FILE, when key_file_given
  bool target_given = false;
  ByteString target;   // -o FILE, when target_given
  bool check = false;  // --pruefen
  bool quiet = false;  // -q, --leise
  bool unchecked = false;  // --ungeprueft
  bool replace = false;    // --ersetzen
  bool one_time = false;   // --einmal
  ByteString problem;  // for kWrong: what is wrong, one German line
};

// Reads the arguments after the program's name, in order, as getopt_long
// does: a long option by its whole name or by a beginning that fits no other
// of the program's, its file as "--schluessel=FILE" or in the next argument;
// short options bundled ("-qk FILE"), the file of -k/-o in the rest of the
// argument ("-kFILE") or in the next one; "--" makes every later argument a
// name; "-" alone is a name. "-h"/"--help" and "-V"/"--version" decide at
// once. A file (once per option) and the name (one) hold at most
// kAnswerLimit bytes. Returns kRun without a name for no arguments, kWrong
// with its problem on the first fault (an unknown or ambiguous option, an
// option without its file, with a value it takes none of, or given twice,
// --pruefen with -o or with --ungeprueft). --ersetzen stands alone.
CommandLine ReadCommandLine(int argc, const char* const* argv, int options = 0);

// What a request other than kRun shows: for kHelp `usage` on standard output;
// for kVersion "PROGRAM VERSION" on standard output; for kWrong
// "PROGRAM: problem" and the first line of `usage` with "(--help zeigt
// alles)" on standard error, the problem's bytes as VisibleText shows them
// when error output is a terminal. Shows nothing for kRun.
void ShowCommandLineAnswer(const CommandLine& command_line, const char* program,
                           const char* usage);

}  // namespace console

#endif  // CONSOLE_COMMAND_LINE_H_
