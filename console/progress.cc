// The progress line: drawn through the console's status line, timed by the
// platform's millisecond clock.
#include "console/progress.h"

#include <cstdio>

#include "console/console.h"
#include "platform/platform.h"
#include "platform/terminal.h"

namespace console {

namespace {

constexpr double kMebibyte = 1024.0 * 1024.0;

// " 42 %   812.3 MiB/s": the whole percentage done and the mean rate so far;
// " 42 %" alone where the line would not fit in `columns` short of the
// right margin.
ByteString ProgressText(int64_t done, int64_t total, uint32_t elapsed_ms, int columns) {
  done = done < 0 ? 0 : done > total ? total : done;
  int percent = static_cast<int>(done * 100 / total);
  double seconds = (elapsed_ms == 0 ? 1 : elapsed_ms) / 1000.0;
  double rate = static_cast<double>(done) / kMebibyte / seconds;
  char text[64];
  int length = std::snprintf(text, sizeof text, "%3d %%  %7.1f MiB/s", percent, rate);
  if (length >= columns) std::snprintf(text, sizeof text, "%3d %%", percent);
  return text;
}

}  // namespace

Progress StartProgress(int64_t total) {
  Progress progress;
  progress.total = total;
  progress.active = total > kProgressThreshold && platform::OutputIsTerminal();
  if (progress.active) {
    progress.last_reading = platform::MillisecondTicks();
    progress.continues = platform::ContinueCount();
    progress.last_shown = progress.last_reading;
    progress.calls_to_check = kProgressCallsPerCheck;
  }
  return progress;
}

void CountRunningTime(Progress* progress, uint32_t now, unsigned continues) {
  if (continues == progress->continues) progress->running_ms += now - progress->last_reading;
  progress->continues = continues;
  progress->last_reading = now;
}

void ShowProgressWhenDue(Progress* progress, int64_t done) {
  progress->calls_to_check = kProgressCallsPerCheck;
  uint32_t now = platform::MillisecondTicks();
  CountRunningTime(progress, now, platform::ContinueCount());
  if (progress->shown &&
      static_cast<uint32_t>(now - progress->last_shown) < kProgressInterval) {
    return;
  }
  progress->last_shown = now;
  ShowStatus(
      ProgressText(done, progress->total, progress->running_ms, platform::TerminalColumns()));
  progress->shown = true;
}

void EndProgress(Progress* progress) {
  if (progress->shown) ClearStatus();
  progress->active = false;
  progress->shown = false;
}

}  // namespace console
