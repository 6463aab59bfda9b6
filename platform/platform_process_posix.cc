// The process's start on POSIX: closed standard streams put on /dev/null,
// core dumps off, standard streams taken for data.
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"

namespace platform {

bool OpenClosedStandardStreams() {
  for (int stream = 0; stream <= 2; ++stream) {
    if (fcntl(stream, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number: this one, as the ones below are open.
    int null_device = open("/dev/null", O_RDWR);
    if (null_device < 0) return false;
    if (null_device != stream) {
      bool moved = dup2(null_device, stream) == stream;
      close(null_device);
      if (!moved) return false;
    }
  }
  return true;
}

void TurnOffCoreDumps() {
  struct rlimit none = {0, 0};
  setrlimit(RLIMIT_CORE, &none);
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

FileHandle TakeStandardInput() {
  const int file = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
  return file < 0 ? kNoFile : file;
}

FileHandle TakeStandardOutput() {
  const int file = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (file < 0) return kNoFile;
  if (dup2(STDERR_FILENO, STDOUT_FILENO) != STDOUT_FILENO) {
    close(file);
    return kNoFile;
  }
  return file;
}

}  // namespace platform
