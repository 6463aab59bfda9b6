/*
 * Reads the program's arguments into a CommandLine in the way getopt_long does, and shows what a
 * request other than a run asks for. ReadCommandLine walks argv and hands each option argument to
 * ReadLongOption or ReadShortOptions. Those look the option up in kOptionNames, filtered by the
 * caller's option bits through Accepted, and pass it to Apply. The first fault, or -h or -V,
 * changes `request` from kRun, and that ends the walk. Combinations that do not fit are checked
 * only after every argument is read.
 */
#include "console/command_line.h"

#include <clocale>
#include <cstdio>

#include "console/console.h"
#include "console/screen_layout.h"
#include "platform/terminal.h"

namespace console {

namespace {

// -h and -V carry this 0 as their bit; `options & 0` is always 0, so Accepted has to test for it
// separately.
constexpr int kAlwaysAccepted = 0;

// An option by its letter (0 for none) and its long name; whether it takes a
// file; which of the program's options it is.
struct OptionName {
  char letter;
  const char* long_name;
  int option;
  bool takes_file;
};

// The long names of the accepted entries are matched as prefixes against one another, so which
// options a program accepts decides whether a short spelling is ambiguous; for example, "--e" is
// ambiguous only when both --ersetzen and --einmal are accepted.
constexpr OptionName kOptionNames[] = {
    {'h', "help", kAlwaysAccepted, false},    {'V', "version", kAlwaysAccepted, false},
    {'k', "schluessel", kKeyFileOption, true}, {'o', "ziel", kTargetOption, true},
    {'\0', "pruefen", kCheckOption, false},    {'q', "leise", kQuietOption, false},
    {'\0', "ungeprueft", kUncheckedOption, false}, {'\0', "ersetzen", kReplaceOption, false},
    {'\0', "einmal", kOneTimeOption, false},
};

bool Accepted(const OptionName& name, int options) {
  return name.option == kAlwaysAccepted || (options & name.option) != 0;
}

void SetWrong(CommandLine* command_line, const ByteString& problem) {
  command_line->request = Request::kWrong;
  command_line->problem = problem;
}

ByteString TooLong() {
  return "Dateiname zu lang (mehr als " + platform::DecimalText(kAnswerLimit) + " Bytes)";
}

// Takes the option `spelled` so (with `file` when it takes one) into the
// command line; sets kWrong, kHelp or kVersion where that ends the reading.
void Apply(const OptionName& name, const ByteString& spelled, const ByteString& file,
           CommandLine* command_line) {
  // Help and version only change `request`; ReadCommandLine's loop and ReadShortOptions both stop
  // on it, so any later argument is never read.
  if (name.letter == 'h' || name.letter == 'V') {
    command_line->request = name.letter == 'h' ? Request::kHelp : Request::kVersion;
    return;
  }
  if (name.option == kCheckOption) command_line->check = true;
  if (name.option == kQuietOption) command_line->quiet = true;
  if (name.option == kUncheckedOption) command_line->unchecked = true;
  if (name.option == kReplaceOption) command_line->replace = true;
  if (name.option == kOneTimeOption) command_line->one_time = true;
  if (!name.takes_file) return;
  const bool key_file = name.option == kKeyFileOption;
  bool* given = key_file ? &command_line->key_file_given : &command_line->target_given;
  if (*given) return SetWrong(command_line, "Option " + spelled + " zweimal angegeben");
  // The limit counts bytes; an empty file, as from "--ziel=", passes and still counts as given.
  if (file.size() > static_cast<size_t>(kAnswerLimit)) return SetWrong(command_line, TooLong());
  *given = true;
  (key_file ? command_line->key_file : command_line->target) = file;
}

// The file of an option that takes one and found none in its own argument:
// the next argument. False with kWrong set when there is none.
bool TakeNextArgument(int argc, const char* const* argv, int* i, const ByteString& spelled,
                      ByteString* file, CommandLine* command_line) {
  // Reading the next argument advances *i, so the caller's ++i steps past the file that was taken
  // rather than reading it again as a name.
  if (*i + 1 >= argc) {
    SetWrong(command_line, "Option " + spelled + " braucht eine Datei");
    return false;
  }
  *i += 1;
  *file = argv[*i];
  return true;
}

// The long option in argv[*i] ("--name" or "--name=file"): its whole name
// or a beginning that fits only it among the accepted ones.
void ReadLongOption(int argc, const char* const* argv, int* i, int options,
                    CommandLine* command_line) {
  const ByteString argument = argv[*i];
  const size_t equals = argument.find('=');
  const ByteString spelled = argument.substr(0, equals);
  // For "--sch=x", spelled is "--sch" and typed is "sch". An empty typed part, as in "--=x", is a
  // prefix of every accepted name.
  const ByteString typed = spelled.substr(2);
  const OptionName* found = nullptr;
  int fitting = 0;
  for (const OptionName& name : kOptionNames) {
    const ByteString long_name = name.long_name;
    if (!Accepted(name, options) || long_name.compare(0, typed.size(), typed) != 0) continue;
    // An exact name wins at once, even when it is also the start of another accepted name.
    if (typed == name.long_name) {
      found = &name;
      fitting = 1;
      break;
    }
    found = &name;
    fitting += 1;
  }
  if (fitting == 0) return SetWrong(command_line, "unbekannte Option " + spelled);
  if (fitting > 1) return SetWrong(command_line, "mehrdeutige Option " + spelled);
  // Messages and Apply use the whole name, so "--sch" is reported as "--schluessel".
  const ByteString option = ByteString("--") + found->long_name;
  ByteString file;
  if (equals != ByteString::npos) {
    if (!found->takes_file) {
      return SetWrong(command_line, "Option " + option + " nimmt keinen Wert");
    }
    file = argument.substr(equals + 1);
  } else if (found->takes_file &&
             !TakeNextArgument(argc, argv, i, option, &file, command_line)) {
    return;
  }
  Apply(*found, option, file, command_line);
}

// The short options bundled in argv[*i] ("-q", "-qk FILE", "-kFILE").
void ReadShortOptions(int argc, const char* const* argv, int* i, int options,
                      CommandLine* command_line) {
  const ByteString argument = argv[*i];
  for (size_t j = 1; j < argument.size(); ++j) {
    const OptionName* found = nullptr;
    for (const OptionName& name : kOptionNames) {
      if (name.letter != '\0' && name.letter == argument[j] && Accepted(name, options)) {
        found = &name;
      }
    }
    const ByteString spelled = ByteString("-") + argument[j];
    if (found == nullptr) return SetWrong(command_line, "unbekannte Option " + spelled);
    ByteString file;
    if (found->takes_file) {
      // The rest of the argument after the letter is the file ("-kFILE" gives "FILE"), so no
      // further letters are read from it; in "-qk FILE" the rest is empty, and the next argument
      // is taken.
      file = argument.substr(j + 1);
      if (file.empty() && !TakeNextArgument(argc, argv, i, spelled, &file, command_line)) return;
      return Apply(*found, spelled, file, command_line);
    }
    Apply(*found, spelled, file, command_line);
    // This stops at -h or -V so that letters after it, such as the "x" in "-hx", are never judged.
    if (command_line->request != Request::kRun) return;
  }
}

void Write(FILE* stream, const ByteString& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

}  // namespace

CommandLine ReadCommandLine(int argc, const char* const* argv, int options) {
  CommandLine command_line;
  bool options_end = false;
  for (int i = 1; i < argc && command_line.request == Request::kRun; ++i) {
    const ByteString argument = argv[i];
    // A lone "-" is shorter than 2 bytes and is taken as a name; after "--" every argument is
    // taken as a name, even one that starts with '-'.
    if (!options_end && argument.size() >= 2 && argument[0] == '-') {
      if (argument == "--") {
        options_end = true;
      } else if (argument[1] == '-') {
        ReadLongOption(argc, argv, &i, options, &command_line);
      } else {
        ReadShortOptions(argc, argv, &i, options, &command_line);
      }
      continue;
    }
    // A second name fails here even when it comes after "--".
    if (command_line.name_given) {
      SetWrong(&command_line, "nur ein Dateiname, nicht auch: " + argument);
    } else if (argument.size() > static_cast<size_t>(kAnswerLimit)) {
      SetWrong(&command_line, TooLong());
    } else {
      command_line.name_given = true;
      command_line.name = argument;
    }
  }
  // These conflicts depend on options that may appear in any order, so they are checked after the
  // loop.
  if (command_line.request == Request::kRun && command_line.check && command_line.target_given) {
    SetWrong(&command_line, "--pruefen schreibt keine Zieldatei; -o/--ziel passt nicht dazu");
  }
  if (command_line.request == Request::kRun && command_line.check && command_line.unchecked) {
    SetWrong(&command_line, "--pruefen prueft das Siegel; --ungeprueft passt nicht dazu");
  }
  if (command_line.request == Request::kRun) return command_line;
  // Only what ended the reading.
  CommandLine answer;
  answer.request = command_line.request;
  answer.problem = command_line.problem;
  return answer;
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
        // LC_CTYPE is taken from the environment before LocaleIsUtf8 decides how VisibleText shows
        // the bytes.
        std::setlocale(LC_CTYPE, "");
        problem = console::VisibleText(problem, platform::LocaleIsUtf8());
      }
      const ByteString usage_text = usage;
      // When `usage` has no '\n', find returns npos and the whole text is used.
      const ByteString first_line = usage_text.substr(0, usage_text.find('\n'));
      Write(stderr, ByteString(program) + ": " + problem + "\n" + first_line +
                        " (--help zeigt alles)\n");
      break;
    }
  }
  // Only kHelp and kVersion reach this point with something written to standard output; kRun has
  // already returned.
  std::fflush(stdout);
}

}  // namespace console
