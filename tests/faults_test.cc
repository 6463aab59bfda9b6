// Faults through the real programs: writes that fail at chosen offsets or on
// a file-size limit, a full disk, little memory, failing fsync, close, rename
// and read calls, a failing random source, final names that cannot be
// replaced, a source that changes while it is read, files that cannot be
// read. Every failure ends with its
// line and status and without "Fertig.", and every file in the folder stays
// byte for byte as it was, with no temporary file left behind. The ways out
// that finish the run all the same: runs_that_finish_test.cc; signals and
// terminals: terminal_faults_test.cc.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fault_runs.h"
#include "test_files.h"

namespace {

using testing_files::ReadFile;
using testing_files::RunOptions;
using testing_files::RunProgram;
using testing_files::RunResult;
using testing_files::TempFolder;
using testing_files::WriteFile;

constexpr int kNobody = 65534;
constexpr int kBlock = 16384;
constexpr int kRecordHeader = 10;

using fault_runs::kDecrypterInput;
using fault_runs::kEncrypterInput;
using fault_runs::kSource;
using fault_runs::PrepareFolder;
using fault_runs::Program;
using fault_runs::ProgramPath;
using fault_runs::ShimEnvironment;
using fault_runs::Snapshot;
using fault_runs::TakeSnapshot;

enum class Fault {
  kFileSizeLimit,    // RLIMIT_FSIZE of `limit` bytes, SIGXFSZ at its default
  kMemoryLimit,      // RLIMIT_AS of `limit` bytes
  kDiskFull,         // a tmpfs with room for the existing files only
  kShim,             // the preloaded shim does `call` on files ending in `file`
  kUnreadable,       // `file` gets mode 0000; the run is not privileged
  kFolderAt,         // a folder stands at the name `file`
  kForeignInSticky,  // the folder sticky and open to all, `file` another
                     // user's, the rest the unprivileged run's own
  kKeyFolderReadOnly,  // the key folder apart (kKeyApart) cannot be written;
                       // the run is not privileged
};

// Set up besides the fault.
constexpr unsigned kSourceChanges = 1;    // the shim changes the source: not compared
constexpr unsigned kNoOlderOutputs = 2;   // no container and key file before the run
constexpr unsigned kKeyApart = 4;         // the encrypter's key file is kKeyFile in a folder
                                          // of its own (-k), the container beside the source
constexpr char kKeyFile[] = "geheim.key";

struct FaultCase {
  const char* title;
  Program program;
  Fault fault;
  int64_t limit;
  const char* call;
  const char* file;
  int exit_status;
  const char* line;
  unsigned setup = 0;
};

constexpr Program kEnc = Program::kEncrypter;
constexpr Program kDec = Program::kDecrypter;
constexpr char kWriteError[] = "Fehler beim Schreiben!";
constexpr char kReadError[] = "Fehler beim Lesen!";
constexpr char kMemoryError[] = "Nicht genug Speicher!";
// Room for the program and its libraries, not for its buffers.
constexpr int64_t kLittleMemory = 6000 * 1024;

const FaultCase kFaultCases[] = {
    // The encrypter writes the key file's first records, then the container
    // records of 16394 bytes each; every file is limited on its own.
    {"encrypter, write fails at offset 0", kEnc, Fault::kFileSizeLimit, 0, "", "", 1,
     kWriteError},
    {"encrypter, write fails inside a record", kEnc, Fault::kFileSizeLimit, 20000, "", "", 1,
     kWriteError},
    {"encrypter, write fails on a block record boundary", kEnc, Fault::kFileSizeLimit,
     2 * (kBlock + kRecordHeader), "", "", 1, kWriteError},
    {"encrypter, disk full", kEnc, Fault::kDiskFull, 0, "", "", 1, kWriteError},
    {"encrypter, fsync fails", kEnc, Fault::kShim, 0, "fsync", "", 1, kWriteError},
    {"encrypter, close fails", kEnc, Fault::kShim, 0, "close", "", 1, kWriteError},
    {"encrypter, rename fails", kEnc, Fault::kShim, 0, "rename", "", 1, kWriteError},
    {"encrypter, source read fails", kEnc, Fault::kShim, 0, "read", kSource, 1, kReadError},
    // The cryptographic library's random source fails: its fatal error
    // ends the run like a failed write, never by an abort.
    {"encrypter, the random source fails", kEnc, Fault::kShim, 0, "random", "", 1, kWriteError},
    {"encrypter, the random source fails, no unnamed files", kEnc, Fault::kShim, 0,
     "tmpfile,random", "", 1, kWriteError},
    // The seal's MAC fails to take bytes: no pair without a true seal, no
    // target that the seal did not vouch for.
    {"encrypter, the seal's MAC fails", kEnc, Fault::kShim, 0, "macwrite", "", 1, kWriteError},
    {"decrypter, the seal's MAC fails", kDec, Fault::kShim, 0, "macwrite", "", 1,
     "Container und Schluesseldatei passen nicht zusammen!"},
    {"encrypter, source unreadable", kEnc, Fault::kUnreadable, 0, "", kSource, 1,
     "Quelldatei kann nicht gelesen werden!"},
    // The decrypter writes the target's restored blocks back to back.
    {"decrypter, write fails at offset 0", kDec, Fault::kFileSizeLimit, 0, "", "", 1,
     kWriteError},
    {"decrypter, write fails inside a block", kDec, Fault::kFileSizeLimit, 20000, "", "", 1,
     kWriteError},
    {"decrypter, write fails on a block boundary", kDec, Fault::kFileSizeLimit, 2 * kBlock, "",
     "", 1, kWriteError},
    {"decrypter, disk full", kDec, Fault::kDiskFull, 0, "", "", 1, kWriteError},
    {"decrypter, fsync fails", kDec, Fault::kShim, 0, "fsync", "", 1, kWriteError},
    {"decrypter, close fails", kDec, Fault::kShim, 0, "close", "", 1, kWriteError},
    {"decrypter, rename fails", kDec, Fault::kShim, 0, "rename", "", 1, kWriteError},
    {"decrypter, container read fails", kDec, Fault::kShim, 0, "read", ".VNZ", 1, kReadError},
    {"decrypter, key file read fails", kDec, Fault::kShim, 0, "read", ".VNS", 1, kReadError},
    {"decrypter, container unreadable", kDec, Fault::kUnreadable, 0, "", "data.bin.VNZ", 1,
     "Container kann nicht gelesen werden!"},
    {"decrypter, key file unreadable", kDec, Fault::kUnreadable, 0, "", "data.bin.VNS", 1,
     "Ungueltige Schluesseldatei!"},
    // The pair goes in as one: a final name that cannot be replaced is found
    // before the first rename, a second rename that fails puts the first
    // file back (or removes it where there was none).
    {"encrypter, a folder at the key file's name", kEnc, Fault::kFolderAt, 0, "",
     "data.bin.VNS", 1, kWriteError},
    {"encrypter, the key file another user's in a sticky folder", kEnc, Fault::kForeignInSticky,
     0, "", "data.bin.VNS", 1, kWriteError},
    {"encrypter, the key file's rename fails after the container's", kEnc, Fault::kShim, 0,
     "rename", ".VNS", 1, kWriteError},
    {"encrypter, the key file's rename fails, no older pair", kEnc, Fault::kShim, 0, "rename",
     ".VNS", 1, kWriteError, kNoOlderOutputs},
    // The same with the key file in a folder of its own: each file is taken
    // back in its own folder, each folder synced.
    {"encrypter -k, the key folder read-only", kEnc, Fault::kKeyFolderReadOnly, 0, "", "", 1,
     kWriteError, kKeyApart},
    {"encrypter -k, the key file's rename fails after the container's", kEnc, Fault::kShim, 0,
     "rename", kKeyFile, 1, kWriteError, kKeyApart},
    {"encrypter -k, the key file's rename fails, no older pair", kEnc, Fault::kShim, 0, "rename",
     kKeyFile, 1, kWriteError, kKeyApart | kNoOlderOutputs},
    {"encrypter -k, the same without exchange and hard links", kEnc, Fault::kShim, 0,
     "tmpfile,noexchange,nolink,renameonce", kKeyFile, 1, kWriteError, kKeyApart},
    {"encrypter -k, the folders' fsync fails after the renames", kEnc, Fault::kShim, 0,
     "folderfsync", "", 1, kWriteError, kKeyApart},
    // The ways back where names cannot be exchanged or hard links fail
    // (EMLINK): a second name of the old container, or the container moved
    // aside; and the folder's fsync failing after both renames.
    {"encrypter, no hard links, the key file's rename fails", kEnc, Fault::kShim, 0,
     "tmpfile,nolink,rename", ".VNS", 1, kWriteError},
    {"encrypter, no exchange, the key file's rename fails", kEnc, Fault::kShim, 0,
     "noexchange,rename", ".VNS", 1, kWriteError},
    {"encrypter, no exchange and no hard links, the key file's rename fails", kEnc,
     Fault::kShim, 0, "tmpfile,noexchange,nolink,renameonce", ".VNS", 1, kWriteError},
    {"encrypter, no exchange and no hard links, the folder's fsync fails", kEnc, Fault::kShim,
     0, "tmpfile,noexchange,nolink,folderfsync", "", 1, kWriteError},
    {"encrypter, the folder's fsync fails after the renames", kEnc, Fault::kShim, 0,
     "folderfsync", "", 1, kWriteError},
    {"encrypter, the folder's fsync fails, no exchange", kEnc, Fault::kShim, 0,
     "noexchange,folderfsync", "", 1, kWriteError},
    {"encrypter, the folder's fsync fails, no older pair", kEnc, Fault::kShim, 0, "folderfsync",
     "", 1, kWriteError, kNoOlderOutputs},
    {"decrypter, the folder's fsync fails after the rename", kDec, Fault::kShim, 0,
     "folderfsync", "", 1, kWriteError},
    {"decrypter, a folder at the target's name", kDec, Fault::kFolderAt, 0, "", kSource, 1,
     kWriteError},
    // Named temporary files where the file system has no unnamed ones.
    {"encrypter, no unnamed files, rename fails", kEnc, Fault::kShim, 0, "tmpfile,rename", "", 1,
     kWriteError},
    {"decrypter, no unnamed files, close fails", kDec, Fault::kShim, 0, "tmpfile,close", "", 1,
     kWriteError},
    // Little memory: the buffers cannot be had.
    {"encrypter, little memory", kEnc, Fault::kMemoryLimit, kLittleMemory, "", "", 1,
     kMemoryError},
    {"decrypter, little memory", kDec, Fault::kMemoryLimit, kLittleMemory, "", "", 1,
     kMemoryError},
    // A source that changes while it is read.
    {"encrypter, the source grows", kEnc, Fault::kShim, 0, "grow", kSource, 1, kReadError,
     kSourceChanges},
    {"encrypter, the source shrinks", kEnc, Fault::kShim, 0, "shrink", kSource, 1, kReadError,
     kSourceChanges},
    {"encrypter, the source's time changes", kEnc, Fault::kShim, 0, "touch", kSource, 1,
     kReadError, kSourceChanges},
    {"encrypter, the source rewritten at its size, its time put back", kEnc, Fault::kShim, 0,
     "rewrite", kSource, 1, kReadError, kSourceChanges},
};

// Root reads and replaces anything: the run goes as an unprivileged user,
// who owns the files in the folder. Returns false when we are not root.
bool RunUnprivileged(const TempFolder& folder, RunOptions* options) {
  if (geteuid() != 0) return false;
  options->user = kNobody;
  chmod(folder.path.c_str(), 0777);
  for (const std::string& name : folder.List()) {
    chmod(folder.Path(name).c_str(), 0644);
    if (lchown(folder.Path(name).c_str(), kNobody, kNobody) != 0) return false;
  }
  return true;
}

// Runs the program on a copy of `work` in a private tmpfs that holds the
// files there plus 16 KiB, too little for the new outputs, and copies the
// tmpfs back into `after`. A private mount namespace keeps the mount from
// outliving the run. Returns false when no tmpfs can be had here.
bool RunOnFullDisk(Program program, const std::string& input, const TempFolder& work,
                   const TempFolder& disk, const TempFolder& after, RunResult* result) {
  int64_t room = 16384;
  for (const std::string& name : work.List()) {
    room += (static_cast<int64_t>(ReadFile(work.Path(name)).size()) + 4095) / 4096 * 4096;
  }
  const std::string script =
      "mount -t tmpfs -o size=" + std::to_string(room) + " tmpfs \"$1\" || exit 97\n"
      "echo mounted >&2\n"
      "cp -a \"$2\"/. \"$1\"/ && cd \"$1\" || exit 98\n"
      "\"$4\"; status=$?\n"
      "cp -a \"$1\"/. \"$3\"/ || exit 98\n"
      "exit $status\n";
  RunOptions options;
  options.arguments = {geteuid() == 0 ? "-m" : "-Urm", "/bin/sh", "-c", script, "sh",
                       disk.path, work.path, after.path, ProgramPath(program)};
  *result = RunProgram("/usr/bin/unshare", input, options);
  // Without the line the namespace or the mount was refused.
  const size_t mounted = result->error.find("mounted\n");
  if (mounted == std::string::npos) return false;
  result->error.erase(mounted, 8);
  return true;
}

// Sets up the case's fault in `folder` (and `keys`, the key folder apart)
// and in *options. Returns why it cannot be set up here, nullptr when it is.
const char* SetUpFault(const FaultCase& fault_case, const TempFolder& folder,
                       const TempFolder& keys, RunOptions* options) {
  switch (fault_case.fault) {
    case Fault::kFileSizeLimit:
      options->file_size_limit = fault_case.limit;
      break;
    case Fault::kMemoryLimit:
#if defined(__SANITIZE_ADDRESS__)
      return "the sanitizer's shadow memory alone is larger than the limit";
#endif
      options->address_space_limit = fault_case.limit;
      break;
    case Fault::kShim:
      options->environment = ShimEnvironment(fault_case.call, fault_case.file);
      break;
    case Fault::kUnreadable:
      RunUnprivileged(folder, options);
      chmod(folder.Path(fault_case.file).c_str(), 0);
      break;
    case Fault::kFolderAt:
      std::remove(folder.Path(fault_case.file).c_str());
      EXPECT_EQ(mkdir(folder.Path(fault_case.file).c_str(), 0755), 0);
      break;
    case Fault::kForeignInSticky:
      if (!RunUnprivileged(folder, options) ||
          lchown(folder.Path(fault_case.file).c_str(), 0, 0) != 0 ||
          chmod(folder.path.c_str(), 01777) != 0) {
        return "runs as another user: needs root";
      }
      break;
    case Fault::kKeyFolderReadOnly:
      if (!RunUnprivileged(folder, options) || chmod(keys.path.c_str(), 0555) != 0) {
        return "runs as another user: needs root";
      }
      break;
    case Fault::kDiskFull:
      break;
  }
  return nullptr;
}

// One case of the table: a failure of its own, named after its title.
class EveryFailureTest : public testing::TestWithParam<FaultCase> {};

TEST_P(EveryFailureTest, EndsCleanly) {
  const FaultCase& fault_case = GetParam();
  TempFolder folder, keys;
  PrepareFolder(fault_case.program, folder, (fault_case.setup & kNoOlderOutputs) == 0);
  const std::string input =
      fault_case.program == Program::kEncrypter ? kEncrypterInput : kDecrypterInput;
  RunOptions options;
  options.folder = folder.path;
  if ((fault_case.setup & kKeyApart) != 0) {
    std::remove(folder.Path("data.bin.VNS").c_str());
    if ((fault_case.setup & kNoOlderOutputs) == 0) {
      WriteFile(keys.Path(kKeyFile), "an older key file");
    }
    options.arguments = {"-k", keys.Path(kKeyFile)};
  }
  const char* skip = SetUpFault(fault_case, folder, keys, &options);
  if (skip != nullptr) GTEST_SKIP() << skip;
  Snapshot before = TakeSnapshot(folder);
  const Snapshot keys_before = TakeSnapshot(keys);
  RunResult result;
  Snapshot after;
  if (fault_case.fault == Fault::kDiskFull) {
    TempFolder disk, copied;
    if (!RunOnFullDisk(fault_case.program, input, folder, disk, copied, &result)) {
      GTEST_SKIP() << "no tmpfs can be mounted here";
    }
    after = TakeSnapshot(copied);
  } else {
    result = RunProgram(ProgramPath(fault_case.program), input, options);
    after = TakeSnapshot(folder);
  }
  if ((fault_case.setup & kSourceChanges) != 0) {
    before.erase(kSource);
    after.erase(kSource);
  }
  EXPECT_EQ(result.exit_status, fault_case.exit_status)
      << "signal " << result.signal << "\n" << result.output << result.error;
  EXPECT_NE(result.output.find(std::string(fault_case.line) + "\r\n"), std::string::npos)
      << result.output;
  EXPECT_EQ(result.output.find("Fertig."), std::string::npos) << result.output;
  // Standard error holds the line's cause and nothing else (no library's
  // message): one line that names the program.
  const std::string program = fault_case.program == Program::kEncrypter ? "encrypter: "
                                                                         : "decrypter: ";
  EXPECT_EQ(result.error.rfind(program, 0), 0u) << result.error;
  EXPECT_EQ(result.error.find('\n'), result.error.size() - 1) << result.error;
  EXPECT_TRUE(after == before) << "the folder changed";
  EXPECT_TRUE(TakeSnapshot(keys) == keys_before) << "the key folder changed";
}

INSTANTIATE_TEST_SUITE_P(Faults, EveryFailureTest, testing::ValuesIn(kFaultCases),
                         testing_files::NameFromTitle());

}  // namespace
