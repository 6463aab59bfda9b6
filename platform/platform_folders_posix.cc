// Folders on POSIX: their identity, their fsync, and their lock (flock on
// the folder's descriptor).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"

namespace platform {

static int OpenFolderOf(const ByteString& name) {
  ByteString folder = FolderOf(name);
  return open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

bool ReadFolderIdentity(const ByteString& name, FolderIdentity* identity) {
  const ByteString folder = FolderOf(name);
  struct stat st;
  if (stat(folder.empty() ? "." : folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return false;
  }
  identity->device = static_cast<uint64_t>(st.st_dev);
  identity->inode = static_cast<uint64_t>(st.st_ino);
  return true;
}

bool SameEntry(const ByteString& first, const ByteString& second) {
  FolderIdentity one, other;
  return first.substr(FolderOf(first).size()) == second.substr(FolderOf(second).size()) &&
         ReadFolderIdentity(first, &one) && ReadFolderIdentity(second, &other) &&
         one.device == other.device && one.inode == other.inode;
}

bool SyncFolderOf(const ByteString& name) {
  int fd = OpenFolderOf(name);
  if (fd < 0) return true;  // a folder we may not read is not synced
  bool synced = fsync(fd) == 0;
  close(fd);
  return synced;
}

bool LockFolderOf(const ByteString& name, bool exclusive, FileHandle* lock) {
  *lock = kNoFile;
  int fd = OpenFolderOf(name);
  if (fd < 0) return false;  // never unlocked: errno tells why
  // Polled, so that the wait has an end and a signal acts at once.
  struct timespec start, now;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    if (flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) {
      *lock = fd;
      return true;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      const int error = errno;  // no such locks here
      close(fd);
      errno = error;
      return false;
    }
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t waited_ms = (now.tv_sec - start.tv_sec) * 1000 +
                              (now.tv_nsec - start.tv_nsec) / 1000000;
    if (waited_ms >= kFolderLockWaitMs) {
      close(fd);
      errno = 0;
      return false;
    }
    struct timespec pause = {0, 10 * 1000000};
    nanosleep(&pause, nullptr);
  }
}

void UnlockFolder(FileHandle lock) {
  if (lock != kNoFile) close(static_cast<int>(lock));
}

}  // namespace platform
