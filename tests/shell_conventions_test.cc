// The programs as a shell uses them, run for real: options spelled as
// getopt_long takes them, a usage error in two lines with status 2, quiet
// runs, names typed or pasted at the question, standard input as the source
// and standard output as the target. Per command line: the status, the files
// in the folder afterwards, standard output and standard error.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "test_files.h"

namespace {

using testing_files::ParseRecords;
using testing_files::ReadFile;
using testing_files::RecordBytes;
using testing_files::RunOptions;
using testing_files::RunProgram;
using testing_files::RunResult;
using testing_files::TempFolder;
using testing_files::WriteFile;

const std::string& Source() {
  static const std::string source = testing_files::RandomBytes(40000, 31);
  return source;
}

// What lies in the folder before the command line runs.
enum class Start {
  kSource,         // data.bin
  kPair,           // data.bin.VNZ and data.bin.VNS made from it; no data.bin
  kFlippedPair,    // the same, one byte of the container's first block flipped
  kUnsealedPair,   // the same pair, its key file without the seal
  kOtherSuffix,    // the pair's container as data.bin.ABC
  kOthersFile,     // data.bin, and x.VNZ holding "other"
};

// The pair made once from Source().
struct Pair {
  std::string container;
  std::string key_file;
};

const Pair& MadePair() {
  static const Pair pair = [] {
    TempFolder folder;
    WriteFile(folder.Path("data.bin"), Source());
    RunOptions options;
    options.folder = folder.path;
    options.arguments = {"data.bin"};
    RunResult run = RunProgram(ENCRYPTER_PATH, "", options);
    EXPECT_EQ(run.exit_status, 0) << run.output << run.error;
    return Pair{ReadFile(folder.Path("data.bin.VNZ")), ReadFile(folder.Path("data.bin.VNS"))};
  }();
  return pair;
}

void Prepare(const TempFolder& folder, Start start) {
  if (start == Start::kOthersFile) WriteFile(folder.Path("x.VNZ"), "other");
  if (start == Start::kSource || start == Start::kOthersFile) {
    return WriteFile(folder.Path("data.bin"), Source());
  }
  std::string container = MadePair().container;
  std::string key_file = MadePair().key_file;
  if (start == Start::kFlippedPair) container[100] = static_cast<char>(container[100] ^ 1);
  if (start == Start::kUnsealedPair) {
    key_file.clear();
    for (const auto& record : ParseRecords(MadePair().key_file)) {
      if (record.name != "Siegel") key_file += RecordBytes(record.name, record.value);
    }
  }
  WriteFile(folder.Path(start == Start::kOtherSuffix ? "data.bin.ABC" : "data.bin.VNZ"),
            container);
  WriteFile(folder.Path("data.bin.VNS"), key_file);
}

constexpr char kAnyLog[] = "<log>";        // the log, ending in "Fertig."
constexpr char kSourceBytes[] = "<source>";  // exactly the source's bytes

struct Case {
  const char* name;
  const char* program;
  std::vector<std::string> arguments;
  std::string input;
  Start start;
  int exit_status;
  std::vector<std::string> files;  // afterwards, sorted
  std::string output;              // exact, or kAnyLog, or kSourceBytes
  std::string error;               // exact, or kAnyLog
};

const std::vector<std::string> kEncrypted = {"data.bin", "data.bin.VNS", "data.bin.VNZ"};
const std::vector<std::string> kPairOnly = {"data.bin.VNS", "data.bin.VNZ"};
constexpr char kEncrypterUsage[] =
    "Aufruf: encrypter [OPTIONEN] [DATEI] (--help zeigt alles)\n";
constexpr char kDecrypterUsage[] =
    "Aufruf: decrypter [OPTIONEN] [CONTAINER] (--help zeigt alles)\n";

void ExpectStream(const std::string& what, const std::string& expected,
                  const std::string& actual) {
  if (expected == kAnyLog) {
    EXPECT_NE(actual.find("Log:"), std::string::npos) << what << ": " << actual;
    const std::string end = "Fertig.\r\n";
    EXPECT_EQ(actual.substr(actual.size() - std::min(actual.size(), end.size())), end)
        << what << ": " << actual;
  } else if (expected == kSourceBytes) {
    EXPECT_TRUE(actual == Source()) << what << ": " << actual.size() << " bytes";
  } else {
    EXPECT_EQ(actual, expected) << what;
  }
}

// Options, quiet runs, names at the question.
std::vector<Case> OptionCases() {
  static const std::string e = ENCRYPTER_PATH;
  static const std::string d = DECRYPTER_PATH;
  return {
      // Options as getopt_long takes them.
      {"long option with =", e.c_str(), {"--schluessel=k.VNS", "data.bin"}, "", Start::kSource,
       0, {"data.bin", "data.bin.VNZ", "k.VNS"}, kAnyLog, ""},
      {"short option joined to its file", e.c_str(), {"-kk.VNS", "data.bin"}, "", Start::kSource,
       0, {"data.bin", "data.bin.VNZ", "k.VNS"}, kAnyLog, ""},
      {"bundled flags", e.c_str(), {"-qk", "k.VNS", "data.bin"}, "", Start::kSource, 0,
       {"data.bin", "data.bin.VNZ", "k.VNS"}, "", ""},
      {"abbreviated long option", e.c_str(), {"--schl", "k.VNS", "--le", "data.bin"}, "",
       Start::kSource, 0, {"data.bin", "data.bin.VNZ", "k.VNS"}, "", ""},
      {"-- ends the options", e.c_str(), {"-q", "--", "data.bin"}, "", Start::kSource, 0,
       kEncrypted, "", ""},
      {"unknown option", e.c_str(), {"--x", "data.bin"}, "", Start::kSource, 2, {"data.bin"}, "",
       std::string("encrypter: unbekannte Option --x\n") + kEncrypterUsage},
      {"value for a flag", d.c_str(), {"--leise=ja", "data.bin.VNZ"}, "", Start::kPair, 2,
       kPairOnly, "", std::string("decrypter: Option --leise nimmt keinen Wert\n") +
                          kDecrypterUsage},
      {"decrypter -ofile", d.c_str(), {"-qoneu.bin", "data.bin.VNZ"}, "", Start::kPair, 0,
       {"data.bin.VNS", "data.bin.VNZ", "neu.bin"}, "", ""},
      // Quiet runs: nothing on success, the error line and its cause on failure.
      {"quiet encryption", e.c_str(), {"-q", "data.bin"}, "", Start::kSource, 0, kEncrypted, "",
       ""},
      {"quiet decryption", d.c_str(), {"--leise", "data.bin.VNZ"}, "", Start::kPair, 0,
       kEncrypted, "", ""},
      {"quiet failure", e.c_str(), {"-q", "fehlt"}, "", Start::kSource, 1, {"data.bin"},
       "Quelldatei kann nicht gelesen werden!\r\n",
       "encrypter: fehlt: oeffnen: No such file or directory\n"},
      // Names at the question.
      {"pasted in single quotes", e.c_str(), {}, "'data.bin' \n", Start::kSource, 0, kEncrypted,
       kAnyLog, ""},
      {"pasted in double quotes", e.c_str(), {}, "\"data.bin\"\n", Start::kSource, 0, kEncrypted,
       kAnyLog, ""},
      {"trailing blanks", d.c_str(), {}, "data.bin.VNZ  \nx\ny\n", Start::kPair, 0, kEncrypted,
       kAnyLog, ""},
      {"empty name", e.c_str(), {"-q"}, "\n", Start::kSource, 1, {"data.bin"},
       "Quelldatei kann nicht gelesen werden!\r\n", "encrypter: kein Dateiname angegeben\n"},
  };
}

// Standard streams as the files, and error lines.
std::vector<Case> StreamCases() {
  static const std::string e = ENCRYPTER_PATH;
  static const std::string d = DECRYPTER_PATH;
  return {
      // Standard input as the source, standard output as the target.
      {"source from standard input", e.c_str(), {"-q", "-o", "x.VNZ", "-k", "x.VNS", "-"},
       Source(), Start::kSource, 0, {"data.bin", "x.VNS", "x.VNZ"}, "", ""},
      {"standard input needs -o", e.c_str(), {"-"}, Source(), Start::kSource, 2, {"data.bin"}, "",
       std::string("encrypter: die Quelle - (Standardeingabe) braucht -o/--ziel CONTAINER\n") +
           kEncrypterUsage},
      {"-o on another file", e.c_str(), {"-q", "-o", "x.VNZ", "data.bin"}, "", Start::kOthersFile,
       1, {"data.bin", "x.VNZ"}, "Fehler beim Schreiben!\r\n",
       "encrypter: x.VNZ: die Datei gibt es schon (-o mit einem anderen Namen, oder --ersetzen "
       "ersetzt sie)\n"},
      {"-o on another file with --ersetzen", e.c_str(), {"-q", "--ersetzen", "-ox.VNZ", "data.bin"},
       "", Start::kOthersFile, 0, {"data.bin", "x.VNS", "x.VNZ"}, "", ""},
      {"standard input onto another file", e.c_str(), {"-q", "-o", "x.VNZ", "-"}, Source(),
       Start::kOthersFile, 1, {"data.bin", "x.VNZ"}, "Fehler beim Schreiben!\r\n",
       "encrypter: x.VNZ: die Datei gibt es schon (-o mit einem anderen Namen, oder --ersetzen "
       "ersetzt sie)\n"},
      {"no container into a stream", e.c_str(), {"-o", "-", "data.bin"}, "", Start::kSource, 2,
       {"data.bin"}, "",
       std::string("encrypter: der Container braucht einen Dateinamen, nicht -\n") +
           kEncrypterUsage},
      {"target to standard output", d.c_str(), {"-o", "-", "data.bin.VNZ"}, "", Start::kPair, 0,
       kPairOnly, kSourceBytes, kAnyLog},
      {"quiet to standard output", d.c_str(), {"-qo-", "data.bin.VNZ"}, "", Start::kPair, 0,
       kPairOnly, kSourceBytes, ""},
      {"nothing out before the seal is checked", d.c_str(), {"-q", "-o", "-", "data.bin.VNZ"},
       "", Start::kFlippedPair, 1, kPairOnly, "",
       "Container und Schluesseldatei passen nicht zusammen!\r\n"
       "decrypter: data.bin.VNZ und data.bin.VNS: das Siegel passt nicht zu Container "
       "und wiederhergestellten Bytes\n"},
      {"unsealed pair to standard output", d.c_str(), {"-q", "-o", "-", "data.bin.VNZ"}, "",
       Start::kUnsealedPair, 0, kPairOnly, kSourceBytes,
       "decrypter: data.bin.VNS: kein Siegel, die Bytes sind ungeprueft\n"},
      // Error lines that point at the right thing.
      {"missing container", d.c_str(), {"-q", "fehlt.VNZ"}, "", Start::kPair, 1, kPairOnly,
       "Container kann nicht gelesen werden!\r\n",
       "decrypter: fehlt.VNZ: oeffnen: No such file or directory\n"},
      {"name without .VNZ", d.c_str(), {"-q", "data.bin.ABC"}, "", Start::kOtherSuffix, 0,
       {"data.bin", "data.bin.ABC", "data.bin.VNS"}, "",
       "decrypter: Warnung: data.bin.ABC endet nicht auf .VNZ (erwartet wird NAME.VNZ); ohne die "
       "letzten vier Bytes bleibt data.bin\n"},
      {"name too short", d.c_str(), {"-q", ".VNZ"}, "", Start::kPair, 1, kPairOnly,
       "Container kann nicht gelesen werden!\r\n",
       "decrypter: .VNZ: Name zu kurz, erwartet wird NAME.VNZ\n"},
      {"folder as key file", d.c_str(), {"-q", "-k", ".", "data.bin.VNZ"}, "", Start::kPair, 1,
       kPairOnly, "Ungueltige Schluesseldatei!\r\n", "decrypter: .: keine gewoehnliche Datei\n"},
  };
}

class CommandLineTest : public testing::TestWithParam<Case> {};

TEST_P(CommandLineTest, AgainstThePrograms) {
  const Case& c = GetParam();
  TempFolder folder;
  Prepare(folder, c.start);
  RunOptions options;
  options.folder = folder.path;
  options.arguments = c.arguments;
  RunResult run = RunProgram(c.program, c.input, options);
  EXPECT_EQ(run.exit_status, c.exit_status) << run.output << run.error;
  EXPECT_EQ(folder.List(), c.files);
  ExpectStream("standard output", c.output, run.output);
  ExpectStream("standard error", c.error, run.error);
  if (c.exit_status != 0) {
    // What was there stays as it was.
    if (c.start == Start::kOthersFile) {
      EXPECT_EQ(ReadFile(folder.Path("x.VNZ")), "other");
    }
    return;
  }
  // Whatever was written restores the source.
  for (const std::string& file : c.files) {
    if (file == "data.bin" || file == "neu.bin") {
      EXPECT_TRUE(ReadFile(folder.Path(file)) == Source()) << file;
    }
  }
}

std::vector<Case> CommandLineCases() {
  std::vector<Case> cases = OptionCases();
  for (const Case& c : StreamCases()) cases.push_back(c);
  return cases;
}

INSTANTIATE_TEST_SUITE_P(ShellConventions, CommandLineTest, testing::ValuesIn(CommandLineCases()),
                         [](const testing::TestParamInfo<Case>& info) {
                           return testing_files::CaseName(info.param.name);
                         });

// A folder where an output would go is refused before any block is read or
// restored: the log stops right after the step that opens the files.
struct FolderCase {
  const char* title;
  const char* program;
  std::vector<std::string> arguments;
  Start start;
  bool opened;  // the log ends after opening the files, else after the header
};
const FolderCase kFolderCases[] = {
    {"encrypter -k", ENCRYPTER_PATH, {"-k", "stick", "data.bin"}, Start::kSource, true},
    {"encrypter -o", ENCRYPTER_PATH, {"-o", "stick", "data.bin"}, Start::kSource, true},
    {"decrypter -o", DECRYPTER_PATH, {"-o", "stick", "data.bin.VNZ"}, Start::kPair, false},
};

class FolderAsOutputTest : public testing::TestWithParam<FolderCase> {};

TEST_P(FolderAsOutputTest, IsRefusedBeforeTheWork) {
  const FolderCase& c = GetParam();
  const std::string log_end = c.opened ? "Oeffne Dateien...\r\nFehler beim Schreiben!\r\n"
                                       : "Lese Header...\r\nFehler beim Schreiben!\r\n";
  const bool encrypter = std::string(c.program) == ENCRYPTER_PATH;
  const std::string program = encrypter ? "encrypter" : "decrypter";
  TempFolder folder;
  Prepare(folder, c.start);
  ASSERT_EQ(mkdir(folder.Path("stick").c_str(), 0700), 0);
  const std::vector<std::string> before = folder.List();
  RunOptions options;
  options.folder = folder.path;
  options.arguments = c.arguments;
  RunResult run = RunProgram(c.program, "", options);
  EXPECT_EQ(run.exit_status, 1);
  ASSERT_GE(run.output.size(), log_end.size());
  EXPECT_EQ(run.output.substr(run.output.size() - log_end.size()), log_end) << run.output;
  EXPECT_EQ(run.error, program + ": stick: dort steht ein Ordner, keine gewoehnliche Datei\n");
  EXPECT_EQ(folder.List(), before);
  EXPECT_TRUE(testing_files::ListFolder(folder.Path("stick")).empty());
}

INSTANTIATE_TEST_SUITE_P(ShellConventions, FolderAsOutputTest, testing::ValuesIn(kFolderCases),
                         testing_files::NameFromTitle());

// The pipe commands of a shell: the container and the key file in other
// folders, the source from a pipe, the restored bytes into one.
TEST(ShellConventions, PipesAndOtherFolders) {
  TempFolder folder;
  WriteFile(folder.Path("x"), Source());
  const std::string script =
      "set -e; mkdir other stick\n"
      "\"$ENC\" -q -o other/x.VNZ -k stick/x.VNS x\n"
      "\"$DEC\" -q -k stick/x.VNS -o - other/x.VNZ | cmp - x\n"
      "cat x | \"$ENC\" -q -o y.VNZ -k y.VNS -\n"
      "\"$DEC\" -q -k y.VNS -o - y.VNZ | cmp - x\n"
      "\"$ENC\" -q -o v.VNZ /proc/version\n"
      "\"$DEC\" -q -o - v.VNZ | cmp - /proc/version\n"
      "ls other stick\n";
  RunOptions options;
  options.folder = folder.path;
  options.environment = {std::string("ENC=") + ENCRYPTER_PATH,
                         std::string("DEC=") + DECRYPTER_PATH};
  options.arguments = {"-c", script};
  RunResult run = RunProgram("/bin/sh", "", options);
  EXPECT_EQ(run.exit_status, 0) << run.output << run.error;
  EXPECT_EQ(run.output, "other:\nx.VNZ\n\nstick:\nx.VNS\n");
  EXPECT_EQ(run.error, "");
  EXPECT_EQ(folder.List(),
            (std::vector<std::string>{"other", "stick", "v.VNS", "v.VNZ", "x", "y.VNS", "y.VNZ"}));
}

// A source read from a pipe, whose size shows only at its end: the blocks
// and keys are those of the same bytes in a file, the final short block's
// secondary key included, and the pair restores them.
const size_t kPipedSizes[] = {0, 1, 16383, 16384, 16385, 2 * 16384, 40000};

class StandardInputTest : public testing::TestWithParam<size_t> {};

TEST_P(StandardInputTest, AtBlockBoundaries) {
  const size_t size = GetParam();
  const std::string source = testing_files::RandomBytes(size, 9);
  TempFolder folder;
  RunOptions options;
  options.folder = folder.path;
  options.arguments = {"-q", "-o", "p.VNZ", "-"};
  RunResult run = RunProgram(ENCRYPTER_PATH, source, options);
  ASSERT_EQ(run.exit_status, 0) << run.output << run.error;
  EXPECT_EQ(folder.List(), (std::vector<std::string>{"p.VNS", "p.VNZ"}));
  std::vector<std::string> names;
  for (const auto& record : ParseRecords(ReadFile(folder.Path("p.VNS")))) {
    if (record.name == "SekKey") {
      EXPECT_EQ(record.value.size(), size % 16384);
    }
    if (record.name == "GLB") {
      EXPECT_EQ(record.value, std::to_string(size == 0 ? 0 : (size - 1) % 16384 + 1));
    }
    names.push_back(record.name);
  }
  const bool final_block = size % 16384 != 0;
  EXPECT_EQ(std::count(names.begin(), names.end(), "SekKey"), final_block ? 1 : 0);
  EXPECT_EQ(ParseRecords(ReadFile(folder.Path("p.VNZ"))).size(), (size + 16383) / 16384);
  options.arguments = {"-q", "-o", "-", "p.VNZ"};
  run = RunProgram(DECRYPTER_PATH, "", options);
  EXPECT_EQ(run.exit_status, 0) << run.error;
  EXPECT_TRUE(run.output == source) << run.output.size();
}

// A source of `size` bytes: "Bytes<size>".
INSTANTIATE_TEST_SUITE_P(ShellConventions, StandardInputTest, testing::ValuesIn(kPipedSizes),
                         [](const testing::TestParamInfo<size_t>& info) {
                           return "Bytes" + std::to_string(info.param);
                         });

}  // namespace
