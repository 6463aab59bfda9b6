// Preloaded into the programs by the fault tests: makes kinds of file calls
// fail or misbehave as a failing disk, a busy system or another program would.
//
//   FAULT_SHIM_FAIL    a comma-separated list of:
//                        fsync | close | rename | read | write (ENOSPC)
//                        tmpfile      no unnamed files (O_TMPFILE refused)
//                        folderfsync  fsync of a folder (EIO)
//                        nolink       hard links (EMLINK)
//                        noexchange   renameat2's exchange of two names (EINVAL)
//                        grow | shrink | touch | rewrite
//                                     at the first read of the file, another
//                                     program appends a byte to it, cuts its
//                                     last byte, sets its time a second on, or
//                                     changes its first byte and puts its time
//                                     back
//                        slowrename   a rename sleeps FAULT_SHIM_DELAY_MS first
//                        jitterrename the same, for 0 to twice that at random
//                        renameonce   only the first rename fails (EIO)
//                        killrename   a rename kills the process (SIGKILL)
//                        random       the system's random source fails
//                                     (getentropy and getrandom: EIO)
//                        macwrite     the cryptographic library's MAC takes
//                                     no bytes (gcry_mac_write fails)
//                        unlinktmp    removing a hidden temporary name
//                                     (".tmp" in it) fails (EIO)
//                        noflock      flock of a regular file fails (ENOLCK)
//                        statlate     from the first read of a file on,
//                                     fstat of it fails (EIO)
//                        fipsfile     the system's FIPS setting
//                                     (/proc/sys/crypto/fips_enabled) cannot
//                                     be opened (EIO)
//   FAULT_SHIM_SUFFIX  optional: only files whose name ends so
//   FAULT_SHIM_FROM    optional: renames and syncs that are chosen to fail
//                      (or to kill) do so only from the Nth such call on
//                      (counted together, from 1); the earlier ones work
//   FAULT_SHIM_MARK    optional: a file created when a slowed rename begins
//
// Apart from the random source, only calls on regular files fail (for close
// and write: files open for writing; for rename: the target name; links fail
// whatever their name), so the standard streams, pipes, the terminal and
// folder syncs keep working unless chosen. A failing close still releases
// the descriptor.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool Selected(const char* call) {
  const char* chosen = getenv("FAULT_SHIM_FAIL");
  if (chosen == nullptr) return false;
  const size_t size = strlen(call);
  for (const char* at = chosen; *at != '\0';) {
    const char* end = strchr(at, ',');
    const size_t length = end == nullptr ? strlen(at) : static_cast<size_t>(end - at);
    if (length == size && strncmp(at, call, size) == 0) return true;
    if (end == nullptr) break;
    at = end + 1;
  }
  return false;
}

bool NameMatches(const char* name) {
  const char* suffix = getenv("FAULT_SHIM_SUFFIX");
  if (suffix == nullptr || *suffix == '\0') return true;
  size_t name_size = strlen(name);
  size_t suffix_size = strlen(suffix);
  return name_size >= suffix_size && strcmp(name + name_size - suffix_size, suffix) == 0;
}

template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// The system's fstat, past the one below.
int RealFstat(int fd, struct stat* st) { return Next<int (*)(int, struct stat*)>("fstat")(fd, st); }

// With "statlate": a matching file has been read, and its fstat fails.
bool stat_fails = false;

