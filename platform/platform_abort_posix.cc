// A step that may call abort(): the abort's signal is caught and the step
// left, so that the caller ends the run in its own way.
#include <setjmp.h>
#include <signal.h>

#include <cstring>

#include "platform/platform.h"

namespace platform {

namespace {

sigjmp_buf abort_return;

void OnAbort(int) { siglongjmp(abort_return, 1); }

}  // namespace

bool RunWithoutAbort(bool (*step)()) {
  struct sigaction action, previous;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnAbort;
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGABRT, &action, &previous) != 0) return step();
  bool done = false;
  // abort() gives up its lock before it raises the signal, so the jump
  // out of the handler leaves nothing held.
  if (sigsetjmp(abort_return, 1) == 0) done = step();
  sigaction(SIGABRT, &previous, nullptr);
  return done;
}

}  // namespace platform
