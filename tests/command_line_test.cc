// The command line: the parser by a table of argument lists, and the
// programs with them: -h/--help and -V/--version end at once with status 0, a
// wrong call shows the usage on error output with status 2, and a file name
// answers the first question (the decrypter's other two are then not asked)
// with the same log as when the name is typed.
#include "console/command_line.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "test_files.h"

namespace {

using console::CommandLine;
using console::ReadCommandLine;
using console::Request;
using testing_files::RunOptions;
using testing_files::RunProgram;
using testing_files::RunResult;
using testing_files::TempFolder;

// One row of the parser's table: the arguments after the program's name, and the request, name
// flag and name that ReadCommandLine must give for them. name_given stands apart from name because
// an empty argument is still a given name, as the row {""} shows.
struct ParseCase {
  std::vector<std::string> arguments;
  Request request;
  bool name_given;
  std::string name;
};

// Read across the rows: "--" makes every later argument a name, and grouped short options are read
// left to right. The first of help, version or a wrong option decides, so "-hV" asks for help and
// "-xh" is wrong. A shortened long option such as "--hel" counts, but a value after "=" on --help
// does not.
std::vector<ParseCase> ParseCases() {
  // 4096 bytes is the longest name the table expects accepted; the row with one more "n" expects
  // kWrong.
  const std::string longest(4096, 'n');
  return {
      {{}, Request::kRun, false, ""},
      {{"daten.bin"}, Request::kRun, true, "daten.bin"},
      {{""}, Request::kRun, true, ""},
      {{"-"}, Request::kRun, true, "-"},
      {{"--", "--help"}, Request::kRun, true, "--help"},
      {{longest}, Request::kRun, true, longest},
      {{"--help"}, Request::kHelp, false, ""},
      {{"a", "--version", "--bad"}, Request::kVersion, false, ""},
      {{"-h"}, Request::kHelp, false, ""},
      {{"a", "-V"}, Request::kVersion, false, ""},
      {{"--", "-h"}, Request::kRun, true, "-h"},
      {{"--bad", "--help"}, Request::kWrong, false, ""},
      {{"-x"}, Request::kWrong, false, ""},
      {{"-hV"}, Request::kHelp, false, ""},
      {{"-Vx"}, Request::kVersion, false, ""},
      {{"-xh"}, Request::kWrong, false, ""},
      {{"--hel"}, Request::kHelp, false, ""},
      {{"--help=x"}, Request::kWrong, false, ""},
      {{"---"}, Request::kWrong, false, ""},
      {{"--=x"}, Request::kWrong, false, ""},
      {{"a", "b"}, Request::kWrong, false, ""},
      {{longest + "n"}, Request::kWrong, false, ""},
  };
}

// A case named by its arguments, spelled and joined by "_": `-k a` gives
// "Dashk_a", none "NoArguments".
template <typename ParamInfo>
std::string ArgumentsName(const ParamInfo& info) {
  std::string name;
  for (const std::string& argument : info.param.arguments) {
    // "_" goes only between arguments, never before the first.
    if (!name.empty()) name += "_";
    name += testing_files::SpelledName(argument);
  }
  // gtest rejects an empty parameter name, so a row without arguments gets a fixed one.
  return name.empty() ? "NoArguments" : name;
}

// The arguments after the program's name, as main gets them.
std::vector<const char*> Argv(const std::vector<std::string>& arguments) {
  // ReadCommandLine is called as main would be, so argv[0] holds a program name and the table's
  // arguments start at argv[1].
  std::vector<const char*> argv = {"program"};
  // The pointers borrow the strings' buffers, so `arguments` must outlive the returned vector; the
  // tests pass the parameter's own vector, which lives through the test.
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  return argv;
}

class ParseTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, ReadsNamesAndOptions) {
  const ParseCase& c = GetParam();
  std::vector<const char*> argv = Argv(c.arguments);
  // Without an options mask, only help, version and names are accepted (compare the five-flag mask
  // in DecrypterOptionsTest).
  CommandLine command_line = ReadCommandLine(static_cast<int>(argv.size()), argv.data());
  EXPECT_EQ(command_line.request, c.request);
  EXPECT_EQ(command_line.name_given, c.name_given);
  EXPECT_EQ(command_line.name, c.name);
  // A problem text is present exactly when the request is kWrong, and missing for every other
  // request.
  EXPECT_EQ(command_line.problem.empty(), c.request != Request::kWrong);
}

