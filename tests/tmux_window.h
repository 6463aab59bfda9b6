// A tmux server of a test's own (one per program: a server just killed may
// still hold its socket), with one window running a command in a folder:
// the screen as a terminal emulator draws it, and keys sent as a terminal
// sends them. And the screen a program's whole output draws there, for
// tests of what a terminal shows.
#ifndef TESTS_TMUX_WINDOW_H_
#define TESTS_TMUX_WINDOW_H_

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "test_files.h"

namespace testing_files {

// `word` as one word for a POSIX shell.
inline std::string ShellWord(const std::string& word) {
  std::string quoted = "'";
  for (char byte : word) quoted += byte == '\'' ? std::string("'\\''") : std::string(1, byte);
  return quoted + "'";
}

struct Tmux {
  // Runs `program` under LC_ALL=C.UTF-8 (or `environment`, "NAME=VALUE ..."),
  // then `after` (a shell command: "sleep 60" keeps the last screen).
  Tmux(const TempFolder& folder, const std::string& program, int columns, int rows,
       const std::string& after = "sleep 60", const std::string& environment = "LC_ALL=C.UTF-8")
      : Tmux(folder.Path(program.substr(program.rfind('/') + 1)) + ".socket", folder.path,
             environment + " " + program + "; " + after, columns, rows) {}
  // Runs the shell command `shell_command` in `folder`, the server listening
  // on `socket`.
  Tmux(const std::string& socket, const std::string& folder, const std::string& shell_command,
       int columns, int rows)
      : command("env -u TMUX tmux -f /dev/null -S " + ShellWord(socket) + " ") {
    Run("new-session -d -x " + std::to_string(columns) + " -y " + std::to_string(rows) + " -c " +
        ShellWord(folder) + " " + ShellWord(shell_command));
  }
  ~Tmux() { Run("kill-server"); }
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  std::string Run(const std::string& arguments) const {
    std::string output;
    FILE* pipe = popen((command + arguments + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[4096];
    size_t count;
    while ((count = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, count);
    pclose(pipe);
    return output;
  }

  // The screen's rows, then "cursor X,Y".
  std::string Screen() const {
    return Run("capture-pane -p") + Run("display-message -p 'cursor #{cursor_x},#{cursor_y}'");
  }

  // Waits up to `timeout_ms` until the screen holds `text`; returns the
  // screen and the cursor.
  std::string WaitFor(const std::string& text, int64_t timeout_ms = 10000) const {
    std::string screen;
    for (int64_t deadline = NowMs() + timeout_ms; NowMs() < deadline; usleep(20000)) {
      screen = Screen();
      if (screen.find(text) != std::string::npos) break;
    }
    return screen;
  }

  // Sends `bytes` to the window's program at once, as a terminal sends a
  // key's bytes.
  void SendBytes(const std::string& bytes) const {
    std::string arguments = "send-keys -H";
    char hex[4];
    for (char byte : bytes) {
      std::snprintf(hex, sizeof hex, " %02x", static_cast<unsigned char>(byte));
      arguments += hex;
    }
    Run(arguments);
  }

  std::string command;
};

// The screen a terminal `columns` x `rows` shows once it has drawn `output`
// (what a program wrote to its terminal from the start), as tmux draws it:
// its rows, then "cursor X,Y" (as Tmux::Screen). Keeps its files in `folder`;
// empty when tmux cannot draw it within ten seconds.
std::string ScreenAfter(const std::string& output, const TempFolder& folder, int columns,
                        int rows);

// The rows of such a screen, without the cursor line and the empty rows at
// the bottom, each without trailing blanks.
std::vector<std::string> ScreenRows(const std::string& screen);

// Reads the session's output until the screen drawn from it (ScreenAfter on
// a terminal `columns` x `rows`) holds `text`, at most `timeout_ms`. Returns
// the last screen drawn.
std::string ReadUntilScreenHolds(TerminalSession* session, const TempFolder& folder,
                                 int columns, int rows, const std::string& text,
                                 int64_t timeout_ms);

}  // namespace testing_files

#endif  // TESTS_TMUX_WINDOW_H_
