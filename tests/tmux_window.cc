#include "tmux_window.h"

#include <unistd.h>

namespace testing_files {

std::string ScreenAfter(const std::string& output, const TempFolder& folder, int columns,
                        int rows) {
  // One server per screen: a server just killed may still hold its socket.
  static int screens = 0;
  const std::string name = "screen-" + std::to_string(++screens);
  WriteFile(folder.Path(name + ".raw"), output);
  // The pane's title tells when all of the output is drawn. Nothing reads
  // tmux's answers to the program's queries here: they must not be echoed.
  Tmux tmux(folder.Path(name + ".socket"), folder.path,
            "stty -echo; cat " + ShellWord(folder.Path(name + ".raw")) +
                "; printf '\\033]2;drawn\\007'; exec sleep 60",
            columns, rows);
  for (int64_t deadline = NowMs() + 10000; NowMs() < deadline; usleep(20000)) {
    if (tmux.Run("display-message -p '#{pane_title}'") == "drawn\n") return tmux.Screen();
  }
  return std::string();
}

std::vector<std::string> ScreenRows(const std::string& screen) {
  std::vector<std::string> rows;
  size_t start = 0;
  for (size_t end; (end = screen.find('\n', start)) != std::string::npos; start = end + 1) {
    rows.push_back(screen.substr(start, end - start));
  }
  if (!rows.empty() && rows.back().rfind("cursor ", 0) == 0) rows.pop_back();
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  return rows;
}

std::string ReadUntilScreenHolds(TerminalSession* session, const TempFolder& folder,
                                 int columns, int rows, const std::string& text,
                                 int64_t timeout_ms) {
  std::string screen;
  for (int64_t deadline = NowMs() + timeout_ms; NowMs() < deadline;) {
    if (ReadSome(session, 50) < 0) deadline = 0;  // all there is: one more look
    screen = ScreenAfter(session->output, folder, columns, rows);
    if (screen.find(text) != std::string::npos) break;
  }
  return screen;
}

}  // namespace testing_files
