// What people expect of a program on their terminal, through the programs on
// a pseudo-terminal: the colours reset at the end and none at all under
// NO_COLOR or TERM=dumb; control bytes in names shown, not obeyed; the
// cursor shown while a line is edited, no query to the terminal; the dialogue on
// the terminal when only standard output is redirected; a long answer right
// after a resize and shown around the cursor when it is taller than the
// window, without stale cells (on tmux, which draws the screen).
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "test_files.h"
#include "tmux_window.h"

namespace {

using testing_files::FinishTerminal;
using testing_files::ReadUntil;
using testing_files::RunResult;
using testing_files::TempFolder;
using testing_files::TerminalOptions;
using testing_files::TerminalSession;
using testing_files::Tmux;
using testing_files::TypeKeys;

constexpr int kWaitMs = 10000;
constexpr char kPrompt[] = "Bitte zu verschluesselnde Datei angeben!";
constexpr char kShowCursor[] = "\x1b[?25h";
constexpr char kHideCursor[] = "\x1b[?25l";

// A folder with a small source "f".
struct Folder {
  Folder() { testing_files::WriteFile(folder.Path("f"), testing_files::RandomBytes(1000)); }
  TempFolder folder;
};

TerminalOptions Options(const TempFolder& folder, const std::vector<std::string>& environment) {
  TerminalOptions options;
  options.folder = folder.path;
  options.environment = {"LC_ALL=C.UTF-8", "TERM=xterm", "NO_COLOR="};
  options.environment.insert(options.environment.end(), environment.begin(), environment.end());
  return options;
}

bool HasColourSequence(const std::string& output) {
  return std::regex_search(output, std::regex("\x1b\\[[0-9;]*m"));
}

struct ColourCase {
  const char* title;
  std::vector<std::string> environment;
  bool coloured;
};

const ColourCase kColourCases[] = {
    {"plain", {}, true},
    {"NO_COLOR empty", {"NO_COLOR="}, true},  // empty: not set
    {"NO_COLOR=1", {"NO_COLOR=1"}, false},
    {"TERM=dumb", {"TERM=dumb"}, false},
};

class ColourTest : public testing::TestWithParam<ColourCase> {};

TEST_P(ColourTest, IsResetAtTheEndAndOffUnderNoColourOrDumb) {
  const ColourCase& c = GetParam();
  Folder folder;
  TerminalOptions options = Options(folder.folder, c.environment);
  options.typed_ahead = "f\r";
  TerminalSession session;
  ASSERT_TRUE(testing_files::StartOnTerminal(ENCRYPTER_PATH, options, &session));
  RunResult result = FinishTerminal(&session, kWaitMs);
  ASSERT_EQ(result.exit_status, 0) << result.output;
  EXPECT_EQ(HasColourSequence(result.output), c.coloured) << result.output;
  if (c.coloured) {
    // Red from the log on, the terminal's own colours after the last line,
    // and pastes as typed again.
    EXPECT_NE(result.output.find("\x1b[31;40mLog:"), std::string::npos) << result.output;
    const std::string end = result.output.substr(result.output.rfind("Fertig."));
    EXPECT_TRUE(std::regex_match(end, std::regex("Fertig\\.[\r\n]+\x1b\\[0m\x1b\\[\\?2004l")))
        << end;
  }
}

INSTANTIATE_TEST_SUITE_P(TerminalConventions, ColourTest, testing::ValuesIn(kColourCases),
                         testing_files::NameFromTitle());

// A control byte in a name would act on the terminal; there it shows as its
// control picture ("?" outside UTF-8), in a redirected log as the byte.
const char kControlledName[] = "\x1b[7mx.VNZ";

struct LocaleCase {
  const char* title;
  const char* environment;
  const char* shown;  // what the terminal shows of ESC
};
const LocaleCase kLocaleCases[] = {
    {"UTF-8", "LC_ALL=C.UTF-8", "\xe2\x90\x9b"},
    {"C", "LC_ALL=C", "?"},
};

class ControlBytesInNamesTest : public testing::TestWithParam<LocaleCase> {};

TEST_P(ControlBytesInNamesTest, AreShownNotObeyed) {
  const LocaleCase& c = GetParam();
  const std::string container = kControlledName;
  TempFolder folder;
  TerminalOptions options = Options(folder, {c.environment});
  options.arguments = {container};
  TerminalSession session;
  ASSERT_TRUE(testing_files::StartOnTerminal(DECRYPTER_PATH, options, &session));
  ASSERT_TRUE(ReadUntil(&session, "Container kann nicht gelesen werden!", kWaitMs))
      << session.output;
  ASSERT_TRUE(TypeKeys(&session, "q"));
  RunResult result = FinishTerminal(&session, kWaitMs);
  // On the screen a row of its own shows the name; to the terminal no
  // ESC of it was written.
  const std::string screen = testing_files::ScreenAfter(result.output, folder, 80, 25);
  const std::vector<std::string> rows = testing_files::ScreenRows(screen);
  EXPECT_NE(std::find(rows.begin(), rows.end(), std::string(c.shown) + "[7mx"), rows.end())
      << screen;
  EXPECT_EQ(result.output.find("\x1b[7m"), std::string::npos) << result.output;
}

INSTANTIATE_TEST_SUITE_P(TerminalConventions, ControlBytesInNamesTest,
                         testing::ValuesIn(kLocaleCases), testing_files::NameFromTitle());

TEST(TerminalConventionsTest, ControlBytesInNamesGoAsTheyAreIntoARedirectedLog) {
  const std::string container = kControlledName;
  TempFolder folder;
  testing_files::RunOptions options;
  options.folder = folder.path;
  options.arguments = {container};
  RunResult redirected = testing_files::RunProgram(DECRYPTER_PATH, "", options);
  EXPECT_NE(redirected.output.find("\r\n\x1b[7mx\r\n\x1b[7mx\r\n"), std::string::npos)
      << redirected.output;
}

// A terminal's answers to the queries found in `output`, one per query.
std::string AnswersTo(const std::string& output) {
  const std::pair<const char*, const char*> kAnswers[] = {
      {"\x1b[c", "\x1b[?62;c"},      {"\x1b[0c", "\x1b[?62;c"},
      {"\x1b[>c", "\x1b[>0;0;0c"},   {"\x1b[?25$p", "\x1b[?25;1$y"},
      {"\x1b[6n", "\x1b[1;1R"},      {"\x1b]11;?", "\x1b]11;rgb:0/0/0\x1b\\"},
  };
  std::string answers;
  for (const auto& [query, answer] : kAnswers) {
    for (size_t at = output.find(query); at != std::string::npos;
         at = output.find(query, at + 1)) {
      answers += answer;
    }
  }
  return answers;
}

// The editor shows the cursor and leaves it shown; it never asks the
// terminal about it. A terminal that answers whatever it was asked only after
// Enter (a slow link) gets nothing to answer: the answer is the typed one,
// and nothing is left in the input for the shell that reads next.
TEST(TerminalConventionsTest, CursorIsShownAndNoAnswerOfTheTerminalReachesTheNextReader) {
  Folder folder;
  TerminalSession session;
  ASSERT_TRUE(
      testing_files::StartOnTerminal(ENCRYPTER_PATH, Options(folder.folder, {}), &session));
  // The next reader: the terminal's input, held open past the program's end.
  const int next_reader = open(ptsname(session.master), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(next_reader, 0);
  ASSERT_TRUE(ReadUntil(&session, std::string(kPrompt) + kShowCursor, kWaitMs))
      << session.output;
  ASSERT_TRUE(TypeKeys(&session, "f\r"));
  ASSERT_TRUE(ReadUntil(&session, "Oeffne Dateien", kWaitMs)) << session.output;
  ASSERT_TRUE(TypeKeys(&session, AnswersTo(session.output)));
  // Waited for here: the terminal stays open for the next reader.
  int status = -1;
  for (int64_t deadline = testing_files::NowMs() + kWaitMs;
       waitpid(session.pid, &status, WNOHANG) == 0 && testing_files::NowMs() < deadline;) {
    testing_files::ReadSome(&session, 10);
  }
  // Raw, so that input without a line end can be read too.
  termios modes;
  ASSERT_EQ(tcgetattr(next_reader, &modes), 0);
  cfmakeraw(&modes);
  ASSERT_EQ(tcsetattr(next_reader, TCSANOW, &modes), 0);
  char left[64];
  ssize_t count = read(next_reader, left, sizeof left);
  EXPECT_LE(count, 0) << testing::PrintToString(std::string(left, count > 0 ? count : 0));
  RunResult result = FinishTerminal(&session, kWaitMs);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << result.output;
  EXPECT_EQ(AnswersTo(result.output), "") << result.output;
  EXPECT_TRUE(testing_files::Exists(folder.folder.Path("f.VNZ"))) << "the answer was not f";
  EXPECT_EQ(result.output.find(kHideCursor), std::string::npos) << result.output;
  close(next_reader);
}

// TERM=dumb: no control sequence at all. What is typed goes on at the end;
// Backspace and Esc take cells back with BS and blanks; keys that would move
// the cursor within the line do nothing.
TEST(TerminalConventionsTest, DumbTerminalGetsNoControlSequence) {
  Folder folder;
  TerminalSession session;
  ASSERT_TRUE(testing_files::StartOnTerminal(ENCRYPTER_PATH,
                                             Options(folder.folder, {"TERM=dumb"}), &session));
  const std::pair<const char*, const char*> steps[] = {
      {"ab\xc3\xa4", "angeben!ab\xc3\xa4"},
      {"\x7f", "\xc3\xa4\b \b"},
      {"\x1b[D\x1b[H", ""},
      {"d", "\b \bd"},
      {"\x1b", "\b\b\b   \b\b\b"},
  };
  for (const auto& [keys, shown] : steps) {
    ASSERT_TRUE(TypeKeys(&session, keys));
    if (*shown != '\0') {
      ASSERT_TRUE(ReadUntil(&session, shown, kWaitMs)) << testing::PrintToString(session.output);
    }
  }
  ASSERT_TRUE(TypeKeys(&session, "f\r"));
  RunResult result = FinishTerminal(&session, kWaitMs);
  ASSERT_EQ(result.exit_status, 0) << result.output;
  EXPECT_TRUE(testing_files::Exists(folder.folder.Path("f.VNZ"))) << "the answer was not f";
  EXPECT_EQ(result.output.find('\x1b'), std::string::npos) << testing::PrintToString(result.output);
}

// `encrypter > file` typed at a terminal: the question and the typing show
// on the terminal (error output), the file gets what it always got.
TEST(TerminalConventionsTest, DialogueShowsOnTheTerminalWhenOnlyOutputIsRedirected) {
  Folder folder;
  TerminalOptions options = Options(folder.folder, {});
  options.output_file = folder.folder.Path("log.txt");
  TerminalSession session;
  ASSERT_TRUE(testing_files::StartOnTerminal(ENCRYPTER_PATH, options, &session));
  ASSERT_TRUE(ReadUntil(&session, kPrompt, kWaitMs)) << session.output;
  ASSERT_TRUE(TypeKeys(&session, "f"));
  // The question and what is typed, where it is typed.
  const std::string typed = std::string(kPrompt) + "f";
  const std::string screen = testing_files::ReadUntilScreenHolds(&session, folder.folder, 80,
                                                                 25, typed + "\n", kWaitMs);
  const std::vector<std::string> rows = testing_files::ScreenRows(screen);
  EXPECT_NE(std::find(rows.begin(), rows.end(), typed), rows.end()) << screen;
  EXPECT_NE(screen.find("cursor 41,"), std::string::npos) << screen;
  ASSERT_TRUE(TypeKeys(&session, "\r"));
  RunResult result = FinishTerminal(&session, kWaitMs);
  ASSERT_EQ(result.exit_status, 0) << result.output;
  EXPECT_EQ(result.output.find("Log:"), std::string::npos) << result.output;
  EXPECT_EQ(testing_files::ReadFile(folder.folder.Path("log.txt")),
            "Die Vernam-Verschluesselung:\r\n"
            "Hier ist die Moeglichkeit gegeben grosse Dateien nach dem Block-Chiffrier\r\n"
            "Verfahren zu verschluesseln.\r\n"
            "\r\n"
            "Bitte zu verschluesselnde Datei angeben!\r\n"
            "\r\n"
            "Log:\r\n====\r\nOeffne Dateien...\r\nErstelle Header...\r\n"
            "Starte Verschluesseln...\r\nFertig.\r\n");
  EXPECT_TRUE(testing_files::Exists(folder.folder.Path("f.VNZ")));
}

// 300 letters, a to z over and over: where each shows which part of a
// long answer a row holds.
std::string LongAnswer() {
  std::string letters;
  for (int i = 0; i < 300; ++i) letters += static_cast<char>('a' + i % 26);
  return letters;
}

// In a window of 40 x 6: `letters` typed as the answer, to the bottom right
// cell, then Home.
void TypeAndGoHome(Tmux& tmux, const std::string& letters) {
  tmux.WaitFor("angeben!");
  tmux.Run("send-keys -l " + letters);
  tmux.WaitFor("cursor 39,5");
  tmux.Run("send-keys Home");
}

// Wrapped at 40 columns, then 80 wide: the terminal rewraps, and Home goes
// to the answer's start, right after the prompt.
TEST(TerminalConventionsTest, LongAnswerStaysRightAfterAResize) {
  TempFolder folder;
  Tmux tmux(folder, DECRYPTER_PATH, 40, 12);
  tmux.WaitFor("angeben!");
  tmux.Run("send-keys -l " + std::string(70, 'a'));
  tmux.WaitFor("cursor 31,7");
  tmux.Run("resize-window -x 80 -y 12");
  tmux.WaitFor("cursor 31,5");
  tmux.Run("send-keys Home");
  tmux.Run("send-keys -l X");
  std::string screen = tmux.WaitFor("cursor 42,4");
  EXPECT_NE(screen.find("\nBitte zu entschluesselnde Datei angeben! X" + std::string(38, 'a') +
                        "\n" + std::string(32, 'a') + "\n"),
            std::string::npos)
      << screen;
  EXPECT_NE(screen.find("cursor 42,4"), std::string::npos) << screen;
}

// 300 bytes in a window of 40 x 6: Home shows the start on the top row.
TEST(TerminalConventionsTest, LongAnswerShowsItsStartOnTheTopRowAtHome) {
  TempFolder folder;
  const std::string letters = LongAnswer();
  Tmux tmux(folder, ENCRYPTER_PATH, 40, 6);
  TypeAndGoHome(tmux, letters);
  std::string screen = tmux.WaitFor("cursor 0,0");
  EXPECT_EQ(screen.substr(0, 41), letters.substr(0, 40) + "\n") << screen;
  EXPECT_NE(screen.find("cursor 0,0"), std::string::npos) << screen;
}

// 300 bytes after a 41-cell prompt, Home, then wider and lower: the
// terminal's rewrapped rows leave no stale cells; the window is drawn afresh
// from its top row.
TEST(TerminalConventionsTest, LongAnswerLeavesNoStaleCellsAfterHomeAndAResize) {
  TempFolder folder;
  const std::string letters = LongAnswer();
  Tmux tmux(folder, DECRYPTER_PATH, 40, 6);
  TypeAndGoHome(tmux, letters);
  tmux.WaitFor("cursor 1,0");
  tmux.Run("resize-window -x 50 -y 5");
  std::string screen = tmux.WaitFor("cursor 41,0");
  EXPECT_EQ(screen.substr(0, 102),
            std::string(41, ' ') + letters.substr(0, 9) + "\n" + letters.substr(9, 50) + "\n")
      << screen;
  EXPECT_NE(screen.find("cursor 41,0"), std::string::npos) << screen;
}

// Rows a screen shows that hold `text`.
int RowsHolding(const std::string& screen, const std::string& text) {
  int count = 0;
  for (size_t at = screen.find(text); at != std::string::npos; at = screen.find(text, at + 1)) {
    ++count;
  }
  return count;
}

TEST(TerminalConventionsTest, ResizesLeaveNoStaleCopyAndTheQuestionComesBack) {
  TempFolder folder;
  std::string letters;
  for (int i = 0; i < 400; ++i) letters += static_cast<char>('a' + i % 26);
  {
    // 150 letters at 50 x 10, then 20 x 6 (taller than the window), then
    // 100 x 30: the question and the line once, drawn afresh from the top
    // row.
    Tmux tmux(folder, ENCRYPTER_PATH, 50, 10);
    tmux.WaitFor("angeben!");
    tmux.Run("send-keys -l " + letters.substr(0, 150));
    tmux.WaitFor("cursor 40,8");
    tmux.Run("resize-window -x 20 -y 6");
    tmux.WaitFor("cursor 19,5");
    tmux.Run("resize-window -x 100 -y 30");
    std::string screen = tmux.WaitFor("cursor 90,1");
    EXPECT_EQ(screen.substr(0, 193), "Bitte zu verschluesselnde Datei angeben!" +
                                         letters.substr(0, 60) + "\n" + letters.substr(60, 90) +
                                         "\n\n")
        << screen;
    EXPECT_EQ(RowsHolding(screen, "ijklmnopqrstuvwxyzabcdefghijklmnopqrst\n"), 1) << screen;
    EXPECT_NE(screen.find("cursor 90,1"), std::string::npos) << screen;
  }
  {
    // 400 letters at 40 x 8 push the question out of the window; Esc
    // brings it back on the top row, with the empty line after it.
    Tmux tmux(folder, DECRYPTER_PATH, 40, 8);
    tmux.WaitFor("angeben!");
    tmux.Run("send-keys -l " + letters);
    tmux.WaitFor("cursor 39,7");
    tmux.SendBytes("\x1b");
    std::string screen = tmux.WaitFor("cursor 1,1");
    EXPECT_EQ(screen.substr(0, 54),
              "Bitte zu entschluesselnde Datei angeben!" + std::string(8, '\n') + "cursor")
        << screen;
    EXPECT_NE(screen.find("cursor 1,1"), std::string::npos) << screen;
  }
}

}  // namespace
