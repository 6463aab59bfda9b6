#include "console/command_line.h"

#include <clocale>
#include <cstdio>

#include "console/console.h"
#include "console/screen_layout.h"
#include "platform/terminal.h"

namespace console {

namespace {

CommandLine Wrong(const ByteString& problem) {
  CommandLine command_line;
  command_line.request = Request::kWrong;
  command_line.problem = problem;
  return command_line;
}

ByteString TooLong() {
  return "Dateiname zu lang (mehr als " + platform::DecimalText(kAnswerLimit) + " Bytes)";
}

// The file of an option that takes one: the next argument. False with
// *problem set when there is none, the option came before or the file is
// too long.
bool TakeFile(int argc, const char* const* argv, int* i, bool* given, ByteString* file,
              ByteString* problem) {
  const ByteString option = argv[*i];
  if (*given) {
    *problem = "Option zweimal angegeben: " + option;
    return false;
  }
  if (*i + 1 >= argc) {
    *problem = "Option ohne Datei: " + option;
    return false;
  }
  *i += 1;
  *file = argv[*i];
  if (file->size() > static_cast<size_t>(kAnswerLimit)) {
    *problem = TooLong();
    return false;
  }
  *given = true;
  return true;
}

void Write(FILE* stream, const ByteString& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

}  // namespace

CommandLine ReadCommandLine(int argc, const char* const* argv, int options) {
  CommandLine command_line;
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    const ByteString argument = argv[i];
    if (!options_end && argument.size() >= 2 && argument[0] == '-') {
      if (argument == "--") {
        options_end = true;
        continue;
      }
      const bool help = argument == "--help" || argument == "-h";
      if (help || argument == "--version" || argument == "-V") {
        CommandLine answer;
        answer.request = help ? Request::kHelp : Request::kVersion;
        return answer;
      }
      ByteString problem;
      if ((options & kKeyFileOption) && (argument == "-k" || argument == "--schluessel")) {
        if (!TakeFile(argc, argv, &i, &command_line.key_file_given, &command_line.key_file,
                      &problem)) {
          return Wrong(problem);
        }
        continue;
      }
      if ((options & kTargetOption) && (argument == "-o" || argument == "--ziel")) {
        if (!TakeFile(argc, argv, &i, &command_line.target_given, &command_line.target,
                      &problem)) {
          return Wrong(problem);
        }
        continue;
      }
      if ((options & kCheckOption) && argument == "--pruefen") {
        command_line.check = true;
        continue;
      }
      if ((options & kUncheckedOption) && argument == "--ungeprueft") {
        command_line.unchecked = true;
        continue;
      }
      return Wrong("unbekannte Option: " + argument);
    }
    if (command_line.name_given) return Wrong("nur ein Dateiname, nicht auch: " + argument);
    if (argument.size() > static_cast<size_t>(kAnswerLimit)) return Wrong(TooLong());
    command_line.name_given = true;
    command_line.name = argument;
  }
  if (command_line.check && command_line.target_given) {
    return Wrong("--pruefen schreibt keine Zieldatei; -o/--ziel passt nicht dazu");
  }
  if (command_line.check && command_line.unchecked) {
    return Wrong("--pruefen prueft das Siegel; --ungeprueft passt nicht dazu");
  }
  return command_line;
}

void ShowCommandLineAnswer(const CommandLine& command_line, const char* program,
                           const char* usage) {
  switch (command_line.request) {
    case Request::kRun: return;
    case Request::kHelp: Write(stdout, usage); break;
    case Request::kVersion:
      Write(stdout, ByteString(program) + " " + VERNAM_VERSION + "\n");
      break;
    case Request::kWrong: {
      // The argument's bytes are shown on a terminal, not obeyed, as names are.
      ByteString problem = command_line.problem;
      if (platform::ErrorOutputIsTerminal()) {
        std::setlocale(LC_CTYPE, "");
        problem = console::VisibleText(problem, platform::LocaleIsUtf8());
      }
      Write(stderr, ByteString(program) + ": " + problem + "\n" + usage);
      break;
    }
  }
  std::fflush(stdout);
}

}  // namespace console
