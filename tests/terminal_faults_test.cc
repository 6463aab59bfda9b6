// Ways out through a terminal, the real programs on a pseudo-terminal: every
// signal that ends a program in the middle of a run (SIGKILL included) leaves
// no file behind and, where it can be caught, the terminal's modes as they
// were; so does a standard output whose reader goes away; a failure that
// waits for a key holds no file of the folder meanwhile; and no core file
// is written even where they are allowed.
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fault_runs.h"
#include "test_files.h"
#include "tmux_window.h"

namespace {

using fault_runs::kDecrypterInput;
using fault_runs::kSource;
using fault_runs::PrepareFolder;
using fault_runs::Program;
using fault_runs::ProgramPath;
using fault_runs::ShimEnvironment;
using fault_runs::Snapshot;
using fault_runs::TakeSnapshot;
using testing_files::RandomBytes;
using testing_files::ReadFile;
using testing_files::RecordBytes;
using testing_files::RunOptions;
using testing_files::RunProgram;
using testing_files::RunResult;
using testing_files::TempFolder;
using testing_files::TerminalSession;
using testing_files::WriteFile;

constexpr int kBlock = 16384;
constexpr Program kEnc = Program::kEncrypter;
constexpr Program kDec = Program::kDecrypter;

// The modes of a terminal as a shell leaves them for a program.
termios ShellModes() {
  termios modes;
  memset(&modes, 0, sizeof modes);
  modes.c_iflag = ICRNL | IXON;
  modes.c_oflag = OPOST | ONLCR;
  modes.c_cflag = CS8 | CREAD | B38400;
  modes.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | IEXTEN;
  modes.c_cc[VINTR] = 3;
  modes.c_cc[VEOF] = 4;
  modes.c_cc[VMIN] = 1;
  modes.c_cc[VTIME] = 0;
  return modes;
}

// A source of 1 GiB for the encrypter, or a target of 1 GiB for the
// decrypter, beside older outputs: a run that takes a while.
void PrepareLongRun(Program program, const TempFolder& folder) {
  if (program == Program::kEncrypter) {
    // Sparse: costs nothing until read.
    WriteFile(folder.Path("big.bin"), "");
    ASSERT_EQ(truncate(folder.Path("big.bin").c_str(), int64_t{1} << 30), 0);
    WriteFile(folder.Path("big.bin.VNZ"), "an older container");
  } else {
    // 65536 empty full blocks: each restores to the primary key.
    constexpr int kBlocks = 65536;
    WriteFile(folder.Path("big.bin.VNS"),
              RecordBytes("Head", "VERNAM v.1.0 Schlu") + RecordBytes("PriKey", RandomBytes(kBlock)) +
                  RecordBytes("NB", std::to_string(kBlocks + 1)) + RecordBytes("GLB", "0"));
    std::string container;
    for (int i = 1; i <= kBlocks; ++i) {
      std::string name = "B";
      name += std::to_string(i);
      container += RecordBytes(name, "");
    }
    WriteFile(folder.Path("big.bin.VNZ"), container);
    WriteFile(folder.Path("big.bin"), "an older target");
  }
}

// Runs `program` on a new pseudo-terminal in `folder`, types `typed`, and
// once the blocks are under way types `key` or sends `signal_number`.
// Returns whether it did within a minute; either way *result holds the end
// of the run and the session its output and terminal modes.
bool InterruptOnTerminal(Program program, const TempFolder& folder, const std::string& typed,
                         const std::string& key, int signal_number, TerminalSession* session,
                         RunResult* result) {
  const termios modes = ShellModes();
  testing_files::TerminalOptions options;
  options.folder = folder.path;
  options.modes = &modes;
  options.typed_ahead = typed;
  if (!testing_files::StartOnTerminal(ProgramPath(program), options, session)) return false;
  const int64_t deadline = testing_files::NowMs() + 60000;
  bool interrupted = testing_files::ReadUntil(session, "Starte ", 60000);
  if (interrupted) {
    testing_files::ReadSome(session, 100);  // well inside the blocks
    interrupted = key.empty() ? kill(session->pid, signal_number) == 0
                              : testing_files::TypeKeys(session, key);
  }
  *result = testing_files::FinishTerminal(session, deadline - testing_files::NowMs());
  return interrupted;
}

// The progress line, once shown in `output` (all a run wrote to its 80 x 25
// terminal), is erased before the program ends: the screen ends with the
// log, and the cursor stands at the start of the row after it, where the
// shell goes on.
void ExpectProgressLineErased(const std::string& output) {
  const size_t status = output.rfind(" %");
  if (status == std::string::npos || status < output.find("Starte ")) return;
  const TempFolder screens;
  const std::string screen = testing_files::ScreenAfter(output, screens, 80, 25);
  const std::vector<std::string> rows = testing_files::ScreenRows(screen);
  ASSERT_FALSE(rows.empty()) << testing::PrintToString(output.substr(status));
  EXPECT_EQ(rows.back().rfind("Starte ", 0), 0u) << screen;
  EXPECT_NE(screen.find("\ncursor 0," + std::to_string(rows.size()) + "\n"), std::string::npos)
      << screen;
}

// Ctrl+C and every other signal that ends a program: the temporary files are
// gone, the terminal's modes are back (but after SIGKILL, which nothing can
// catch; the files are unnamed until the commit, so none is left even then),
// and the program ends by the signal.
TEST(TerminalFaultsTest, ASignalMidRunLeavesNothingBehind) {
  struct InterruptCase {
    const char* title;
    Program program;
    const char* typed;
    const char* key;  // typed, or else
    int signal_number;  // sent
  };
  const InterruptCase cases[] = {
      {"encrypter, Ctrl+C", kEnc, "big.bin\r", "\x03", SIGINT},
      {"decrypter, Ctrl+C", kDec, "big.bin.VNZ\rx\ry\r", "\x03", SIGINT},
      {"encrypter, SIGTERM", kEnc, "big.bin\r", "", SIGTERM},
      {"decrypter, SIGHUP", kDec, "big.bin.VNZ\rx\ry\r", "", SIGHUP},
      {"encrypter, SIGUSR1", kEnc, "big.bin\r", "", SIGUSR1},
      {"decrypter, SIGALRM", kDec, "big.bin.VNZ\rx\ry\r", "", SIGALRM},
      {"encrypter, SIGKILL", kEnc, "big.bin\r", "", SIGKILL},
      {"decrypter, SIGKILL", kDec, "big.bin.VNZ\rx\ry\r", "", SIGKILL},
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer reports these itself
      {"encrypter, SIGSEGV", kEnc, "big.bin\r", "", SIGSEGV},
      {"decrypter, SIGBUS", kDec, "big.bin.VNZ\rx\ry\r", "", SIGBUS},
#endif
  };
  for (const InterruptCase& interrupt_case : cases) {
    SCOPED_TRACE(interrupt_case.title);
    TempFolder folder;
    PrepareLongRun(interrupt_case.program, folder);
    const Snapshot before = TakeSnapshot(folder);
    TerminalSession session;
    RunResult result;
    ASSERT_TRUE(InterruptOnTerminal(interrupt_case.program, folder, interrupt_case.typed,
                                    interrupt_case.key, interrupt_case.signal_number, &session,
                                    &result))
        << "never saw the blocks start:\n" << session.output;
    EXPECT_EQ(result.signal, interrupt_case.signal_number)
        << "exit status " << result.exit_status << "\n" << result.output;
    if (interrupt_case.signal_number != SIGKILL) {
      EXPECT_TRUE(testing_files::SameModes(session.modes_before, session.modes_after));
      ExpectProgressLineErased(result.output);
    }
    EXPECT_TRUE(TakeSnapshot(folder) == before) << "the folder changed";
  }
}

// Standard input a terminal, standard output a pipe whose reader goes away:
// the run goes on without it, and the terminal gets its modes back.
TEST(TerminalFaultsTest, AClosedOutputLeavesTheTerminalAsItWas) {
  TempFolder folder;
  PrepareFolder(Program::kEncrypter, folder);
  // Long enough for the reader to be gone before "Fertig." (sparse: costs
  // nothing until read).
  ASSERT_EQ(truncate(folder.Path(kSource).c_str(), int64_t{64} << 20), 0);
  const termios modes = ShellModes();
  testing_files::TerminalOptions options;
  options.folder = folder.path;
  options.modes = &modes;
  options.typed_ahead = "data.bin\r";
  options.arguments = {"-c", "\"$0\" | head -c 5", ENCRYPTER_PATH};
  TerminalSession session;
  ASSERT_TRUE(testing_files::StartOnTerminal("/bin/sh", options, &session));
  RunResult result = testing_files::FinishTerminal(&session, 60000);
  EXPECT_EQ(result.exit_status, 0) << result.output;
  EXPECT_TRUE(testing_files::SameModes(session.modes_before, session.modes_after));
  EXPECT_EQ(folder.List(), (std::vector<std::string>{"data.bin", "data.bin.VNS", "data.bin.VNZ"}));
  const std::string source = ReadFile(folder.Path(kSource));
  std::remove(folder.Path(kSource).c_str());
  RunOptions plain;
  plain.folder = folder.path;
  EXPECT_EQ(RunProgram(DECRYPTER_PATH, kDecrypterInput, plain).exit_status, 0);
  EXPECT_TRUE(ReadFile(folder.Path(kSource)) == source);
}

// A failure end on a terminal waits for a key: by then its temporary file
// is gone and no file of the folder is held open, so a full disk is free
// again while the user reads the line.
TEST(TerminalFaultsTest, AFailureGivesItsFilesBackBeforeItWaits) {
  for (Program program : {Program::kEncrypter, Program::kDecrypter}) {
    const bool encrypting = program == Program::kEncrypter;
    SCOPED_TRACE(encrypting ? "encrypter" : "decrypter");
    TempFolder folder;
    PrepareFolder(program, folder);
    const Snapshot before = TakeSnapshot(folder);
    const termios modes = ShellModes();
    testing_files::TerminalOptions options;
    options.folder = folder.path;
    options.modes = &modes;
    options.typed_ahead = encrypting ? "data.bin\r" : "data.bin.VNZ\rx\ry\r";
    options.environment = ShimEnvironment("write", "");
    TerminalSession session;
    ASSERT_TRUE(testing_files::StartOnTerminal(ProgramPath(program), options, &session));
    ASSERT_TRUE(testing_files::ReadUntil(&session, "Fehler beim Schreiben!", 60000))
        << session.output;
    testing_files::ReadSome(&session, 50);
    const std::string descriptors = "/proc/" + std::to_string(session.pid) + "/fd";
    // A running process has its standard streams at least: an empty list
    // means the folder could not be read, and nothing would be checked.
    const std::vector<std::string> entries = testing_files::ListFolder(descriptors);
    ASSERT_FALSE(entries.empty()) << "cannot read " << descriptors;
    for (const std::string& entry : entries) {
      char target[4096] = {};
      ssize_t size = readlink((descriptors + "/" + entry).c_str(), target, sizeof target - 1);
      EXPECT_FALSE(size > 0 && std::string(target).rfind(folder.path + "/", 0) == 0)
          << "still open: " << target;
    }
    EXPECT_TRUE(TakeSnapshot(folder) == before) << "the folder changed";
    ASSERT_TRUE(testing_files::TypeKeys(&session, "x"));
    RunResult result = testing_files::FinishTerminal(&session, 60000);
    EXPECT_EQ(result.exit_status, 1) << result.output;
  }
}

// The core size limit of a running process, soft and hard, as
// /proc/PID/limits shows it ("unlimited" or a number); "" when unreadable.
std::string CoreLimit(pid_t pid) {
  std::istringstream limits(ReadFile("/proc/" + std::to_string(pid) + "/limits"));
  for (std::string line; std::getline(limits, line);) {
    if (line.rfind("Max core file size", 0) != 0) continue;
    std::istringstream fields(line.substr(18));
    std::string soft, hard;
    fields >> soft >> hard;
    return soft + " " + hard;
  }
  return "";
}

// The owner of /proc/PID/status: the process's own user while it is
// dumpable, root once it is not. -1 when it cannot be read.
int StatusOwner(pid_t pid) {
  struct stat st;
  const std::string status = "/proc/" + std::to_string(pid) + "/status";
  return stat(status.c_str(), &st) == 0 ? static_cast<int>(st.st_uid) : -1;
}

// Keys and plaintext never reach a core file: with core files allowed
// (`ulimit -c unlimited`), a program in the middle of its blocks has the core
// size limit 0 and is not dumpable, and Ctrl+\ (SIGQUIT, whose default
// dumps core) ends it with no core file in the folder. The programs run as
// an unprivileged user: only then does /proc show whether a process is
// dumpable. A shell that quits under the same conditions shows first that
// this system would write the core file into the folder; where it does not
// (a core pattern that pipes or writes elsewhere) the folder is not judged.
TEST(TerminalFaultsTest, NoCoreFileEvenWhereAllowed) {
  constexpr int kNobody = 65534;
  if (geteuid() != 0) {
    GTEST_SKIP() << "runs the programs as another user: needs root";
  }
  termios modes = ShellModes();
  modes.c_cc[VQUIT] = 0x1C;  // Ctrl+backslash
  testing_files::TerminalOptions options;
  options.modes = &modes;
  options.user = kNobody;
  options.core_files = true;

  bool cores_in_folder = false;
  {
    TempFolder folder;
    ASSERT_EQ(chmod(folder.path.c_str(), 0777), 0);
    testing_files::TerminalOptions shell = options;
    shell.folder = folder.path;
    shell.arguments = {"-c", "kill -QUIT $$"};
    TerminalSession session;
    ASSERT_TRUE(testing_files::StartOnTerminal("/bin/sh", shell, &session));
    RunResult result = testing_files::FinishTerminal(&session, 60000);
    ASSERT_EQ(result.signal, SIGQUIT) << result.output;
    for (const std::string& name : folder.List()) cores_in_folder |= name.rfind("core", 0) == 0;
  }
  if (!cores_in_folder) std::cout << "(not judged here: no core file in the folder of a shell)\n";

  for (Program program : {kEnc, kDec}) {
    const bool encrypting = program == Program::kEncrypter;
    SCOPED_TRACE(encrypting ? "encrypter" : "decrypter");
    TempFolder folder;
    PrepareLongRun(program, folder);
    ASSERT_EQ(chmod(folder.path.c_str(), 0777), 0);
    for (const std::string& name : folder.List()) {
      ASSERT_EQ(lchown(folder.Path(name).c_str(), kNobody, kNobody), 0);
    }
    const Snapshot before = TakeSnapshot(folder);
    options.folder = folder.path;
    options.typed_ahead = encrypting ? "big.bin\r" : "big.bin.VNZ\rx\ry\r";
    TerminalSession session;
    ASSERT_TRUE(testing_files::StartOnTerminal(ProgramPath(program), options, &session));
    const bool started = testing_files::ReadUntil(&session, "Starte ", 60000);
    if (started) {
      EXPECT_EQ(CoreLimit(session.pid), "0 0");
      EXPECT_EQ(StatusOwner(session.pid), 0) << "dumpable";
      EXPECT_TRUE(testing_files::TypeKeys(&session, "\x1C"));
    }
    RunResult result = testing_files::FinishTerminal(&session, 60000);
    ASSERT_TRUE(started) << "never saw the blocks start:\n" << session.output;
    EXPECT_EQ(result.signal, SIGQUIT) << "exit status " << result.exit_status;
    if (cores_in_folder) {
      EXPECT_TRUE(TakeSnapshot(folder) == before) << "the folder changed";
    }
  }
}

}  // namespace