bool DescriptorMatches(int fd, bool writable_only) {
  struct stat st;
  if (RealFstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (writable_only && (fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY) return false;
  char link[64];
  char name[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t size = readlink(link, name, sizeof name - 1);
  if (size < 0) return false;
  name[size] = '\0';
  return NameMatches(name);
}

int Fail(int error = EIO) {
  errno = error;
  return -1;
}

// A chosen rename or sync that comes now: true when it is to fail,
// from the FAULT_SHIM_FROM-th on.
bool FailsFromHere() {
  static long calls = 0;
  const char* from = getenv("FAULT_SHIM_FROM");
  return ++calls >= (from != nullptr ? atol(from) : 1);
}

// Another program changes the file behind `fd`, once per process.
void ChangeFileOnce(int fd) {
  if (!stat_fails && Selected("statlate") && DescriptorMatches(fd, false)) stat_fails = true;
  static bool changed = false;
  if (changed || !DescriptorMatches(fd, false)) return;
  const bool grow = Selected("grow"), shrink = Selected("shrink"), touch = Selected("touch");
  const bool rewrite = Selected("rewrite");
  if (!grow && !shrink && !touch && !rewrite) return;
  changed = true;
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const int flags = rewrite ? O_RDWR : O_WRONLY | O_APPEND;
  int other = Next<int (*)(const char*, int, ...)>("open")(link, flags);
  struct stat st;
  if (other < 0 || RealFstat(other, &st) != 0) return;
  if (rewrite) {
    char first = 0;
    if (Next<ssize_t (*)(int, void*, size_t, off_t)>("pread")(other, &first, 1, 0) != 1) abort();
    first = static_cast<char>(first ^ 0x5A);
    if (Next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite")(other, &first, 1, 0) != 1) {
      abort();
    }
    struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
    if (futimens(other, times) != 0) abort();
  }
  if (grow && Next<ssize_t (*)(int, const void*, size_t)>("write")(other, "+", 1) != 1) abort();
  if (shrink && ftruncate(other, st.st_size - 1) != 0) abort();
  if (touch) {
    struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
    times[1].tv_sec += 1;
    if (futimens(other, times) != 0) abort();
  }
  Next<int (*)(int)>("close")(other);
}

// A rename to `to` that is to fail.
bool RenameFails(const char* to) {
  static bool failed_once = false;
  if (!NameMatches(to)) return false;
  if (Selected("rename")) return FailsFromHere();
  if (!Selected("renameonce") || failed_once) return false;
  failed_once = true;
  return true;
}

bool IsFolder(int fd) {
  struct stat st;
  return RealFstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

bool Writes(int fd) { return Selected("write") && DescriptorMatches(fd, true); }

bool NoUnnamedFile(int flags) { return (flags & O_TMPFILE) == O_TMPFILE && Selected("tmpfile"); }

// A slowed rename to a matching name: the mark, then the sleep; or the end
// of the process.
void DelayRename(const char* to) {
  if (Selected("killrename") && NameMatches(to) && FailsFromHere()) raise(SIGKILL);
  const bool slow = Selected("slowrename"), jitter = Selected("jitterrename");
  if ((!slow && !jitter) || !NameMatches(to)) return;
  const char* mark = getenv("FAULT_SHIM_MARK");
  if (mark != nullptr && *mark != '\0') {
    int fd = Next<int (*)(const char*, int, ...)>("open")(mark, O_WRONLY | O_CREAT, 0644);
    if (fd >= 0) Next<int (*)(int)>("close")(fd);
  }
  const char* delay = getenv("FAULT_SHIM_DELAY_MS");
  long ms = delay != nullptr ? atol(delay) : 100;
  if (jitter) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    ms = (now.tv_nsec / 1000 + getpid() * 7919L) % (2 * ms + 1);
  }
  struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

}  // namespace

extern "C" {

int fsync(int fd) {
  if (Selected("fsync") && DescriptorMatches(fd, false) && FailsFromHere()) return Fail();
  if (Selected("folderfsync") && IsFolder(fd) && FailsFromHere()) return Fail();
  return Next<int (*)(int)>("fsync")(fd);
}

int fdatasync(int fd) {
  if (Selected("fsync") && DescriptorMatches(fd, false)) return Fail();
  return Next<int (*)(int)>("fdatasync")(fd);
}

int close(int fd) {
  bool fail = Selected("close") && DescriptorMatches(fd, true);
  int result = Next<int (*)(int)>("close")(fd);
  return fail ? Fail() : result;
}

int rename(const char* from, const char* to) {
  if (RenameFails(to)) return Fail();
  DelayRename(to);
  return Next<int (*)(const char*, const char*)>("rename")(from, to);
}

int renameat(int from_folder, const char* from, int to_folder, const char* to) {
  if (RenameFails(to)) return Fail();
  DelayRename(to);
  return Next<int (*)(int, const char*, int, const char*)>("renameat")(from_folder, from,
                                                                       to_folder, to);
}

int renameat2(int from_folder, const char* from, int to_folder, const char* to,
              unsigned int flags) {
  if (Selected("noexchange") && (flags & RENAME_EXCHANGE) != 0) return Fail(EINVAL);
  if (RenameFails(to)) return Fail();
  DelayRename(to);
  return Next<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2")(
      from_folder, from, to_folder, to, flags);
}

int link(const char* from, const char* to) {
  if (Selected("nolink")) return Fail(EMLINK);
  return Next<int (*)(const char*, const char*)>("link")(from, to);
}

int linkat(int from_folder, const char* from, int to_folder, const char* to, int flags) {
  if (Selected("nolink")) return Fail(EMLINK);
  return Next<int (*)(int, const char*, int, const char*, int)>("linkat")(from_folder, from,
                                                                          to_folder, to, flags);
}

int flock(int fd, int operation) {
  if (Selected("noflock") && DescriptorMatches(fd, false)) return Fail(ENOLCK);
  return Next<int (*)(int, int)>("flock")(fd, operation);
}

int fstat(int fd, struct stat* st) {
  if (stat_fails && DescriptorMatches(fd, false)) return Fail();
  return RealFstat(fd, st);
}

int fstat64(int fd, struct stat64* st) {
  if (stat_fails && DescriptorMatches(fd, false)) return Fail();
  return Next<int (*)(int, struct stat64*)>("fstat64")(fd, st);
}

ssize_t read(int fd, void* data, size_t size) {
  if (Selected("read") && DescriptorMatches(fd, false)) return Fail();
  ChangeFileOnce(fd);
  return Next<ssize_t (*)(int, void*, size_t)>("read")(fd, data, size);
}

ssize_t pread(int fd, void* data, size_t size, off_t offset) {
  if (Selected("read") && DescriptorMatches(fd, false)) return Fail();
  ChangeFileOnce(fd);
  return Next<ssize_t (*)(int, void*, size_t, off_t)>("pread")(fd, data, size, offset);
}

ssize_t pread64(int fd, void* data, size_t size, off_t offset) {
  if (Selected("read") && DescriptorMatches(fd, false)) return Fail();
  ChangeFileOnce(fd);
  return Next<ssize_t (*)(int, void*, size_t, off_t)>("pread64")(fd, data, size, offset);
}

ssize_t write(int fd, const void* data, size_t size) {
  if (Writes(fd)) return Fail(ENOSPC);
  return Next<ssize_t (*)(int, const void*, size_t)>("write")(fd, data, size);
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
  if (Writes(fd)) return Fail(ENOSPC);
  return Next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite")(fd, data, size, offset);
}

ssize_t pwrite64(int fd, const void* data, size_t size, off_t offset) {
  if (Writes(fd)) return Fail(ENOSPC);
  return Next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite64")(fd, data, size, offset);
}

int open(const char* name, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  mode_t mode = va_arg(rest, mode_t);
  va_end(rest);
  if (NoUnnamedFile(flags)) return Fail(EOPNOTSUPP);
  return Next<int (*)(const char*, int, ...)>("open")(name, flags, mode);
}

int open64(const char* name, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  mode_t mode = va_arg(rest, mode_t);
  va_end(rest);
  if (NoUnnamedFile(flags)) return Fail(EOPNOTSUPP);
  return Next<int (*)(const char*, int, ...)>("open64")(name, flags, mode);
}

int getentropy(void* data, size_t size) {
  if (Selected("random")) return Fail();
  return Next<int (*)(void*, size_t)>("getentropy")(data, size);
}

ssize_t getrandom(void* data, size_t size, unsigned int flags) {
  if (Selected("random")) return Fail();
  return Next<ssize_t (*)(void*, size_t, unsigned int)>("getrandom")(data, size, flags);
}

// Declared as the library declares it (gcry_error_t is an unsigned int);
// any value but 0 is a failure.
unsigned int gcry_mac_write(void* handle, const void* bytes, size_t size) {
  if (Selected("macwrite")) return 1;
  return Next<unsigned int (*)(void*, const void*, size_t)>("gcry_mac_write")(handle, bytes,
                                                                               size);
}

int unlink(const char* name) {
  if (Selected("unlinktmp") && strstr(name, ".tmp") != nullptr) return Fail();
  return Next<int (*)(const char*)>("unlink")(name);
}

FILE* fopen(const char* name, const char* mode) {
  if (Selected("fipsfile") && strcmp(name, "/proc/sys/crypto/fips_enabled") == 0) {
    errno = EIO;
    return nullptr;
  }
  return Next<FILE* (*)(const char*, const char*)>("fopen")(name, mode);
}

FILE* fopen64(const char* name, const char* mode) {
  if (Selected("fipsfile") && strcmp(name, "/proc/sys/crypto/fips_enabled") == 0) {
    errno = EIO;
    return nullptr;
  }
  return Next<FILE* (*)(const char*, const char*)>("fopen64")(name, mode);
}

}  // extern "C"
