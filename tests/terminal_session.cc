// Plays a session of keys on a program running on a terminal, for the
// scripts, with the same driver the tests use: a new pseudo-terminal
// (StartOnTerminal), or a tmux window, a terminal emulator that answers
// queries and keeps a screen (Tmux).
//
// Usage: terminal_session [--tmux COLUMNS ROWS] OUTPUT STEP... -- COMMAND [ARGUMENT...]
//
// Steps, in order:
//   expect:TEXT    waits (up to 90 s: Wine can take long to start on a busy
//                  machine) until the output holds TEXT after what earlier
//                  expects found; in tmux until the screen holds TEXT
//   type:BYTES     sends BYTES (escapes \r \n \t \\ \xHH) as typed keys
//   pause:SECONDS  lets the program run
//   running        fails unless the program still runs
//   screen:LABEL   (tmux) adds LABEL, the screen's rows and "cursor X,Y" to OUTPUT
//   close          ends the session here, killing the program; status 0
// Then waits until the program ends (at most 60 s). On a pseudo-terminal
// OUTPUT gets everything the program wrote. In tmux the command runs in a
// shell that shows "ENDED STATUS" after it; OUTPUT gets the screens the steps
// asked for and "ended" with the screen a second after that line showed.
// Exits with the program's exit status, 128 + the signal that ended it, 124
// when a step or the end timed out (the program is then killed), 125 when it
// ended before a "running" step, 2 on a wrong call.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "file_helpers.h"
#include "test_files.h"
#include "tmux_window.h"

namespace {

using testing_files::NowMs;

constexpr int64_t kExpectMs = 90000;
constexpr int64_t kEndMs = 60000;
constexpr int kTimedOut = 124;
constexpr int kEndedEarly = 125;
constexpr int kWrongCall = 2;

struct Call {
  int columns = 0;  // tmux window's size; 0 for a pseudo-terminal
  int rows = 0;
  std::string output_path;
  std::vector<std::string> steps;
  std::vector<std::string> command;
};

int Fail(const std::string& message, int status) {
  std::fprintf(stderr, "terminal_session: %s\n", message.c_str());
  return status;
}

bool ParseCall(int argc, char** argv, Call* call) {
  int at = 1;
  if (at < argc && std::string(argv[at]) == "--tmux") {
    if (at + 2 >= argc) return false;
    call->columns = std::atoi(argv[at + 1]);
    call->rows = std::atoi(argv[at + 2]);
    if (call->columns <= 0 || call->rows <= 0) return false;
    at += 3;
  }
  if (at >= argc) return false;
  call->output_path = argv[at++];
  for (; at < argc && std::string(argv[at]) != "--"; ++at) call->steps.push_back(argv[at]);
  for (++at; at < argc; ++at) call->command.push_back(argv[at]);
  return !call->command.empty();
}

bool IsHexDigit(char byte) { return std::isxdigit(static_cast<unsigned char>(byte)) != 0; }

// The bytes of a step's text: \r \n \t \\ and \xHH; any other byte as it is.
std::string Unescape(const std::string& text) {
  std::string bytes;
  for (size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '\\' || at + 1 == text.size()) {
      bytes += text[at];
      continue;
    }
    const char kind = text[++at];
    if (kind == 'r') bytes += '\r';
    else if (kind == 'n') bytes += '\n';
    else if (kind == 't') bytes += '\t';
    else if (kind == 'x' && at + 2 < text.size() && IsHexDigit(text[at + 1]) &&
             IsHexDigit(text[at + 2])) {
      bytes += static_cast<char>(std::stoi(text.substr(at + 1, 2), nullptr, 16));
      at += 2;
    } else {
      bytes += kind;
    }
  }
  return bytes;
}

// A command's program as execv takes it: a bare name looked up in PATH.
std::string ProgramPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string folders = path == nullptr ? "/usr/bin:/bin" : path;
  for (size_t start = 0; start <= folders.size();) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    std::string candidate = folders.substr(start, end - start) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return name;
}

void WriteOutput(const std::string& path, const std::string& bytes) {
  testing_files::WriteFile(path, bytes);
}

int StatusOf(const testing_files::RunResult& result) {
  if (result.signal != 0) return 128 + result.signal;
  return result.exit_status;
}

struct Step {
  std::string kind;   // before the first ':'
  std::string value;  // after it
};

Step StepOf(const std::string& step) {
  const size_t colon = step.find(':');
  if (colon == std::string::npos) return Step{step, ""};
  return Step{step.substr(0, colon), step.substr(colon + 1)};
}

constexpr int kGoOn = -1;