// Each row's name comes from its arguments, and gtest needs these names to be distinct.
INSTANTIATE_TEST_SUITE_P(CommandLine, ParseTest, testing::ValuesIn(ParseCases()),
                         ArgumentsName<testing::TestParamInfo<ParseCase>>);

// The expected results for the decrypter's options. An empty name, key_file or target stands for
// "not given", because the test derives each *_given flag from emptiness. For that reason these
// rows cannot test an empty value that was given.
struct OptionCase {
  std::vector<std::string> arguments;
  Request request;
  std::string name;  // "" for none
  std::string key_file;
  std::string target;
  bool check;
  // Defaults to false, so only the --ungeprueft rows spell it out.
  bool unchecked = false;
};

// -k and -o take the next argument even when it looks like an option, so "--ziel -k" sets the
// target to "-k". A value attached to a short option keeps its "=" ("-k=y" gives "=y"). A long
// option splits at its first "=" only ("--zi=t=u" gives "t=u"). Repeating --pruefen is allowed,
// but -k twice, or -o given both as "-ox" and as "--ziel=y", is wrong.
std::vector<OptionCase> OptionCases() {
  // The same 4096-byte limit as in ParseCases also applies to option values.
  const std::string longest(4096, 'n');
  return {
      {{"-k", "/media/stick/x.VNS", "-o", "neu.bin", "daten.VNZ"}, Request::kRun, "daten.VNZ",
       "/media/stick/x.VNS", "neu.bin", false},
      {{"daten.VNZ", "--ziel", "-k", "--schluessel", "--pruefen"}, Request::kRun, "daten.VNZ",
       "--pruefen", "-k", false},
      {{"--pruefen", "-k", longest}, Request::kRun, "", longest, "", true},
      {{"--pruefen", "--pruefen", "a.VNZ"}, Request::kRun, "a.VNZ", "", "", true},
      {{"-k", "a", "--", "-o"}, Request::kRun, "-o", "a", "", false},
      {{"-k"}, Request::kWrong, "", "", "", false},
      {{"a.VNZ", "--ziel"}, Request::kWrong, "", "", "", false},
      {{"-k", "a", "-k", "b"}, Request::kWrong, "", "", "", false},
      {{"-o", longest + "n"}, Request::kWrong, "", "", "", false},
      {{"--pruefen", "-o", "neu.bin"}, Request::kWrong, "", "", "", false},
      {{"--ungeprueft", "-o", "neu.bin", "a.VNZ"}, Request::kRun, "a.VNZ", "", "neu.bin", false,
       true},
      {{"--ungeprueft", "--pruefen", "a.VNZ"}, Request::kWrong, "", "", "", false},
      {{"-kx"}, Request::kRun, "", "x", "", false},
      {{"--schluessel=k.VNS", "a.VNZ"}, Request::kRun, "a.VNZ", "k.VNS", "", false},
      {{"-ox", "--ziel=y", "a.VNZ"}, Request::kWrong, "", "", "", false},
      {{"-ox", "-k=y", "--", "-a.VNZ"}, Request::kRun, "-a.VNZ", "=y", "x", false},
      {{"-qk", "-o", "a.VNZ"}, Request::kRun, "a.VNZ", "-o", "", false},
      {{"-qkfile", "a.VNZ"}, Request::kRun, "a.VNZ", "file", "", false},
      {{"--schl", "k", "--zi=t=u"}, Request::kRun, "", "k", "t=u", false},
      {{"--schl", "k", "--pr", "-"}, Request::kRun, "-", "k", "", true},
      {{"--pruefen=ja", "a.VNZ"}, Request::kWrong, "", "", "", false},
      {{"-qx", "a.VNZ"}, Request::kWrong, "", "", "", false},
      {{"-q", "-o"}, Request::kWrong, "", "", "", false},
      {{"--"}, Request::kRun, "", "", "", false},
      {{"-k", "a", "--help"}, Request::kHelp, "", "", "", false},
  };
}

