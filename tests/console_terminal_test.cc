// The line editor on a real terminal: the demo dialogue on a pseudo-terminal
// 40 columns wide, driven by writing key bytes to its master side.
#include <signal.h>
#include <termios.h>

#include <gtest/gtest.h>

#include <string>

#include "test_files.h"
#include "tmux_window.h"

namespace {

using testing_files::FinishTerminal;
using testing_files::ReadUntil;
using testing_files::RunResult;
using testing_files::SameModes;
using testing_files::TempFolder;
using testing_files::TerminalSession;
using testing_files::TypeKeys;

constexpr int kWaitMs = 5000;
constexpr int kColumns = 40;
constexpr int kRows = 12;

// Starts the demo; `typed_ahead` is in the terminal's input before the
// program runs.
bool Start(TerminalSession* session, const std::string& typed_ahead) {
  testing_files::TerminalOptions options;
  options.rows = kRows;
  options.columns = kColumns;
  options.typed_ahead = typed_ahead;
  options.environment = {"LC_ALL=C.UTF-8", "TERM=xterm", "NO_COLOR="};
  return testing_files::StartOnTerminal(DIALOGUE_DEMO_PATH, options, session);
}

// The screen the output so far draws once it holds `text`.
std::string ScreenHolding(TerminalSession* session, const TempFolder& folder,
                          const std::string& text) {
  return testing_files::ReadUntilScreenHolds(session, folder, kColumns, kRows, text, kWaitMs);
}

// Cells are blanked in the terminal's own colours: with the answers' red
// set, every erasure (the status's, the line's) comes after ESC [ 0 m and
// the red after it.
void ExpectErasuresInOwnColours(const std::string& output) {
  int erasures = 0;
  for (size_t at = output.find("\x1b[J", output.find("\x1b[31;40m")); at != std::string::npos;
       at = output.find("\x1b[J", at + 1)) {
    EXPECT_EQ(output.substr(at - 4, 4 + 3 + 8), "\x1b[0m\x1b[J\x1b[31;40m")
        << testing::PrintToString(output);
    ++erasures;
  }
  EXPECT_GE(erasures, 2) << testing::PrintToString(output);
}

TEST(ConsoleTerminalTest, EditsTypedAheadKeysAndShowsAnswersInRed) {
  TempFolder folder;
  TerminalSession session;
  ASSERT_TRUE(Start(&session, "ab"));
  ASSERT_TRUE(ReadUntil(&session, "Name: ", kWaitMs)) << session.output;
  // Left, X, Home, Y, End, ae, Backspace, a wide character, Delete at the
  // end (bell), Enter.
  ASSERT_TRUE(TypeKeys(&session, "\x1b[DX\x1b[HY\x1bOF\xc3\xa4\x7f\xe6\x97\xa5\x1b[3~\r"));
  ASSERT_TRUE(ReadUntil(&session, "\x1b[31;40m[YaXb\xe6\x97\xa5]\r", kWaitMs)) << session.output;
  EXPECT_NE(session.output.find('\a'), std::string::npos);
  // The status is erased before the next output, which starts where it did.
  // (The terminal echoed the keys typed ahead before the program ran.)
  ASSERT_TRUE(ReadUntil(&session, "Noch einer:", kWaitMs)) << session.output;
  std::string screen = ScreenHolding(&session, folder, "cursor 11,3");
  EXPECT_EQ(screen.substr(0, screen.find("\n\n")),
            "abDialog\nName: YaXb\xe6\x97\xa5\n[YaXb\xe6\x97\xa5]\nNoch einer:")
      << screen;
  EXPECT_NE(screen.find("cursor 11,3"), std::string::npos) << screen;
  // "Noch einer:" covers the status's cells: that it was erased shows in the
  // bytes, the erasure between the status and the question.
  const size_t status = session.output.find("2/2");
  const size_t question = session.output.find("Noch einer:");
  ASSERT_LT(status, question) << session.output;
  EXPECT_NE(session.output.substr(status, question - status).find("\x1b[J"), std::string::npos)
      << testing::PrintToString(session.output);
  // Esc alone clears the line; a comma ends the answer.
  ASSERT_TRUE(TypeKeys(&session, "  zz"));
  screen = ScreenHolding(&session, folder, "\nNoch einer:  zz\n");
  ASSERT_NE(screen.find("\nNoch einer:  zz\n"), std::string::npos) << screen;
  ASSERT_TRUE(TypeKeys(&session, "\x1b"));
  screen = ScreenHolding(&session, folder, "\nNoch einer:\n");
  EXPECT_NE(screen.find("\nNoch einer:\n"), std::string::npos) << screen;
  EXPECT_NE(screen.find("cursor 11,3"), std::string::npos) << screen;
  ASSERT_TRUE(TypeKeys(&session, "w,v\r"));
  ASSERT_TRUE(ReadUntil(&session, "[w]\r", kWaitMs)) << session.output;
  // One key, a whole sequence, ends the wait.
  ASSERT_TRUE(TypeKeys(&session, "\x1b[A"));
  ASSERT_TRUE(ReadUntil(&session, "Ende\r", kWaitMs)) << session.output;
  RunResult result = FinishTerminal(&session, kWaitMs);
  EXPECT_EQ(result.exit_status, 0) << "signal " << result.signal;
  EXPECT_TRUE(SameModes(session.modes_before, session.modes_after));
  ExpectErasuresInOwnColours(result.output);
}

TEST(ConsoleTerminalTest, CtrlCAtThePromptEndsWithTheModesRestored) {
  TerminalSession session;
  ASSERT_TRUE(Start(&session, ""));
  ASSERT_TRUE(ReadUntil(&session, "Name: ", kWaitMs));
  termios modes_during;
  ASSERT_EQ(tcgetattr(session.master, &modes_during), 0);
  EXPECT_EQ(modes_during.c_lflag & (ICANON | ECHO | IEXTEN), 0u);
  EXPECT_NE(modes_during.c_lflag & ISIG, 0u);
  ASSERT_TRUE(TypeKeys(&session, "abc"));
  ASSERT_TRUE(ReadUntil(&session, "abc", kWaitMs));
  ASSERT_TRUE(TypeKeys(&session, "\x03"));
  RunResult result = FinishTerminal(&session, kWaitMs);
  EXPECT_EQ(result.signal, SIGINT) << "exit status " << result.exit_status;
  EXPECT_TRUE(SameModes(session.modes_before, session.modes_after));
  // Pastes were marked during the question, and are as typed again after.
  const size_t on = result.output.find("\x1b[?2004h");
  ASSERT_NE(on, std::string::npos) << result.output;
  EXPECT_NE(result.output.find("\x1b[?2004l", on), std::string::npos) << result.output;
}

// Ctrl+Z stops the program with pastes as typed (the shell reads them next);
// once continued, the question is drawn again and pastes are marked again.
TEST(ConsoleTerminalTest, CtrlZLeavesPastesAsTypedUntilContinued) {
  TerminalSession session;
  ASSERT_TRUE(Start(&session, ""));
  ASSERT_TRUE(ReadUntil(&session, "Name: ", kWaitMs));
  ASSERT_TRUE(TypeKeys(&session, "ab"));
  ASSERT_TRUE(ReadUntil(&session, "ab", kWaitMs));
  ASSERT_TRUE(TypeKeys(&session, "\x1a"));
  // Nothing stops a program whose group has no shell to continue it: it goes
  // on at once, as after fg.
  ASSERT_TRUE(ReadUntil(&session, "\x1b[?2004l", kWaitMs)) << session.output;
  const size_t stopped = session.output.find("\x1b[?2004l");
  for (int64_t deadline = testing_files::NowMs() + kWaitMs;
       session.output.find("\x1b[?2004h", stopped) == std::string::npos &&
       testing_files::NowMs() < deadline;) {
    testing_files::ReadSome(&session, 10);
  }
  const size_t again = session.output.find("\x1b[?2004h", stopped);
  ASSERT_NE(again, std::string::npos) << session.output;
  EXPECT_NE(session.output.find("\rName: ", stopped), std::string::npos) << session.output;
  ASSERT_TRUE(TypeKeys(&session, "\x1b[200~c\nd\x1b[201~\r"));
  ASSERT_TRUE(ReadUntil(&session, "[abc]\r", kWaitMs)) << session.output;
  ASSERT_TRUE(TypeKeys(&session, "\x03"));
  FinishTerminal(&session, kWaitMs);
}

}  // namespace
