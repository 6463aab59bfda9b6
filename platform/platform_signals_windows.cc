// The end by Ctrl+C, Ctrl+Break or the closing of the console window: the
// system calls the control handler on a thread of its own; it removes the
// registered temporary files and puts the console back, then ends the process
// as the system's default handling would, with STATUS_CONTROL_C_EXIT.
#include <windows.h>

#include <atomic>
#include <string>

#include "platform/platform.h"
#include "platform/thread_signals.h"
#include "platform/wide_names_windows.h"

namespace platform {

namespace {

constexpr int kMaxTemporaryFiles = 8;

struct TemporaryFiles {
  CRITICAL_SECTION lock;
  std::wstring names[kMaxTemporaryFiles];
  ByteString keys[kMaxTemporaryFiles];  // the names as registered
  bool used[kMaxTemporaryFiles] = {};
};

// Never destroyed: the handler may run while the process ends.
TemporaryFiles& TheFiles() {
  static TemporaryFiles* files = [] {
    auto* made = new TemporaryFiles;
    InitializeCriticalSection(&made->lock);
    return made;
  }();
  return *files;
}

// Taken by HoldFatalSignals and by the handler before it acts.
CRITICAL_SECTION& TheHold() {
  static CRITICAL_SECTION* hold = [] {
    auto* made = new CRITICAL_SECTION;
    InitializeCriticalSection(made);
    return made;
  }();
  return *hold;
}

void (*volatile terminal_restorer)() = nullptr;
std::atomic<bool> handler_installed{false};

BOOL WINAPI OnConsoleControl(DWORD event) {
  // Log-off and shut-down reach services too; they are not ours to end.
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  // Held back while the program holds the events (a commit); never let go.
  EnterCriticalSection(&TheHold());
  TemporaryFiles& files = TheFiles();
  EnterCriticalSection(&files.lock);
  for (int i = 0; i < kMaxTemporaryFiles; ++i) {
    if (files.used[i]) DeleteFileW(files.names[i].c_str());
  }
  LeaveCriticalSection(&files.lock);
  if (terminal_restorer != nullptr) terminal_restorer();
  // As the system's default handler ends the process.
  ExitProcess(STATUS_CONTROL_C_EXIT);
}

}  // namespace

void InstallInterruptHandlers() {
  if (handler_installed.exchange(true)) return;
  TheFiles();
  TheHold();
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

void HoldFatalSignals() { EnterCriticalSection(&TheHold()); }

void ReleaseFatalSignals() { LeaveCriticalSection(&TheHold()); }

void RegisterTemporaryFile(const ByteString& name) {
  std::wstring wide;
  if (!WideName(name, &wide)) return;
  TemporaryFiles& files = TheFiles();
  EnterCriticalSection(&files.lock);
  for (int i = 0; i < kMaxTemporaryFiles; ++i) {
    if (!files.used[i]) {
      files.names[i] = wide;
      files.keys[i] = name;
      files.used[i] = true;
      break;
    }
  }
  LeaveCriticalSection(&files.lock);
}

void UnregisterTemporaryFile(const ByteString& name) {
  TemporaryFiles& files = TheFiles();
  EnterCriticalSection(&files.lock);
  for (int i = 0; i < kMaxTemporaryFiles; ++i) {
    if (files.used[i] && files.keys[i] == name) files.used[i] = false;
  }
  LeaveCriticalSection(&files.lock);
}

void SetTerminalRestorer(void (*restore)()) { terminal_restorer = restore; }

// Console control events come on a thread of their own, never to this one.
void KeepProcessSignalsAway() {}

}  // namespace platform