// The decrypter's options: -k and -o take the next argument whatever it is,
// once each; --pruefen writes nothing, so no target goes with it, and it
// checks, so --ungeprueft does not go with it either.
class DecrypterOptionsTest : public testing::TestWithParam<OptionCase> {};

TEST_P(DecrypterOptionsTest, AreRead) {
  const OptionCase& c = GetParam();
  // The five flags that make the decrypter's options known to the parser.
  const int options = console::kKeyFileOption | console::kTargetOption | console::kCheckOption |
                      console::kUncheckedOption | console::kQuietOption;
  std::vector<const char*> argv = Argv(c.arguments);
  CommandLine command_line = ReadCommandLine(static_cast<int>(argv.size()), argv.data(), options);
  EXPECT_EQ(command_line.request, c.request);
  EXPECT_EQ(command_line.problem.empty(), c.request != Request::kWrong);
  // For help, version and wrong calls, only the request and the problem are compared; the parsed
  // fields are not checked.
  if (c.request != Request::kRun) return;
  EXPECT_EQ(command_line.name, c.name);
  EXPECT_EQ(command_line.name_given, !c.name.empty());
  EXPECT_EQ(command_line.key_file, c.key_file);
  EXPECT_EQ(command_line.key_file_given, !c.key_file.empty());
  EXPECT_EQ(command_line.target, c.target);
  EXPECT_EQ(command_line.target_given, !c.target.empty());
  EXPECT_EQ(command_line.check, c.check);
  EXPECT_EQ(command_line.unchecked, c.unchecked);
}

INSTANTIATE_TEST_SUITE_P(CommandLine, DecrypterOptionsTest, testing::ValuesIn(OptionCases()),
                         ArgumentsName<testing::TestParamInfo<OptionCase>>);

// Without them accepted, the decrypter's options are unknown options.
TEST(CommandLineTest, TheDecryptersOptionsAreUnknownUnlessAccepted) {
  // The encrypter's own --ersetzen, -q and --leise are in the list as well, so every option beyond
  // help and version needs its flag.
  for (const char* option :
       {"-k", "--schluessel", "-o", "--ziel", "--pruefen", "--ungeprueft", "--ersetzen", "-q",
        "--leise"}) {
    // The trailing "a" gives options that take a value something to take, so the call is wrong
    // only because the option is unknown.
    const char* argv[] = {"program", option, "a"};
    EXPECT_EQ(ReadCommandLine(3, argv).request, Request::kWrong) << option;
  }
}

// One call of a built program: the exit status it must end with, and how standard output and error
// output must begin. An empty start means the stream must be empty.
struct ProgramCase {
  const char* program;
  std::vector<std::string> arguments;
  int exit_status;
  std::string output_start;  // "" when nothing is written there
  // Some rows give only a prefix, such as "decrypter: --pruefen", so the rest of that line is left
  // unchecked.
  std::string error_start;
};