// One step on a pseudo-terminal. Returns kGoOn, or the status to end with.
int StepOnTerminal(const Step& step, testing_files::TerminalSession* session,
                   size_t* found_up_to) {
  if (step.kind == "expect") {
    const std::string text = Unescape(step.value);
    const int64_t deadline = NowMs() + kExpectMs;
    while (session->output.find(text, *found_up_to) == std::string::npos) {
      const int64_t left = deadline - NowMs();
      if (left <= 0 || testing_files::ReadSome(session, std::min<int64_t>(left, 50)) < 0) {
        return Fail("no " + step.value + " in time", kTimedOut);
      }
    }
    *found_up_to = session->output.find(text, *found_up_to) + text.size();
  } else if (step.kind == "type") {
    if (!testing_files::TypeKeys(session, Unescape(step.value))) {
      return Fail("the program ended early", kEndedEarly);
    }
  } else if (step.kind == "pause") {
    const int64_t deadline = NowMs() + static_cast<int64_t>(std::atof(step.value.c_str()) * 1000);
    while (NowMs() < deadline && testing_files::ReadSome(session, deadline - NowMs()) >= 0) {
    }
  } else if (step.kind == "running") {
    if (testing_files::ReadSome(session, 50) < 0) {
      return Fail("the program ended early", kEndedEarly);
    }
  } else if (step.kind == "close") {
    return 0;
  } else {
    return Fail("unknown step " + step.kind, kWrongCall);
  }
  return kGoOn;
}

// The session on a new pseudo-terminal.
int PlayOnTerminal(const Call& call) {
  testing_files::TerminalOptions options;
  options.arguments.assign(call.command.begin() + 1, call.command.end());
  testing_files::TerminalSession session;
  if (!testing_files::StartOnTerminal(ProgramPath(call.command[0]), options, &session)) {
    return Fail("cannot start " + call.command[0] + " on a terminal", kWrongCall);
  }
  size_t found_up_to = 0;
  for (const std::string& step : call.steps) {
    const int status = StepOnTerminal(StepOf(step), &session, &found_up_to);
    if (status != kGoOn) {
      kill(session.pid, SIGKILL);
      WriteOutput(call.output_path, testing_files::FinishTerminal(&session, kEndMs).output);
      return status;
    }
  }
  const int64_t deadline = NowMs() + kEndMs;
  testing_files::RunResult result = testing_files::FinishTerminal(&session, kEndMs);
  WriteOutput(call.output_path, result.output);
  if (NowMs() >= deadline) return Fail("the program did not end in time", kTimedOut);
  return StatusOf(result);
}

// The command's status from the last "ENDED STATUS" line on `screen`, -1 for
// none.
int EndedStatus(const std::string& screen) {
  size_t line = screen.rfind("ENDED ");
  if (line == std::string::npos) return -1;
  return std::atoi(screen.c_str() + line + 6);
}

// One step in tmux, the screens asked for added to *output. Returns kGoOn, or
// the status to end with.
int StepInTmux(const Step& step, const testing_files::Tmux& tmux, std::string* output) {
  if (step.kind == "expect") {
    const std::string text = Unescape(step.value);
    const std::string screen = tmux.WaitFor(text, kExpectMs);
    if (screen.find(text) == std::string::npos) {
      *output += "timed out\n" + screen;
      return Fail("no " + step.value + " in time", kTimedOut);
    }
  } else if (step.kind == "type") {
    tmux.SendBytes(Unescape(step.value));
  } else if (step.kind == "pause") {
    usleep(static_cast<useconds_t>(std::atof(step.value.c_str()) * 1e6));
  } else if (step.kind == "running") {
    if (EndedStatus(tmux.Screen()) >= 0) return Fail("the program ended early", kEndedEarly);
  } else if (step.kind == "screen") {
    *output += step.value + "\n" + tmux.Screen();
  } else if (step.kind == "close") {
    return 0;
  } else {
    return Fail("unknown step " + step.kind, kWrongCall);
  }
  return kGoOn;
}

// The session in a tmux window of its own, in the working folder.
int PlayInTmux(const Call& call) {
  char folder[4096];
  if (getcwd(folder, sizeof folder) == nullptr) return Fail("no working folder", kWrongCall);
  std::string command;
  for (const std::string& word : call.command) command += testing_files::ShellWord(word) + " ";
  testing_files::TempFolder sockets;
  testing_files::Tmux tmux(sockets.Path("tmux"), folder, command + "; echo ENDED $?; sleep 120",
                           call.columns, call.rows);
  std::string output;
  for (const std::string& step : call.steps) {
    const int status = StepInTmux(StepOf(step), tmux, &output);
    if (status != kGoOn) {
      WriteOutput(call.output_path, output);
      return status;
    }
  }
  const std::string ended = tmux.WaitFor("ENDED ", kEndMs);
  if (EndedStatus(ended) < 0) {
    WriteOutput(call.output_path, output + "timed out\n" + ended);
    return Fail("the program did not end in time", kTimedOut);
  }
  // What a program still writes after it has ended shows on this screen.
  sleep(1);
  const std::string screen = tmux.Screen();
  WriteOutput(call.output_path, output + "ended\n" + screen);
  return EndedStatus(screen);
}

}  // namespace

int main(int argc, char** argv) {
  Call call;
  if (!ParseCall(argc, argv, &call)) {
    return Fail("usage: terminal_session [--tmux COLUMNS ROWS] OUTPUT STEP... -- COMMAND "
                "[ARGUMENT...]",
                kWrongCall);
  }
  return call.columns > 0 ? PlayInTmux(call) : PlayOnTerminal(call);
}
