// The terminal driver the scripts use (terminal_session.cc): its status is
// what they judge a session by, so a program that fails, a text that never
// comes or a program that ended too soon must each show in it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_files.h"

namespace {

using testing_files::TempFolder;

struct SessionCase {
  const char* name;
  std::vector<std::string> call;  // the driver's arguments after OUTPUT
  int status;                     // the driver's exit status
  std::string output;             // a text OUTPUT must hold
};

const SessionCase kCases[] = {
    {"StatusOfTheProgram",
     {"expect:ready", "--", "sh", "-c", "echo ready; exit 3"}, 3, "ready"},
    {"TypedKeysReachTheProgram",
     {"expect:name?", "type:a\\x62c\\r", "expect:got abc", "--", "sh", "-c",
      "echo name?; read line; echo \"got $line\""},
     0, "got abc"},
    {"ExpectsFindTextAfterTheLastFound",
     {"expect:one", "expect:one", "--", "sh", "-c", "echo one; sleep 0.2; echo one; exit 5"},
     5, "one"},
    {"TextFoundOnceIsNotFoundAgain",
     {"expect:one", "expect:one", "--", "sh", "-c", "echo one; exit 5"}, 124, "one"},
    {"SignalThatEndedTheProgram",
     {"expect:x", "--", "sh", "-c", "echo x; kill -TERM $$"}, 128 + 15, "x"},
    {"TextThatNeverCameTimesOut",
     {"expect:absent", "--", "sh", "-c", "echo present"}, 124, "present"},
    {"EndedBeforeRunningFails",
     {"pause:0.5", "running", "--", "sh", "-c", "echo gone"}, 125, "gone"},
    {"CloseEndsARunningProgram",
     {"expect:waiting", "running", "close", "--", "sh", "-c", "echo waiting; sleep 60"}, 0,
     "waiting"},
    {"UnknownStepIsAWrongCall", {"jump", "--", "sh", "-c", "sleep 60"}, 2, ""},
    {"TmuxStatusAndScreens",
     {"--tmux", "40", "5", "expect:ready", "screen:before", "type:x\\r", "--", "sh", "-c",
      "echo ready; read line; echo \"got $line\"; exit 4"},
     4, "before\nready\n"},
    {"TmuxEndedScreenShowsTheEnd",
     {"--tmux", "40", "5", "expect:ready", "type:x\\r", "--", "sh", "-c",
      "echo ready; read line; echo \"got $line\"; exit 4"},
     4, "ended\nready\nx\ngot x\nENDED 4\n"},
    {"TmuxEndedBeforeRunningFails",
     {"--tmux", "40", "5", "expect:ENDED", "running", "--", "sh", "-c", "true"}, 125, ""},
};

class TerminalSessionTest : public testing::TestWithParam<SessionCase> {};

TEST_P(TerminalSessionTest, StatusAndOutputTellHowTheSessionWent) {
  const SessionCase& c = GetParam();
  TempFolder folder;
  testing_files::RunOptions options;
  options.folder = folder.path;
  // The output file comes first, after --tmux and its size.
  const size_t at = !c.call.empty() && c.call[0] == "--tmux" ? 3 : 0;
  options.arguments.assign(c.call.begin(), c.call.begin() + at);
  options.arguments.push_back(folder.Path("output"));
  options.arguments.insert(options.arguments.end(), c.call.begin() + at, c.call.end());
  testing_files::RunResult result = testing_files::RunProgram(TERMINAL_SESSION_PATH, "", options);
  const std::string output = testing_files::ReadFile(folder.Path("output"));
  EXPECT_EQ(result.exit_status, c.status) << result.error << output;
  EXPECT_NE(output.find(c.output), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(Sessions, TerminalSessionTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<SessionCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