// In these rows the encrypter rejects --pruefen and --ungeprueft as unknown, and --leise with
// "=ja" is refused because it takes no value.
std::vector<ProgramCase> ProgramCases() {
  return {
      {ENCRYPTER_PATH, {"--help"}, 0, "Aufruf: encrypter [OPTIONEN] [DATEI]\n", ""},
      {DECRYPTER_PATH, {"--help"}, 0, "Aufruf: decrypter [OPTIONEN] [CONTAINER]\n", ""},
      {ENCRYPTER_PATH, {"-h"}, 0, "Aufruf: encrypter [OPTIONEN] [DATEI]\n", ""},
      {DECRYPTER_PATH, {"-h"}, 0, "Aufruf: decrypter [OPTIONEN] [CONTAINER]\n", ""},
      {ENCRYPTER_PATH, {"--version"}, 0, "encrypter 1.0.0\n", ""},
      {DECRYPTER_PATH, {"--version"}, 0, "decrypter 1.0.0\n", ""},
      {ENCRYPTER_PATH, {"-V"}, 0, "encrypter 1.0.0\n", ""},
      {DECRYPTER_PATH, {"-V"}, 0, "decrypter 1.0.0\n", ""},
      {ENCRYPTER_PATH, {"--bad"}, 2, "", "encrypter: unbekannte Option --bad\n"},
      {ENCRYPTER_PATH, {"--x=1", "a"}, 2, "", "encrypter: unbekannte Option --x\n"},
      {DECRYPTER_PATH, {"a", "b"}, 2, "", "decrypter: nur ein Dateiname, nicht auch: b\n"},
      {DECRYPTER_PATH, {"a.VNZ", "-k"}, 2, "", "decrypter: Option -k braucht eine Datei\n"},
      {DECRYPTER_PATH, {"--pruefen", "-o", "b", "a.VNZ"}, 2, "", "decrypter: --pruefen"},
      {ENCRYPTER_PATH, {"--ungeprueft", "a"}, 2, "",
       "encrypter: unbekannte Option --ungeprueft\n"},
      {DECRYPTER_PATH, {"--pruefen", "--ungeprueft", "a.VNZ"}, 2, "", "decrypter: --pruefen"},
      {ENCRYPTER_PATH, {"--pruefen", "a"}, 2, "", "encrypter: unbekannte Option --pruefen\n"},
      {ENCRYPTER_PATH, {"-qz", "a"}, 2, "", "encrypter: unbekannte Option -z\n"},
      {ENCRYPTER_PATH, {"a", "--schluessel"}, 2, "",
       "encrypter: Option --schluessel braucht eine Datei\n"},
      {ENCRYPTER_PATH, {"-k", "x", "--schluessel=y", "a"}, 2, "",
       "encrypter: Option --schluessel zweimal angegeben\n"},
      {DECRYPTER_PATH, {"--leise=ja", "a.VNZ"}, 2, "",
       "decrypter: Option --leise nimmt keinen Wert\n"},
  };
}

// The case's name: the program's and the arguments' letters and digits, as
// "DecrypterPruefenOBAVNZ" for `decrypter --pruefen -o b a.VNZ`.
std::string ProgramCaseName(const testing::TestParamInfo<ProgramCase>& info) {
  // Any path other than ENCRYPTER_PATH is named after the decrypter.
  const bool encrypter = std::string(info.param.program) == ENCRYPTER_PATH;
  std::string title = encrypter ? "encrypter" : "decrypter";
  for (const std::string& argument : info.param.arguments) title += " " + argument;
  return testing_files::CaseName(title);
}

class ProgramCallTest : public testing::TestWithParam<ProgramCase> {};

