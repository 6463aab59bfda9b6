// The cause of an error line on standard error, right after the line, while
// standard output keeps the line alone: "PROGRAM: FILE: CALL: ERROR" for a
// failed call of the system's, "PROGRAM: FILE: REASON" in the programs' own
// words.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fault_runs.h"

namespace {

using fault_runs::Program;
using fault_runs::PrepareFolder;
using testing_files::LastLine;
using testing_files::RunOptions;
using testing_files::RunProgram;
using testing_files::RunResult;
using testing_files::TempFolder;

constexpr int kNobody = 65534;

// Holds the folder's lock, shared or exclusive, until destroyed.
struct HeldFolderLock {
  HeldFolderLock(const std::string& folder, bool exclusive)
      : descriptor(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (descriptor >= 0) locked = flock(descriptor, exclusive ? LOCK_EX : LOCK_SH) == 0;
  }
  ~HeldFolderLock() {
    if (descriptor >= 0) close(descriptor);
  }
  int descriptor = -1;
  bool locked = false;
};

// Runs the program on data.bin (or its pair) and expects it to end with
// status 1, `line` last on standard output and `cause` all of standard error.
void ExpectEnd(Program program, const RunOptions& options, const std::string& line,
               const std::string& cause) {
  const std::string input = program == Program::kEncrypter ? "data.bin\n" : "data.bin.VNZ\nx\ny\n";
  RunResult result = RunProgram(fault_runs::ProgramPath(program), input, options);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(LastLine(result.output), line);
  EXPECT_EQ(result.error, cause);
}

struct Case {
  std::string title;
  Program program;
  std::function<void(const TempFolder&)> spoil;  // after the folder is prepared
  bool unprivileged;                             // run as uid 65534 (skipped unless root)
  bool lock_held;                                // the folder's lock held against the run
  std::string line;                              // the last line on standard output
  std::string cause;                             // standard error, whole
  std::vector<std::string> arguments = {};       // before the typed answers
};

std::vector<Case> Cases() {
  const Program kEnc = Program::kEncrypter;
  const Program kDec = Program::kDecrypter;
  auto remove = [](const char* name) {
    return [name](const TempFolder& f) { ASSERT_EQ(unlink(f.Path(name).c_str()), 0); };
  };
  auto none = [](const TempFolder&) {};
  const std::vector<Case> cases = {
      {"missing source", kEnc, remove("data.bin"), false, false,
       "Quelldatei kann nicht gelesen werden!",
       "encrypter: data.bin: oeffnen: No such file or directory\n"},
      {"source is a folder", kEnc,
       [](const TempFolder& f) {
         ASSERT_EQ(unlink(f.Path("data.bin").c_str()), 0);
         ASSERT_EQ(mkdir(f.Path("data.bin").c_str(), 0755), 0);
       },
       false, false, "Quelldatei kann nicht gelesen werden!",
       "encrypter: data.bin: keine gewoehnliche Datei\n"},
      {"missing container", kDec, remove("data.bin.VNZ"), false, false,
       "Container kann nicht gelesen werden!",
       "decrypter: data.bin.VNZ: oeffnen: No such file or directory\n"},
      {"missing key file", kDec, remove("data.bin.VNS"), false, false,
       "Ungueltige Schluesseldatei!",
       "decrypter: data.bin.VNS: oeffnen: No such file or directory\n"},
      {"read-only folder", kEnc, none, true, false, "Fehler beim Schreiben!",
       "encrypter: data.bin.VNZ: anlegen: Permission denied\n"},
      {"the folder's lock held by another program", kEnc, none, false, true,
       "Fehler beim Schreiben!", "encrypter: data.bin.VNZ: von einem anderen Programm gesperrt\n"},
      {"the key file named as a folder", kEnc, none, false, false, "Fehler beim Schreiben!",
       "encrypter: ./: dort steht ein Ordner, keine gewoehnliche Datei\n", {"-k", "./"}},
      {"the key file in a missing folder", kEnc, none, false, false, "Fehler beim Schreiben!",
       "encrypter: fehlt/x.VNS: anlegen: No such file or directory\n", {"-k", "fehlt/x.VNS"}},
      {"the target named as a folder", kDec, none, false, false, "Fehler beim Schreiben!",
       "decrypter: ./: dort steht ein Ordner, keine gewoehnliche Datei\n", {"-o", "./"}},
  };
  return cases;
}

class CauseLineTest : public testing::TestWithParam<Case> {};

TEST_P(CauseLineTest, FollowsTheErrorLine) {
  const Case& c = GetParam();
  TempFolder folder;
  PrepareFolder(c.program, folder, false);
  c.spoil(folder);
  RunOptions options;
  options.folder = folder.path;
  options.environment = {"LC_ALL=C"};
  options.arguments = c.arguments;
  if (c.unprivileged) {
    // Root writes into any folder.
    if (geteuid() != 0) GTEST_SKIP() << "runs as another user: needs root";
    options.user = kNobody;
    for (const std::string& name : folder.List()) {
      ASSERT_EQ(lchown(folder.Path(name).c_str(), kNobody, kNobody), 0);
    }
    ASSERT_EQ(chmod(folder.path.c_str(), 0555), 0);
  }
  // The encrypter's commit takes the lock exclusively: a shared one keeps it out.
  HeldFolderLock lock(c.lock_held ? folder.path : "", false);
  if (c.lock_held) {
    ASSERT_TRUE(lock.locked);
  }
  ExpectEnd(c.program, options, c.line, c.cause);
}

INSTANTIATE_TEST_SUITE_P(CauseLine, CauseLineTest, testing::ValuesIn(Cases()),
                         testing_files::NameFromTitle());

// The cause names the call that failed, in the programs' words, so that
// calls failing with the same error (EIO from the fault shim) are told apart.
struct CallCase {
  const char* title;
  Program program;
  const char* call;    // the fault shim's call to fail
  const char* suffix;  // on files whose name ends so
  const char* line;
  const char* cause;
};

void PrintTo(const CallCase& c, std::ostream* out) { *out << c.title; }

class CauseNamesTheCallTest : public testing::TestWithParam<CallCase> {};

TEST_P(CauseNamesTheCallTest, OnStandardError) {
  const CallCase& c = GetParam();
  TempFolder folder;
  PrepareFolder(c.program, folder, false);
  if (c.program == Program::kDecrypter) {
    ASSERT_EQ(unlink(folder.Path("data.bin").c_str()), 0);  // no older target to compare
  }
  RunOptions options;
  options.folder = folder.path;
  options.environment = fault_runs::ShimEnvironment(c.call, c.suffix, {"LC_ALL=C"});
  ExpectEnd(c.program, options, c.line, c.cause);
}

const CallCase kCallCases[] = {
    {"encrypter, fsync fails", Program::kEncrypter, "fsync", "", "Fehler beim Schreiben!",
     "encrypter: data.bin.VNZ: auf die Platte schreiben: Input/output error\n"},
    {"encrypter, rename fails", Program::kEncrypter, "rename", "", "Fehler beim Schreiben!",
     "encrypter: data.bin.VNZ: umbenennen: Input/output error\n"},
    {"encrypter, close fails", Program::kEncrypter, "close", "", "Fehler beim Schreiben!",
     "encrypter: data.bin.VNZ: schliessen: Input/output error\n"},
    {"encrypter, source read fails", Program::kEncrypter, "read", "data.bin", "Fehler beim Lesen!",
     "encrypter: data.bin: lesen: Input/output error\n"},
    // A source whose state cannot be read at the end is no "changed" source:
    // the failed fstat is the cause.
    {"encrypter, the source's fstat fails after its reads", Program::kEncrypter, "statlate",
     "data.bin", "Fehler beim Lesen!",
     "encrypter: data.bin: Dateiangaben lesen: Input/output error\n"},
    // A hidden temporary file that cannot be locked is never left unheld.
    {"encrypter, no unnamed files and no file locks", Program::kEncrypter, "tmpfile,noflock", "",
     "Fehler beim Schreiben!", "encrypter: data.bin.VNZ: anlegen: No locks available\n"},
    {"decrypter, fsync fails", Program::kDecrypter, "fsync", "", "Fehler beim Schreiben!",
     "decrypter: data.bin: auf die Platte schreiben: Input/output error\n"},
    {"decrypter, rename fails", Program::kDecrypter, "rename", "", "Fehler beim Schreiben!",
     "decrypter: data.bin: umbenennen: Input/output error\n"},
    {"decrypter, container read fails", Program::kDecrypter, "read", ".VNZ", "Fehler beim Lesen!",
     "decrypter: data.bin.VNZ: lesen: Input/output error\n"},
};

INSTANTIATE_TEST_SUITE_P(Calls, CauseNamesTheCallTest, testing::ValuesIn(kCallCases),
                         testing_files::NameFromTitle());

}  // namespace
