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

void Write(FILE* stream, const ByteString& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

}  // namespace

CommandLine ReadCommandLine(int argc, const char* const* argv) {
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
      return Wrong("unbekannte Option: " + argument);
    }
    if (command_line.name_given) return Wrong("nur ein Dateiname, nicht auch: " + argument);
    if (argument.size() > static_cast<size_t>(kAnswerLimit)) {
      return Wrong("Dateiname zu lang (mehr als " + platform::DecimalText(kAnswerLimit) +
                   " Bytes)");
    }
    command_line.name_given = true;
    command_line.name = argument;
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
