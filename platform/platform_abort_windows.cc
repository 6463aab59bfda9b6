// A step that may call abort(): the C runtime raises SIGABRT first, and the
// handler leaves the step, so that the caller ends the run in its own way.
#include <setjmp.h>
#include <signal.h>

#include "platform/platform.h"

namespace platform {

namespace {

jmp_buf abort_return;

void OnAbort(int) { longjmp(abort_return, 1); }

}  // namespace

bool RunWithoutAbort(bool (*step)()) {
  void (*previous)(int) = signal(SIGABRT, OnAbort);
  if (previous == SIG_ERR) return step();
  bool done = false;
  if (setjmp(abort_return) == 0) done = step();
  signal(SIGABRT, previous);
  return done;
}

}  // namespace platform