// -h/--help and -V/--version end at once with status 0, a wrong call shows
// the usage on error output with status 2; no input is read, no file made.
TEST_P(ProgramCallTest, HelpVersionAndWrongCallsEndAtOnce) {
  const ProgramCase& c = GetParam();
  // The run works in an empty temporary folder, so the check at the end sees any file it makes.
  TempFolder folder;
  RunOptions options;
  options.folder = folder.path;
  options.arguments = c.arguments;
  // The text on standard input gives the program something to read if it ever got as far as its
  // questions.
  RunResult result = RunProgram(c.program, "input that must stay unread\n", options);
  EXPECT_EQ(result.exit_status, c.exit_status);
  // Only the start of the output is compared; substr with a count past the end returns the whole
  // string, so a shorter output fails the comparison instead of throwing.
  EXPECT_EQ(result.output.substr(0, c.output_start.size()), c.output_start);
  EXPECT_EQ(result.output.empty(), c.output_start.empty()) << result.output;
  EXPECT_EQ(result.error.substr(0, c.error_start.size()), c.error_start);
  EXPECT_EQ(result.error.empty(), c.error_start.empty()) << result.error;
  if (c.exit_status == 2) {
    // One line says what is wrong, one how to call the program.
    const std::string usage = std::string("Aufruf: ") +
                              (c.program == std::string(ENCRYPTER_PATH)
                                   ? "encrypter [OPTIONEN] [DATEI]"
                                   : "decrypter [OPTIONEN] [CONTAINER]") +
                              " (--help zeigt alles)\n";
    // The first newline ends the line that says what is wrong; without one, ASSERT_NE stops the
    // test before substr.
    const size_t first_end = result.error.find('\n');
    ASSERT_NE(first_end, std::string::npos);
    // Compared exactly, so nothing may follow the usage line.
    EXPECT_EQ(result.error.substr(first_end + 1), usage);
  }
  EXPECT_TRUE(folder.List().empty()) << "a file was made";
}

INSTANTIATE_TEST_SUITE_P(CommandLine, ProgramCallTest, testing::ValuesIn(ProgramCases()),
                         ProgramCaseName);

// --help lists every option the program takes.
TEST(CommandLineTest, HelpListsEveryOption) {
  // For each program, the option spellings its --help output must show, with short and long forms
  // paired as the help writes them.
  const std::vector<std::pair<const char*, std::vector<std::string>>> helps = {
      {ENCRYPTER_PATH,
       {"-k, --schluessel", "-o, --ziel", "--ersetzen", "--einmal", "-q, --leise", "-h, --help",
        "-V, --version"}},
      {DECRYPTER_PATH,
       {"-k, --schluessel", "-o, --ziel", "--pruefen", "--ungeprueft", "--ersetzen",
        "-q, --leise", "-h, --help", "-V, --version"}},
  };
  for (const auto& [program, options] : helps) {
    RunOptions run_options;
    run_options.arguments = {"--help"};
    const std::string usage = RunProgram(program, "", run_options).output;
    for (const std::string& option : options) {
      // Each spelling is searched with two leading spaces, the indentation expected before an
      // option in the help text.
      EXPECT_NE(usage.find("  " + option), std::string::npos) << program << " " << option;
    }
  }
}

