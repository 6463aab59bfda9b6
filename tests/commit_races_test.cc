// Pairs that never split: two encrypters of one source at once, a decrypter
// started while an encrypter commits, signals in the middle of a commit,
// what a run killed in its commit leaves to the next one, and a folder lock
// held by someone else, through the real programs. The preloaded shim (fault_shim.cc) slows the
// renames so that the runs meet where a pair could split; every round's pair
// is decrypted and compared with the source.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fault_runs.h"
#include "test_files.h"

namespace {

using fault_runs::ShimEnvironment;
using testing_files::RandomBytes;
using testing_files::ReadFile;
using testing_files::RunOptions;
using testing_files::RunProgram;
using testing_files::RunResult;
using testing_files::TempFolder;
using testing_files::WriteFile;

constexpr char kEncrypterInput[] = "data.bin\n";
constexpr char kDecrypterInput[] = "data.bin.VNZ\nx\ny\n";
const std::vector<std::string> kPair = {"data.bin", "data.bin.VNS", "data.bin.VNZ"};

// An encrypter run in the background, its process id known once it runs.
struct BackgroundRun {
  std::atomic<pid_t> pid{0};
  RunResult result;
  std::thread thread;
};

void StartEncrypter(const TempFolder& folder, const std::vector<std::string>& environment,
                    BackgroundRun* run, const std::vector<std::string>& arguments = {}) {
  run->thread = std::thread([&folder, environment, run, arguments] {
    RunOptions options;
    options.folder = folder.path;
    options.environment = environment;
    options.arguments = arguments;
    options.started = [run](pid_t pid) { run->pid = pid; };
    run->result = RunProgram(ENCRYPTER_PATH, kEncrypterInput, options);
  });
}

// Decrypts the pair in `folder` over the source's name (the key file where
// `arguments` name it). Returns the restored bytes, "(failed)" when the run
// did not end with "Fertig." and status 0.
std::string Decrypt(const TempFolder& folder, const std::vector<std::string>& arguments = {}) {
  RunOptions options;
  options.folder = folder.path;
  options.arguments = arguments;
  RunResult result = RunProgram(DECRYPTER_PATH, kDecrypterInput, options);
  if (result.exit_status != 0 || result.output.find("Fertig.\r\n") == std::string::npos) {
    return "(failed)";
  }
  return ReadFile(folder.Path("data.bin"));
}

// Waits up to ten seconds for `path` to exist.
bool AppearsSoon(const std::string& path) {
  const int64_t deadline = testing_files::NowMs() + 10000;
  while (!testing_files::Exists(path)) {
    if (testing_files::NowMs() > deadline) return false;
    usleep(1000);
  }
  return true;
}

// The shim's environment for a run whose renames to names ending in
// `suffix` sleep `delay_ms` (at random up to twice that when `jitter`),
// marking `mark` first.
std::vector<std::string> SlowRenames(const std::string& suffix, int delay_ms, bool jitter,
                                     const std::string& mark) {
  return ShimEnvironment(jitter ? "jitterrename" : "slowrename", suffix,
                         {"FAULT_SHIM_DELAY_MS=" + std::to_string(delay_ms),
                          "FAULT_SHIM_MARK=" + mark});
}

TEST(CommitRacesTest, TwoEncryptersOfOneSourceLeaveOnePair) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempFolder folder;
    const std::string source = RandomBytes(40000, static_cast<uint32_t>(round));
    WriteFile(folder.Path("data.bin"), source);
    BackgroundRun first, second;
    StartEncrypter(folder, SlowRenames("", 10, true, ""), &first);
    StartEncrypter(folder, SlowRenames("", 10, true, ""), &second);
    first.thread.join();
    second.thread.join();
    EXPECT_EQ(first.result.exit_status, 0) << first.result.output;
    EXPECT_EQ(second.result.exit_status, 0) << second.result.output;
    ASSERT_EQ(folder.List(), kPair);
    ASSERT_TRUE(Decrypt(folder) == source) << "a split pair";
  }
}

// Also with the key file in a folder of its own (both programs' -k): the
// encrypter holds both folders' locks, the decrypter takes them in the same
// order and waits.
struct PlaceCase {
  const char* title;
  bool apart;  // the key file in a folder of its own (-k)
};
const PlaceCase kPlaceCases[] = {{"the key file beside", false}, {"the key file apart", true}};

class DecrypterDuringACommitTest : public testing::TestWithParam<PlaceCase> {};

