// Keys as terminals send them, on a screen that a terminal emulator (tmux)
// draws: the sequences of xterm, rxvt, PuTTY and the Linux console act as
// their keys or not at all, pastes are text and never finish a line, and
// nothing typed or pasted during a run reaches the shell after it. A
// failure with standard output redirected ends without waiting for a key.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "test_files.h"
#include "tmux_window.h"

namespace {

using testing_files::TempFolder;
using testing_files::Tmux;

// Bursts of key bytes that start with this are pasted (tmux paste-buffer -p:
// between the marks when the program asked for them) instead of typed.
constexpr char kPaste[] = "paste:";
constexpr useconds_t kPauseUs = 150000;  // longer than a key's follow-up time

struct ScreenCase {
  const char* name;
  std::vector<std::string> bursts;  // each sent at once, a pause after it
  std::string line;                 // the edit line shown after them
  int cursor;                       // the cursor's cell in the line
  std::string answer;               // after Enter
};

void PrintTo(const ScreenCase& c, std::ostream* out) { *out << c.name; }

void Send(const Tmux& tmux, const TempFolder& folder, const std::string& burst) {
  if (burst.rfind(kPaste, 0) != 0) {
    tmux.SendBytes(burst);
    return;
  }
  testing_files::WriteFile(folder.Path("paste.txt"), burst.substr(sizeof kPaste - 1));
  tmux.Run("load-buffer '" + folder.Path("paste.txt") + "'");
  tmux.Run("paste-buffer -p");
}

const ScreenCase kScreenCases[] = {
    {"LinuxConsoleF1IsIgnored", {"name", "\x1b[[A"}, "name", 4, "name"},
    {"RxvtCtrlLeft", {"abc\x1bOdX"}, "abXc", 3, "abXc"},
    {"RxvtShiftLeft", {"abc\x1b[dX"}, "abXc", 3, "abXc"},
    {"RxvtCtrlHome", {"abc\x1b[7^X"}, "Xabc", 1, "Xabc"},
    {"AltLeftOfPuttyAndUrxvt", {"abc\x1b\x1b[DX"}, "abXc", 3, "abXc"},
    {"AltBackspaceIsBackspace", {"abc\x1b\x7f"}, "ab", 2, "ab"},
    {"AltEnterDoesNotFinish", {"abc\x1b\r", "d"}, "abcd", 4, "abcd"},
    {"CtrlEnterInCsiUIsIgnored", {"abc\x1b[13;5u", "d"}, "abcd", 4, "abcd"},
    {"UnknownSequenceIsIgnoredWhole", {"ab\x1b[2;3;4Acd"}, "abcd", 4, "abcd"},
    {"EscAloneClears", {"abc", "\x1b", "d"}, "d", 1, "d"},
    // Esc, O and H within the follow-up time: Home, as a terminal sends it.
    {"EscOHTypedFastIsHome", {"abcd", "\x1bOHans"}, "ansabcd", 3, "ansabcd"},
    {"PastedLinesGiveTheFirst", {"na", "paste:me\necho PWNED\n"}, "name", 4, "name"},
    {"PastedTextIsNoKeys", {"ab", "paste:c\x7f\td"}, "abc     d", 9, "abc     d"},
};

class KeysOnScreenTest : public testing::TestWithParam<ScreenCase> {};

// The demo's first question, 80 columns wide: the line and the cursor after
// the keys, then the answer after a typed Enter.
TEST_P(KeysOnScreenTest, ShowLineAndGiveAnswer) {
  const ScreenCase& c = GetParam();
  TempFolder folder;
  Tmux tmux(folder, DIALOGUE_DEMO_PATH, 80, 10);
  // The screen holds no blanks at the ends of rows.
  ASSERT_NE(tmux.WaitFor("cursor 6,1").find("\nName:\n"), std::string::npos) << tmux.Screen();
  usleep(kPauseUs);
  for (const std::string& burst : c.bursts) {
    Send(tmux, folder, burst);
    usleep(kPauseUs);
  }
  const std::string cursor = "cursor " + std::to_string(6 + c.cursor) + ",1";
  std::string screen = tmux.WaitFor("\nName: " + c.line + "\n");
  screen = tmux.WaitFor(cursor);
  EXPECT_NE(screen.find("\nName: " + c.line + "\n"), std::string::npos) << screen;
  EXPECT_NE(screen.find(cursor), std::string::npos) << screen;
  EXPECT_EQ(screen.find("Noch einer"), std::string::npos) << screen;
  tmux.SendBytes("\r");
  screen = tmux.WaitFor("Noch einer:");
  EXPECT_NE(screen.find("\n[" + c.answer + "]\n"), std::string::npos) << screen;
}

INSTANTIATE_TEST_SUITE_P(Keys, KeysOnScreenTest, testing::ValuesIn(kScreenCases),
                         [](const testing::TestParamInfo<ScreenCase>& info) {
                           return std::string(info.param.name);
                         });

// LC_ALL=C on a UTF-8 terminal: the locale knows no character of several
// bytes, so each of their bytes shows as one "?", and the cursor stands
// where the echo ends; Left passes over a whole character.
TEST(TerminalKeysTest, CLocaleEchoesOneQuestionMarkPerByte) {
  TempFolder folder;
  Tmux tmux(folder, DIALOGUE_DEMO_PATH, 80, 10, "sleep 60", "LC_ALL=C");
  ASSERT_NE(tmux.WaitFor("cursor 6,1").find("\nName:\n"), std::string::npos) << tmux.Screen();
  usleep(kPauseUs);
  tmux.SendBytes("\xc3\x84\xc3\x9f\xe2\x82\xac\xc3\xb6\xe4\xb8\xad" "X");
  std::string screen = tmux.WaitFor("cursor 19,1");
  EXPECT_NE(screen.find("\nName: " + std::string(12, '?') + "X\n"), std::string::npos) << screen;
  EXPECT_NE(screen.find("cursor 19,1"), std::string::npos) << screen;
  tmux.SendBytes("\x1b[D");
  usleep(kPauseUs);
  tmux.SendBytes("\x1b[D");
  screen = tmux.WaitFor("cursor 15,1");
  EXPECT_NE(screen.find("cursor 15,1"), std::string::npos) << screen;
}

// The encrypter in a window, a shell after it: what the shell shows once the
// run has ended and it had time to read what was left for it.
std::string ShellScreenAfter(const TempFolder& folder, const std::vector<std::string>& bursts) {
  Tmux tmux(folder, ENCRYPTER_PATH, 80, 24, "exec sh");
  tmux.WaitFor("angeben!");
  usleep(kPauseUs);
  for (const std::string& burst : bursts) {
    Send(tmux, folder, burst);
    usleep(kPauseUs);
  }
  tmux.WaitFor("Fertig.");
  usleep(1000000);
  tmux.SendBytes("echo shell-reads\r");
  return tmux.WaitFor("\nshell-reads\n");
}

// A paste of several lines, the first a file name: the name is taken once
// Enter is typed, and the other lines never run as commands.
TEST(TerminalKeysTest, PastedLinesNeverReachTheShell) {
  TempFolder folder;
  testing_files::WriteFile(folder.Path("name"), "data");
  const std::string screen =
      ShellScreenAfter(folder, {"na", "paste:me\necho PWNED\n", "\r"});
  EXPECT_NE(screen.find("\nshell-reads\n"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("PWNED"), std::string::npos) << screen;
  EXPECT_TRUE(testing_files::Exists(folder.Path("name.VNZ"))) << screen;
}

// Keys typed ahead after the answer (or a paste on a terminal without
// marks) are dropped at the end, not run by the shell.
TEST(TerminalKeysTest, KeysTypedAheadNeverReachTheShell) {
  TempFolder folder;
  testing_files::WriteFile(folder.Path("name"), "data");
  const std::string screen = ShellScreenAfter(folder, {"name\recho TYPED\r"});
  EXPECT_NE(screen.find("\nshell-reads\n"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("TYPED"), std::string::npos) << screen;
  EXPECT_TRUE(testing_files::Exists(folder.Path("name.VNZ"))) << screen;
}

// `for f in fehlt t.txt; do encrypter "$f" >/dev/null; done` at a terminal:
// the failure's line is not seen, so nothing waits for a key there.
TEST(TerminalKeysTest, FailureWithOutputRedirectedEndsWithoutAKey) {
  TempFolder folder;
  testing_files::WriteFile(folder.Path("t.txt"), "data");
  testing_files::TerminalOptions options;
  options.folder = folder.path;
  options.environment = {"LC_ALL=C.UTF-8", "TERM=xterm"};
  options.arguments = {"-c", "for f in fehlt t.txt; do \"$0\" \"$f\" >/dev/null; done",
                       ENCRYPTER_PATH};
  testing_files::TerminalSession session;
  ASSERT_TRUE(testing_files::StartOnTerminal("/bin/sh", options, &session));
  testing_files::RunResult result = testing_files::FinishTerminal(&session, 10000);
  EXPECT_EQ(result.exit_status, 0) << "signal " << result.signal << "\n" << result.output;
  EXPECT_NE(result.output.find("No such file"), std::string::npos) << result.output;
  EXPECT_TRUE(testing_files::Exists(folder.Path("t.txt.VNZ"))) << result.output;
}

}  // namespace