// A name on the command line gives the same files and the same log as the
// name typed; standard input is not read.
TEST(CommandLineTest, NameAnswersTheFirstQuestion) {
  const std::string source = testing_files::RandomBytes(40000, 5);
  TempFolder typed, given;
  // Both folders get the same bytes, so the typed run and the given run can be compared output for
  // output.
  for (const TempFolder* folder : {&typed, &given}) {
    testing_files::WriteFile(folder->Path("data.bin"), source);
  }
  RunOptions options;
  options.folder = typed.path;
  RunResult encrypted_typed = RunProgram(ENCRYPTER_PATH, "data.bin\n", options);
  options.folder = given.path;
  options.arguments = {"data.bin"};
  // The name is passed as an argument and standard input is left empty, so the run cannot be
  // answering from input.
  RunResult encrypted_given = RunProgram(ENCRYPTER_PATH, "", options);
  ASSERT_EQ(encrypted_given.exit_status, 0) << encrypted_given.output;
  EXPECT_EQ(encrypted_given.output, encrypted_typed.output);

  ASSERT_EQ(unlink(given.Path("data.bin").c_str()), 0);
  options.arguments = {"data.bin.VNZ"};
  RunResult decrypted_given = RunProgram(DECRYPTER_PATH, "unread\n", options);
  ASSERT_EQ(decrypted_given.exit_status, 0) << decrypted_given.output;
  EXPECT_TRUE(testing_files::ReadFile(given.Path("data.bin")) == source);
  ASSERT_EQ(unlink(typed.Path("data.bin").c_str()), 0);
  options.folder = typed.path;
  // Arguments are cleared so that this run reads the container's name from standard input.
  options.arguments = {};
  // The name, then "x" and "y" to answer the decrypter's two further questions.
  RunResult decrypted_typed = RunProgram(DECRYPTER_PATH, "data.bin.VNZ\nx\ny\n", options);
  EXPECT_EQ(decrypted_given.output, decrypted_typed.output);

  // On a terminal no question is shown.
  testing_files::TerminalOptions terminal;
  terminal.folder = given.path;
  terminal.arguments = {"data.bin.VNZ"};
  testing_files::TerminalSession session;
  ASSERT_TRUE(testing_files::StartOnTerminal(DECRYPTER_PATH, terminal, &session));
  RunResult on_terminal = testing_files::FinishTerminal(&session, 10000);
  EXPECT_EQ(on_terminal.exit_status, 0) << on_terminal.output;
  // A question would show the word "angeben", so its absence shows that no question was asked.
  EXPECT_EQ(on_terminal.output.find("angeben"), std::string::npos) << on_terminal.output;
  EXPECT_NE(on_terminal.output.find("Fertig."), std::string::npos) << on_terminal.output;
}

// A wrong argument's control bytes would act on the terminal (a new window
// title, a cleared screen): there they show as visible cells, as names do.
struct LocaleCase {
  const char* title;
  const char* environment;
  std::string shown;  // the wrong argument as the line shows it
};
// In the UTF-8 locale each control byte is shown as a multi-byte visible character; in C it is
// shown as "?". The literal is split before "2J" because a hex escape would otherwise also take in
// the digit 2.
const LocaleCase kLocaleCases[] = {
    {"UTF-8", "LC_ALL=C.UTF-8", "--\xe2\x90\x9b]2;X\a\xe2\x90\x9b[2J\xef\xbf\xbd" "2J"},
    {"C", "LC_ALL=C", "--?]2;X\a?[2J?2J"},
};

class WrongArgumentOnATerminalTest : public testing::TestWithParam<LocaleCase> {};

TEST_P(WrongArgumentOnATerminalTest, ShowsItsControlBytesNotObeysThem) {
  const LocaleCase& c = GetParam();
  // The same split as above keeps "\x9b" a single byte followed by the text "2J".
  const std::string argument = "--\x1b]2;X\a\x1b[2J\x9b" "2J";
  TempFolder folder;
  testing_files::TerminalOptions options;
  options.folder = folder.path;
  // Only the locale changes between the two cases; the argument stays the same.
  options.environment = {c.environment};
  options.arguments = {argument};
  testing_files::TerminalSession session;
  ASSERT_TRUE(testing_files::StartOnTerminal(ENCRYPTER_PATH, options, &session));
  RunResult result = testing_files::FinishTerminal(&session, 10000);
  EXPECT_EQ(result.exit_status, 2) << result.output;
  // On the terminal each line ends with "\r\n", so the match also checks that the shown argument
  // is the whole rest of the line.
  EXPECT_NE(result.output.find("unbekannte Option " + c.shown + "\r\n"), std::string::npos)
      << testing::PrintToString(result.output);
  // No escape byte may reach the terminal anywhere in the output, not just in the line checked
  // above.
  EXPECT_EQ(result.output.find('\x1b'), std::string::npos)
      << testing::PrintToString(result.output);
}

INSTANTIATE_TEST_SUITE_P(CommandLine, WrongArgumentOnATerminalTest,
                         testing::ValuesIn(kLocaleCases), testing_files::NameFromTitle());

}  // namespace