TEST_P(DecrypterDuringACommitTest, ReadsOnePair) {
  const bool apart = GetParam().apart;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempFolder folder, keys, marks;
    const std::vector<std::string> arguments =
        apart ? std::vector<std::string>{"--ersetzen", "-k", keys.Path("data.bin.VNS")}
              : std::vector<std::string>{};
    const std::string source = RandomBytes(40000, static_cast<uint32_t>(2 * round + apart));
    WriteFile(folder.Path("data.bin"), source);
    // An older pair of the same source, with other keys.
    RunOptions older;
    older.folder = folder.path;
    older.arguments = arguments;
    ASSERT_EQ(RunProgram(ENCRYPTER_PATH, kEncrypterInput, older).exit_status, 0);
    // The key file's rename waits: the container is in place by then.
    BackgroundRun encrypter;
    StartEncrypter(folder, SlowRenames(".VNS", 300, false, marks.Path("mark")), &encrypter,
                   arguments);
    const bool met = AppearsSoon(marks.Path("mark"));
    const std::string restored = met ? Decrypt(folder, arguments) : "";
    encrypter.thread.join();
    ASSERT_TRUE(met) << encrypter.result.output;
    EXPECT_EQ(encrypter.result.exit_status, 0) << encrypter.result.output;
    EXPECT_TRUE(restored == source) << "a pair of two runs";
    if (apart) {
      EXPECT_EQ(folder.List(), (std::vector<std::string>{"data.bin", "data.bin.VNZ"}));
      EXPECT_EQ(keys.List(), (std::vector<std::string>{"data.bin.VNS"}));
    } else {
      EXPECT_EQ(folder.List(), kPair);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(CommitRaces, DecrypterDuringACommitTest, testing::ValuesIn(kPlaceCases),
                         testing_files::NameFromTitle());

// A signal that comes between the two renames acts once both are done: the
// run ends by the signal with the new pair in place.
struct SignalCase {
  const char* title;
  int signal_number;
};
const SignalCase kSignalCases[] = {{"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGQUIT", SIGQUIT}};

class SignalDuringACommitTest : public testing::TestWithParam<SignalCase> {};

TEST_P(SignalDuringACommitTest, WaitsForItsEnd) {
  const int signal_number = GetParam().signal_number;
  TempFolder folder, marks;
  const std::string source = RandomBytes(40000, static_cast<uint32_t>(signal_number));
  WriteFile(folder.Path("data.bin"), source);
  WriteFile(folder.Path("data.bin.VNZ"), "an older container");
  WriteFile(folder.Path("data.bin.VNS"), "an older key file");
  BackgroundRun encrypter;
  StartEncrypter(folder, SlowRenames(".VNS", 300, false, marks.Path("mark")), &encrypter);
  const bool met = AppearsSoon(marks.Path("mark"));
  if (met) kill(encrypter.pid, signal_number);
  encrypter.thread.join();
  ASSERT_TRUE(met) << encrypter.result.output;
  EXPECT_EQ(encrypter.result.signal, signal_number)
      << "exit status " << encrypter.result.exit_status;
  ASSERT_EQ(folder.List(), kPair);
  EXPECT_TRUE(Decrypt(folder) == source) << "a split pair";
}

INSTANTIATE_TEST_SUITE_P(CommitRaces, SignalDuringACommitTest, testing::ValuesIn(kSignalCases),
                         testing_files::NameFromTitle());

// A run killed between the pair's two renames leaves the new container with
// the old key file, which the seal refuses, and hidden names beside them;
// the next commit of the same name clears those, but leaves a hidden file
// that a live writer holds (its lock on it shows it is at work).
struct KilledCase {
  const char* title;
  const char* calls;
};
// With and without unnamed files, exchange of names and hard links.
const KilledCase kKilledCases[] = {
    {"killed in its rename", "killrename"},
    {"no unnamed files", "tmpfile,killrename"},
    {"no exchange", "noexchange,killrename"},
    {"no unnamed files, exchange or hard links", "tmpfile,noexchange,nolink,killrename"},
};

class KilledCommitTest : public testing::TestWithParam<KilledCase> {};

TEST_P(KilledCommitTest, IsClearedByTheNextCommit) {
  const char* calls = GetParam().calls;
  TempFolder folder;
  const std::string source = RandomBytes(40000, 7);
  WriteFile(folder.Path("data.bin"), source);
  WriteFile(folder.Path("data.bin.VNZ"), "an older container");
  WriteFile(folder.Path("data.bin.VNS"), "an older key file");
  RunOptions killed;
  killed.folder = folder.path;
  killed.environment = ShimEnvironment(calls, ".VNS");
  RunResult result = RunProgram(ENCRYPTER_PATH, kEncrypterInput, killed);
  ASSERT_EQ(result.signal, SIGKILL) << result.output;
  EXPECT_GT(folder.List().size(), kPair.size()) << "no hidden names were left";
  EXPECT_EQ(Decrypt(folder), "(failed)");
  // A writer at work on a hidden file of the same name holds it locked.
  const std::string live = folder.Path(".data.bin.VNZ.tmpLiveAA");
  WriteFile(live, "being written");
  const int held = open(live.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  RunOptions next;
  next.folder = folder.path;
  result = RunProgram(ENCRYPTER_PATH, kEncrypterInput, next);
  EXPECT_EQ(result.exit_status, 0) << result.output;
  close(held);
  std::vector<std::string> expected = {".data.bin.VNZ.tmpLiveAA"};
  expected.insert(expected.end(), kPair.begin(), kPair.end());
  EXPECT_EQ(folder.List(), expected);
  ASSERT_EQ(unlink(live.c_str()), 0);
  EXPECT_TRUE(Decrypt(folder) == source);
}

INSTANTIATE_TEST_SUITE_P(CommitRaces, KilledCommitTest, testing::ValuesIn(kKilledCases),
                         testing_files::NameFromTitle());

// Someone else holds the folder's lock for ever (`flock -s DIR sleep 1000`
// or `flock DIR ...`): each program waits ten seconds for it, then the step
// that waited fails with its line, and nothing in the folder changes. So
// too when the lock held is that of a key file's folder apart (-k).
struct LockCase {
  const char* title;
  const char* program;
  bool exclusive;  // the lock held by someone else
  const char* line;
  bool key_apart = false;  // the key file is given with -k in a folder of its own,
                           // whose lock is the one held
};
const LockCase kLockCases[] = {
    {"encrypter, a shared lock held", ENCRYPTER_PATH, false, "Fehler beim Schreiben!"},
    {"decrypter opening, an exclusive lock held", DECRYPTER_PATH, true,
     "Container kann nicht gelesen werden!"},
    {"decrypter committing, a shared lock held", DECRYPTER_PATH, false,
     "Fehler beim Schreiben!"},
    {"encrypter -k, a shared lock held on the key folder", ENCRYPTER_PATH, false,
     "Fehler beim Schreiben!", true},
    {"decrypter -k opening, an exclusive lock held on the key folder", DECRYPTER_PATH, true,
     "Container kann nicht gelesen werden!", true},
};

class HeldFolderLockTest : public testing::TestWithParam<LockCase> {};

TEST_P(HeldFolderLockTest, EndsTheWaitWithItsLine) {
  const LockCase& c = GetParam();
  const bool encrypting = std::string(c.program) == ENCRYPTER_PATH;
  TempFolder folder, key_folder;
  fault_runs::PrepareFolder(
      encrypting ? fault_runs::Program::kEncrypter : fault_runs::Program::kDecrypter, folder);
  RunOptions options;
  options.folder = folder.path;
  // The older outputs are replaced with consent: the run gets as far as its
  // locks.
  options.arguments = {"--ersetzen"};
  if (c.key_apart) {
    const std::string key_file = key_folder.Path("geheim.key");
    ASSERT_EQ(rename(folder.Path("data.bin.VNS").c_str(), key_file.c_str()), 0);
    options.arguments = {"--ersetzen", "-k", key_file};
  }
  const fault_runs::Snapshot before = fault_runs::TakeSnapshot(folder);
  const fault_runs::Snapshot keys_before = fault_runs::TakeSnapshot(key_folder);
  const std::string locked = c.key_apart ? key_folder.path : folder.path;
  const int lock = open(locked.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, c.exclusive ? LOCK_EX : LOCK_SH), 0);
  const int64_t start = testing_files::NowMs();
  RunResult result =
      RunProgram(c.program, encrypting ? kEncrypterInput : kDecrypterInput, options);
  const int64_t took_ms = testing_files::NowMs() - start;
  close(lock);
  EXPECT_EQ(result.exit_status, 1) << result.output;
  EXPECT_NE(result.output.find(std::string(c.line) + "\r\n"), std::string::npos)
      << result.output;
  EXPECT_EQ(result.output.find("Fertig."), std::string::npos);
  EXPECT_GE(took_ms, 10000) << "it did not wait";
  EXPECT_TRUE(fault_runs::TakeSnapshot(folder) == before) << "the folder changed";
  EXPECT_TRUE(fault_runs::TakeSnapshot(key_folder) == keys_before) << "the key folder changed";
}

INSTANTIATE_TEST_SUITE_P(CommitRaces, HeldFolderLockTest, testing::ValuesIn(kLockCases),
                         testing_files::NameFromTitle());

}  // namespace
