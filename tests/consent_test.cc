// Nothing is replaced without the user's consent: a key file named apart
// that exists, a target with other bytes; and the ways out that must end in
// an error line, never in silence or an abort: a folder that cannot be
// locked, a cryptographic library that cannot start.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fault_runs.h"

namespace {

using testing_files::FileMode;
using testing_files::ReadFile;
using testing_files::RunOptions;
using testing_files::RunProgram;
using testing_files::RunResult;
using testing_files::TempFolder;
using testing_files::WriteFile;

constexpr int kNobody = 65534;

RunResult RunIn(const char* program, const TempFolder& folder,
                const std::vector<std::string>& arguments) {
  RunOptions options;
  options.folder = folder.path;
  options.arguments = arguments;
  return RunProgram(program, "", options);
}

// Two sources, one key file name given with -k: the second run would leave
// the first pair without its key. Refused before anything is read; with
// --ersetzen the key file is replaced, and the second pair restores.
TEST(ConsentTest, AnExistingKeyFileNamedApartIsReplacedOnlyWithErsetzen) {
  TempFolder folder;
  ASSERT_EQ(mkdir(folder.Path("stick").c_str(), 0700), 0);
  const std::string a = testing_files::RandomBytes(20000, 1);
  const std::string b = testing_files::RandomBytes(30000, 2);
  WriteFile(folder.Path("a.txt"), a);
  WriteFile(folder.Path("b.txt"), b);
  RunResult first = RunIn(ENCRYPTER_PATH, folder, {"-k", "stick/s.VNS", "a.txt"});
  ASSERT_EQ(first.exit_status, 0) << first.output << first.error;
  const std::string a_key = ReadFile(folder.Path("stick/s.VNS"));

  RunResult refused = RunIn(ENCRYPTER_PATH, folder, {"-k", "stick/s.VNS", "b.txt"});
  EXPECT_EQ(refused.exit_status, 1) << refused.output;
  EXPECT_NE(refused.output.find("Oeffne Dateien...\r\nFehler beim Schreiben!\r\n"),
            std::string::npos)
      << refused.output;
  EXPECT_NE(refused.error.find("encrypter: stick/s.VNS: die Datei gibt es schon"),
            std::string::npos)
      << refused.error;
  EXPECT_NE(refused.error.find("--ersetzen"), std::string::npos) << refused.error;
  EXPECT_TRUE(ReadFile(folder.Path("stick/s.VNS")) == a_key);
  EXPECT_FALSE(testing_files::Exists(folder.Path("b.txt.VNZ")));
  ASSERT_EQ(unlink(folder.Path("a.txt").c_str()), 0);
  RunResult restored = RunIn(DECRYPTER_PATH, folder, {"-k", "stick/s.VNS", "a.txt.VNZ"});
  EXPECT_EQ(restored.exit_status, 0) << restored.output << restored.error;
  EXPECT_TRUE(ReadFile(folder.Path("a.txt")) == a);

  // Its own NAME.VNS is the pair's, replaced without asking.
  RunResult own = RunIn(ENCRYPTER_PATH, folder, {"-k", "b.txt.VNS", "b.txt"});
  EXPECT_EQ(own.exit_status, 0) << own.output << own.error;
  RunResult again = RunIn(ENCRYPTER_PATH, folder, {"-k", "./b.txt.VNS", "b.txt"});
  EXPECT_EQ(again.exit_status, 0) << again.output << again.error;

  RunResult replaced = RunIn(ENCRYPTER_PATH, folder, {"--ersetzen", "-k", "stick/s.VNS", "b.txt"});
  ASSERT_EQ(replaced.exit_status, 0) << replaced.output << replaced.error;
  EXPECT_EQ(FileMode(folder.Path("stick/s.VNS")), 0600);
  ASSERT_EQ(unlink(folder.Path("b.txt").c_str()), 0);
  restored = RunIn(DECRYPTER_PATH, folder, {"-k", "stick/s.VNS", "b.txt.VNZ"});
  EXPECT_EQ(restored.exit_status, 0) << restored.output << restored.error;
  EXPECT_TRUE(ReadFile(folder.Path("b.txt")) == b);
}

// V1 encrypted, then the file changed to V2: restoring V1 over it is
// refused after the check, before the commit, and V2 stays byte for byte
// with its mode. The same bytes again are a harmless second restore; with
// --ersetzen V1 comes back. So for a target named with -o.
struct TargetCase {
  const char* title;
  bool named;  // by -o
};
const TargetCase kTargetCases[] = {{"the derived target", false}, {"named with -o", true}};

class TargetWithOtherBytesTest : public testing::TestWithParam<TargetCase> {};

TEST_P(TargetWithOtherBytesTest, IsReplacedOnlyWithErsetzen) {
  const bool named = GetParam().named;
  TempFolder folder;
  const std::string v1 = testing_files::RandomBytes(50000, 11);
  std::string v2 = v1;
  v2[49999] = static_cast<char>(v2[49999] ^ 1);  // the same size, one bit apart
  WriteFile(folder.Path("b.txt"), v1);
  ASSERT_EQ(RunIn(ENCRYPTER_PATH, folder, {"b.txt"}).exit_status, 0);
  const std::string target = named ? "other.txt" : "b.txt";
  std::vector<std::string> arguments = {"b.txt.VNZ"};
  if (named) arguments = {"-o", "other.txt", "b.txt.VNZ"};
  WriteFile(folder.Path(target), v2);
  ASSERT_EQ(chmod(folder.Path(target).c_str(), 0640), 0);

  RunResult refused = RunIn(DECRYPTER_PATH, folder, arguments);
  EXPECT_EQ(refused.exit_status, 1) << refused.output;
  EXPECT_NE(refused.output.find("Starte Entschluesseln...\r\nFehler beim Schreiben!\r\n"),
            std::string::npos)
      << refused.output;
  EXPECT_NE(refused.error.find("decrypter: " + target + ": die Datei gibt es schon, mit "
                               "anderem Inhalt (-o mit einem anderen Namen, oder --ersetzen"),
            std::string::npos)
      << refused.error;
  EXPECT_TRUE(ReadFile(folder.Path(target)) == v2);
  EXPECT_EQ(FileMode(folder.Path(target)), 0640);
  EXPECT_EQ(folder.List().size(), named ? 4u : 3u) << "a file was left";

  // A shorter file with the same first bytes differs too.
  WriteFile(folder.Path(target), v1.substr(0, 49999));
  EXPECT_EQ(RunIn(DECRYPTER_PATH, folder, arguments).exit_status, 1);
  EXPECT_TRUE(ReadFile(folder.Path(target)) == v1.substr(0, 49999));

  WriteFile(folder.Path(target), v1);
  RunResult same = RunIn(DECRYPTER_PATH, folder, arguments);
  EXPECT_EQ(same.exit_status, 0) << same.output << same.error;
  EXPECT_TRUE(ReadFile(folder.Path(target)) == v1);

  WriteFile(folder.Path(target), v2);
  arguments.insert(arguments.begin(), "--ersetzen");
  RunResult replaced = RunIn(DECRYPTER_PATH, folder, arguments);
  EXPECT_EQ(replaced.exit_status, 0) << replaced.output << replaced.error;
  EXPECT_TRUE(ReadFile(folder.Path(target)) == v1);
}

INSTANTIATE_TEST_SUITE_P(Consent, TargetWithOtherBytesTest, testing::ValuesIn(kTargetCases),
                         testing_files::NameFromTitle());

// A folder the user may write but not read (0333): its lock cannot be
// taken by opening it, and no run goes on unlocked (two encrypters there
// would mix their pairs). The run is refused with the folder and the
// system's words, and the folder stays as it was.
struct LockCase {
  const char* title;
  fault_runs::Program program;
  const char* line;
  const char* cause;
};
const LockCase kLockCases[] = {
    {"encrypter", fault_runs::Program::kEncrypter, "Fehler beim Schreiben!",
     "encrypter: .: sperren: Permission denied\n"},
    {"decrypter", fault_runs::Program::kDecrypter, "Container kann nicht gelesen werden!",
     "decrypter: .: sperren: Permission denied\n"},
};

class UnlockableFolderTest : public testing::TestWithParam<LockCase> {};

TEST_P(UnlockableFolderTest, IsRefusedNotSkipped) {
  const LockCase& lock_case = GetParam();
  if (geteuid() != 0) GTEST_SKIP() << "runs as another user: needs root";
  const bool encrypting = lock_case.program == fault_runs::Program::kEncrypter;
  TempFolder folder;
  fault_runs::PrepareFolder(lock_case.program, folder);
  RunOptions options;
  options.folder = folder.path;
  options.environment = {"LC_ALL=C"};
  options.arguments = {"--ersetzen"};
  // Everything belongs to an unprivileged user, who runs the program.
  options.user = kNobody;
  for (const std::string& name : folder.List()) {
    ASSERT_EQ(lchown(folder.Path(name).c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chmod(folder.Path(name).c_str(), 0644), 0);
  }
  ASSERT_EQ(chown(folder.path.c_str(), kNobody, kNobody), 0);
  const fault_runs::Snapshot before = fault_runs::TakeSnapshot(folder);
  chmod(folder.path.c_str(), 0333);
  RunResult result =
      RunProgram(fault_runs::ProgramPath(lock_case.program),
                 encrypting ? fault_runs::kEncrypterInput : fault_runs::kDecrypterInput, options);
  chmod(folder.path.c_str(), 0777);
  EXPECT_EQ(result.exit_status, 1) << result.output;
  EXPECT_NE(result.output.find(std::string(lock_case.line) + "\r\n"), std::string::npos)
      << result.output;
  EXPECT_EQ(result.output.find("Fertig."), std::string::npos) << result.output;
  EXPECT_EQ(result.error, lock_case.cause);
  EXPECT_TRUE(fault_runs::TakeSnapshot(folder) == before) << "the folder changed";
}

INSTANTIATE_TEST_SUITE_P(Consent, UnlockableFolderTest, testing::ValuesIn(kLockCases),
                         testing_files::NameFromTitle());

// The cryptographic library cannot start: too few file descriptors
// (`ulimit -n 6`), or the system's FIPS setting cannot be read (an I/O
// error). Both programs end with the error line of the step, a cause line
// and status 1, not with an abort; nothing is written.
struct CryptoCase {
  const char* title;
  const char* program;
  bool few_descriptors;
  const char* cause;
};
const CryptoCase kCryptoCases[] = {
    {"encrypter, ulimit -n 6", ENCRYPTER_PATH, true, "encrypter: "},
    {"decrypter, ulimit -n 6", DECRYPTER_PATH, true, "decrypter: "},
    {"encrypter, the FIPS setting unreadable", ENCRYPTER_PATH, false,
     "encrypter: Fehler in der kryptographischen Bibliothek (FATAL: error reading "},
    {"decrypter, the FIPS setting unreadable", DECRYPTER_PATH, false,
     "decrypter: Fehler in der kryptographischen Bibliothek (FATAL: error reading "},
};

class CryptoLibraryTest : public testing::TestWithParam<CryptoCase> {};

TEST_P(CryptoLibraryTest, ThatCannotStartEndsWithAnErrorLine) {
  const CryptoCase& c = GetParam();
  TempFolder folder;
  const bool decrypting = std::string(c.program) == DECRYPTER_PATH;
  fault_runs::PrepareFolder(
      decrypting ? fault_runs::Program::kDecrypter : fault_runs::Program::kEncrypter, folder,
      false);
  if (decrypting) {
    ASSERT_EQ(unlink(folder.Path("data.bin").c_str()), 0);
  }
  const auto before = fault_runs::TakeSnapshot(folder);
  const std::string name = decrypting ? "data.bin.VNZ" : "data.bin";
  RunOptions options;
  options.folder = folder.path;
  RunResult result;
  if (c.few_descriptors) {
    options.arguments = {"-c", "ulimit -n 6 && exec \"$0\" \"$1\"", c.program, name};
    result = RunProgram("/bin/sh", "", options);
  } else {
    options.arguments = {name};
    options.environment = fault_runs::ShimEnvironment("fipsfile", "");
    result = RunProgram(c.program, "", options);
  }
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.exit_status, 1) << result.output << result.error;
  // Where the descriptors run out decides which step fails; it fails
  // with its line.
  EXPECT_NE(result.output.find("Oeffne Dateien...\r\n"), std::string::npos) << result.output;
  EXPECT_EQ(result.output.find("Fertig."), std::string::npos) << result.output;
  if (!c.few_descriptors) {
    EXPECT_NE(result.output.find("Oeffne Dateien...\r\nFehler beim Schreiben!\r\n"),
              std::string::npos)
        << result.output;
  }
  EXPECT_EQ(result.error.rfind(c.cause, 0), 0u) << result.error;
  EXPECT_EQ(std::count(result.error.begin(), result.error.end(), '\n'), 1) << result.error;
  EXPECT_EQ(fault_runs::TakeSnapshot(folder), before);
}

INSTANTIATE_TEST_SUITE_P(Consent, CryptoLibraryTest, testing::ValuesIn(kCryptoCases),
                         testing_files::NameFromTitle());

}  // namespace
