// The progress line of long runs, on a real terminal: both programs run on a
// pseudo-terminal over a 256 MiB source, answering when asked. The line must
// show while the blocks go, and the screen that a terminal emulator (tmux)
// draws from everything written must end exactly as the dialogue alone would
// leave it. With standard output redirected nothing of the line is written.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "console/progress.h"
#include "test_files.h"
#include "tmux_window.h"

namespace {

using testing_files::NowMs;
using testing_files::RunResult;
using testing_files::TempFolder;

constexpr int kColumns = 100;
constexpr int kRows = 40;
constexpr int64_t kSourceSize = int64_t{256} * 1024 * 1024;
constexpr int64_t kTimeLimitMs = 60000;

// Large files go to memory where there is a tmpfs, else to $TMPDIR or /tmp.
std::string LargeFileBase() {
  struct stat info;
  if (stat("/dev/shm", &info) == 0 && S_ISDIR(info.st_mode)) return "/dev/shm";
  const char* base = getenv("TMPDIR");
  return base != nullptr && *base != '\0' ? base : "/tmp";
}

struct TerminalRun {
  RunResult result;  // its output is everything written to the terminal
  int64_t elapsed_ms = 0;
};

// Runs `program` in `folder` on a pseudo-terminal of kColumns x kRows. Each
// step waits until the output holds its first text (a question), then types
// its second. Ends when the program has ended and its output is drained.
TerminalRun RunOnTerminal(const std::string& program, const std::string& folder,
                          const std::vector<std::pair<std::string, std::string>>& steps) {
  TerminalRun run;
  testing_files::TerminalOptions options;
  options.folder = folder;
  options.rows = kRows;
  options.columns = kColumns;
  options.environment = {"TERM=xterm", "NO_COLOR="};
  testing_files::TerminalSession session;
  if (!testing_files::StartOnTerminal(program, options, &session)) return run;
  int64_t start = NowMs();
  int64_t deadline = start + kTimeLimitMs;
  for (const auto& [question, keys] : steps) {
    if (!testing_files::ReadUntil(&session, question, deadline - NowMs()) ||
        !testing_files::TypeKeys(&session, keys)) {
      break;
    }
  }
  run.result = testing_files::FinishTerminal(&session, deadline - NowMs());
  run.elapsed_ms = NowMs() - start;
  return run;
}

// The screen that tmux draws from `output` on a kColumns x kRows terminal:
// its lines without trailing blanks, trailing empty lines dropped.
std::vector<std::string> ScreenOf(const std::string& output, const TempFolder& folder) {
  return testing_files::ScreenRows(testing_files::ScreenAfter(output, folder, kColumns, kRows));
}

int ProgressDrawings(const std::string& output) {
  int count = 0;
  for (size_t at = 0; (at = output.find(" MiB/s", at)) != std::string::npos; ++at) ++count;
  return count;
}

// At least one drawing, and at most ten a second. Once the log's red is
// set, every erasure comes after the terminal's own colours (ESC [ 0 m), so
// that no row keeps a black background on a light theme.
void ExpectProgress(const TerminalRun& run) {
  const std::string& output = run.result.output;
  int drawings = ProgressDrawings(output);
  EXPECT_GE(drawings, 1) << output;
  EXPECT_LE(drawings, run.elapsed_ms / 100 + 1) << run.elapsed_ms << " ms\n" << output;
  const size_t red = output.find("\x1b[31;40m");
  ASSERT_NE(red, std::string::npos) << output;
  int erasures = 0;
  for (const char* erase : {"\x1b[J", "\x1b[K"}) {
    for (size_t at = output.find(erase, red); at != std::string::npos;
         at = output.find(erase, at + 1)) {
      EXPECT_EQ(output.substr(at - 4, 4), "\x1b[0m") << testing::PrintToString(output);
      ++erasures;
    }
  }
  EXPECT_GE(erasures, drawings);
}

// The screens the runs leave, log and all.
const std::vector<std::string> kEncrypterScreen = {
    "Die Vernam-Verschluesselung:",
    "Hier ist die Moeglichkeit gegeben grosse Dateien nach dem Block-Chiffrier",
    "Verfahren zu verschluesseln.",
    "",
    "Bitte zu verschluesselnde Datei angeben!f",
    "",
    "Log:",
    "====",
    "Oeffne Dateien...",
    "Erstelle Header...",
    "Starte Verschluesseln...",
    "Fertig.",
};
const std::vector<std::string> kDecrypterScreen = {
    "Die Vernam-Verschluesselung:",
    "Hier ist die Moeglichkeit gegeben grosse Dateien nach dem Block-Chiffrier",
    "Verfahren zu entschluesseln.",
    "",
    "Bitte zu entschluesselnde Datei angeben! f.VNZ",
    "Bitte die Schluesseldatei angeben! x",
    "Bitte die Zieldatei angeben! y",
    "",
    "Log:",
    "====",
    "f",
    "f",
    "f.VNS",
    "Oeffne Dateien...",
    "Lese Header...",
    "Starte Entschluesseln...",
    "Fertig.",
};

TEST(ProgressTest, ShowsALineOnATerminalAndLeavesTheDialogueScreen) {
  TempFolder folder(LargeFileBase());
  testing_files::WriteFile(folder.Path("f"), "");
  ASSERT_EQ(truncate(folder.Path("f").c_str(), kSourceSize), 0);

  TerminalRun encryption =
      RunOnTerminal(ENCRYPTER_PATH, folder.path, {{"angeben!", "f\r"}});
  ASSERT_EQ(encryption.result.exit_status, 0)
      << "signal " << encryption.result.signal << "\n" << encryption.result.output;
  ExpectProgress(encryption);
  EXPECT_EQ(ScreenOf(encryption.result.output, folder), kEncrypterScreen);

  ASSERT_EQ(rename(folder.Path("f").c_str(), folder.Path("source").c_str()), 0);
  TerminalRun decryption = RunOnTerminal(
      DECRYPTER_PATH, folder.path,
      {{"Datei angeben! ", "f.VNZ\r"}, {"Schluesseldatei angeben! ", "x\r"},
       {"Zieldatei angeben! ", "y\r"}});
  ASSERT_EQ(decryption.result.exit_status, 0)
      << "signal " << decryption.result.signal << "\n" << decryption.result.output;
  ExpectProgress(decryption);

  EXPECT_EQ(ScreenOf(decryption.result.output, folder), kDecrypterScreen);
  struct stat restored;
  ASSERT_EQ(stat(folder.Path("f").c_str(), &restored), 0);
  EXPECT_EQ(restored.st_size, kSourceSize);
}

// The first child of process `parent` (the program that a tmux window's
// shell runs), 0 when there is none.
pid_t ChildOf(const std::string& parent) {
  std::ifstream children("/proc/" + parent + "/task/" + parent + "/children");
  pid_t child = 0;
  children >> child;
  return child;
}

// The window narrowed to 12 columns while the line shows, then widened
// again (each while the program is stopped, so that the line is drawn at
// each width): the line shrinks to the percentage and stays one row, and
// at the end the screen holds the log alone, no stale rows, no log line
// overwritten.
TEST(ProgressTest, FollowsTheWindowsWidthWithoutStaleRows) {
  // Long enough to be stopped while it runs; on disk, not in memory.
  TempFolder folder;
  testing_files::WriteFile(folder.Path("f"), "");
  ASSERT_EQ(truncate(folder.Path("f").c_str(), 4 * kSourceSize), 0);
  testing_files::Tmux tmux(folder, ENCRYPTER_PATH, 80, 24);
  tmux.WaitFor("angeben!");
  tmux.SendBytes("f\r");
  std::string screen = tmux.WaitFor(" MiB/s");
  std::string shell = tmux.Run("display-message -p '#{pane_pid}'");
  const pid_t program = ChildOf(shell.substr(0, shell.find('\n')));
  ASSERT_GT(program, 0) << screen;
  ASSERT_EQ(kill(program, SIGSTOP), 0);
  screen = tmux.Screen();
  ASSERT_EQ(screen.find("Fertig."), std::string::npos) << "the run was over too soon";
  tmux.Run("resize-window -x 12 -y 24");
  ASSERT_EQ(kill(program, SIGCONT), 0);
  // The line drawn anew at 12 columns: the percentage alone, on one row.
  screen = tmux.WaitFor("cursor 5,");
  ASSERT_EQ(kill(program, SIGSTOP), 0);
  screen = tmux.Screen();
  EXPECT_NE(screen.find("\nhluesseln...\n" + std::string(screen, screen.find(" %\n") - 3, 5) +
                        "\n"),
            std::string::npos)
      << screen;
  EXPECT_EQ(screen.find("MiB/s"), std::string::npos) << screen;
  tmux.Run("resize-window -x 80 -y 24");
  ASSERT_EQ(kill(program, SIGCONT), 0);
  screen = tmux.WaitFor("Fertig.", kTimeLimitMs);
  EXPECT_NE(screen.find("\nOeffne Dateien...\nErstelle Header...\nStarte Verschluesseln...\n"
                        "Fertig.\n\n"),
            std::string::npos)
      << screen;
  EXPECT_EQ(screen.find('%'), std::string::npos) << screen;
}

struct Reading {
  uint32_t now;        // ms
  unsigned continues;  // continuations so far
  uint32_t running_ms;
};

// The rate's time: a span in which the program was stopped (Ctrl+Z, then fg)
// is left out whole; the clock may wrap.
TEST(ProgressTest, CountsRunningTimeOnly) {
  const std::vector<std::vector<Reading>> runs = {
      {{1100, 0, 100}, {1300, 0, 300}},
      {{1100, 0, 100}, {61100, 1, 100}, {61150, 1, 150}},
      {{1010, 0, 10}, {9000, 2, 10}, {9020, 2, 30}, {20000, 3, 30}},
      {{4294967295u, 0, 4294966295u}, {9, 0, 4294966305u}},
  };
  for (const std::vector<Reading>& readings : runs) {
    console::Progress progress;
    progress.last_reading = 1000;
    for (const Reading& reading : readings) {
      console::CountRunningTime(&progress, reading.now, reading.continues);
      EXPECT_EQ(progress.running_ms, reading.running_ms) << "at " << reading.now;
    }
  }
}

TEST(ProgressTest, WritesNothingOfItWhenOutputIsRedirected) {
  TempFolder folder(LargeFileBase());
  testing_files::WriteFile(folder.Path("f"), "");
  ASSERT_EQ(truncate(folder.Path("f").c_str(), kSourceSize), 0);
  testing_files::RunOptions options;
  options.folder = folder.path;
  testing_files::RunResult result = testing_files::RunProgram(ENCRYPTER_PATH, "f\n", options);
  ASSERT_EQ(result.exit_status, 0) << result.output;
  EXPECT_EQ(ProgressDrawings(result.output), 0) << result.output;
  EXPECT_EQ(result.output.find('\x1b'), std::string::npos) << result.output;
}

}  // namespace
