// Signals: a broken pipe and a file-size limit ignored, so that the write
// fails and the run handles it; on every other signal that would end the
// process, remove temporary files, put the terminal back, then die of the
// same signal so that the caller sees the usual status.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/platform.h"
#include "platform/thread_signals.h"

namespace platform {

namespace {

constexpr int kMaxTemporaryFiles = 8;
constexpr size_t kMaxPathSize = 4096;

// Fixed storage only: the handler may read it at any moment.
char temporary_files[kMaxTemporaryFiles][kMaxPathSize];
volatile sig_atomic_t temporary_file_used[kMaxTemporaryFiles];
void (*volatile terminal_restorer)() = nullptr;
std::atomic<bool> handlers_installed{false};
sigset_t held_previous;

// The signals whose default ends the process (SIGPIPE and SIGXFSZ aside),
// faults of the program itself included.
constexpr int kFatalSignals[] = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2, SIGPOLL,
    SIGPROF, SIGVTALRM, SIGXCPU, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

void FatalSignalSet(sigset_t* set) {
  sigemptyset(set);
  for (int signal_number : kFatalSignals) sigaddset(set, signal_number);
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
    sigaddset(set, signal_number);
  }
}

void OnFatalSignal(int signal_number) {
  int saved_errno = errno;
  for (int i = 0; i < kMaxTemporaryFiles; ++i) {
    if (temporary_file_used[i]) unlink(temporary_files[i]);
  }
  if (terminal_restorer != nullptr) terminal_restorer();
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, signal_number);
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  raise(signal_number);
  errno = saved_errno;
}

// Only a signal at its default handling is caught: one ignored by whoever
// started us stays ignored, and one the runtime handles already (a
// sanitizer's fault signals) keeps its handler.
void Catch(int signal_number, const struct sigaction& action) {
  struct sigaction previous;
  if (sigaction(signal_number, nullptr, &previous) != 0 ||
      (previous.sa_flags & SA_SIGINFO) != 0 || previous.sa_handler != SIG_DFL) {
    return;
  }
  sigaction(signal_number, &action, nullptr);
}

}  // namespace

void InstallInterruptHandlers() {
  if (handlers_installed.exchange(true)) return;
  struct sigaction ignore;
  memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  sigaction(SIGXFSZ, &ignore, nullptr);
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = OnFatalSignal;
  FatalSignalSet(&action.sa_mask);
  for (int signal_number : kFatalSignals) Catch(signal_number, action);
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
    Catch(signal_number, action);
  }
}

void HoldFatalSignals() {
  sigset_t hold;
  FatalSignalSet(&hold);
  sigprocmask(SIG_BLOCK, &hold, &held_previous);
}

void ReleaseFatalSignals() { sigprocmask(SIG_SETMASK, &held_previous, nullptr); }

// Holds the fatal signals while the table changes.
static void BlockFatalSignals(sigset_t* previous) {
  sigset_t block;
  FatalSignalSet(&block);
  sigprocmask(SIG_BLOCK, &block, previous);
}

void RegisterTemporaryFile(const ByteString& name) {
  if (name.size() >= kMaxPathSize) return;
  sigset_t previous;
  BlockFatalSignals(&previous);
  for (int i = 0; i < kMaxTemporaryFiles; ++i) {
    if (!temporary_file_used[i]) {
      memcpy(temporary_files[i], name.data(), name.size());
      temporary_files[i][name.size()] = '\0';
      temporary_file_used[i] = 1;
      break;
    }
  }
  sigprocmask(SIG_SETMASK, &previous, nullptr);
}

void UnregisterTemporaryFile(const ByteString& name) {
  sigset_t previous;
  BlockFatalSignals(&previous);
  for (int i = 0; i < kMaxTemporaryFiles; ++i) {
    if (temporary_file_used[i] && name == temporary_files[i]) temporary_file_used[i] = 0;
  }
  sigprocmask(SIG_SETMASK, &previous, nullptr);
}

void SetTerminalRestorer(void (*restore)()) { terminal_restorer = restore; }

void KeepProcessSignalsAway() {
  sigset_t signals;
  sigfillset(&signals);
  for (int own : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGXFSZ}) sigdelset(&signals, own);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

}  // namespace platform
