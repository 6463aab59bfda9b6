// Files on POSIX: plain descriptors, positioned reads and writes.
#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace platform {

FileHandle OpenFile(const ByteString& name, FileAccess access, int mode) {
  int flags = O_CLOEXEC;
  switch (access) {
    case FileAccess::kReadWriteExisting: flags |= O_RDWR; break;
    case FileAccess::kReadWriteNew: flags |= O_RDWR | O_CREAT | O_EXCL; break;
    // Non-blocking, so that a named pipe is refused by its size, not waited on;
    // reads from regular files are not affected.
    case FileAccess::kReadOnly: flags |= O_RDONLY | O_NONBLOCK; break;
    case FileAccess::kWriteTruncate: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
  }
  if (name.empty() || name.find('\0') != ByteString::npos) {
    errno = name.empty() ? ENOENT : EINVAL;  // what open says of such names
    return kNoFile;
  }
  int fd;
  do {
    fd = open(name.c_str(), flags, static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? kNoFile : fd;
}

// The folder part of a name, with its final slash; empty for the current one.
static ByteString FolderOf(const ByteString& name) {
  size_t slash = name.rfind('/');
  return slash == ByteString::npos ? ByteString() : name.substr(0, slash + 1);
}

// "FOLDER/.BASE.tmpXXXXXX" beside `final_name`, the X's fresh on every call.
// Hidden, beside the final file, so that the rename stays in one file system.
static ByteString FreshName(const ByteString& final_name) {
  static const char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static uint64_t counter = 0;
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  uint64_t bits = (static_cast<uint64_t>(now.tv_nsec) << 20) ^
                  (static_cast<uint64_t>(getpid()) << 40) ^ (++counter * 0x9E3779B97F4A7C15u);
  ByteString base = final_name.substr(FolderOf(final_name).size());
  ByteString name = FolderOf(final_name) + "." + base.substr(0, 200) + ".tmp";
  for (int i = 0; i < 6; ++i) {
    name += kLetters[bits % 62];
    bits /= 62;
  }
  return name;
}

static bool UsableName(const ByteString& name) {
  return !name.empty() && name.find('\0') == ByteString::npos &&
         name.size() > FolderOf(name).size();  // a folder name is no file name
}

FileHandle CreateTemporaryFile(const ByteString& final_name, int mode,
                               ByteString* temporary_name) {
  if (!UsableName(final_name)) {
    // What the system says of such a final name.
    errno = final_name.empty() ? ENOENT : final_name.back() == '/' ? EISDIR : EINVAL;
    return kNoFile;
  }
  ByteString folder = FolderOf(final_name);
  // An unnamed file is named at the commit through its descriptor, which
  // takes a privilege, or through /proc.
  const bool can_name = geteuid() == 0 || access("/proc/self/fd", X_OK) == 0;
  int fd = !can_name ? -1
                     : open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC,
                            static_cast<mode_t>(mode));
  if (fd >= 0) {
    if (fchmod(fd, static_cast<mode_t>(mode)) != 0) {
      close(fd);
      return kNoFile;
    }
    temporary_name->clear();
    return fd;
  }
  // No unnamed files here: a named one, removed on every end but SIGKILL,
  // and held by our lock on it until it is closed (RemoveLeftTemporaryNames
  // leaves it alone meanwhile).
  for (int attempt = 0; attempt < 100; ++attempt) {
    ByteString pattern = FreshName(final_name);
    pattern.replace(pattern.size() - 6, 6, "XXXXXX");
    fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return kNoFile;
    // Someone clearing left names may have taken the name before our lock:
    // then it is gone or not ours, and another name is tried. A file system
    // without such locks leaves the file unheld.
    struct stat own, named;
    const bool taken = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    const bool ours = !taken && fstat(fd, &own) == 0 && lstat(pattern.c_str(), &named) == 0 &&
                      own.st_ino == named.st_ino && own.st_dev == named.st_dev;
    if (!ours) {
      close(fd);
      continue;
    }
    if (fchmod(fd, static_cast<mode_t>(mode)) != 0) {
      close(fd);
      unlink(pattern.c_str());
      return kNoFile;
    }
    *temporary_name = pattern;
    return fd;
  }
  return kNoFile;
}

// Tries fresh names until one is free; `link` makes the link to a name.
template <typename Link>
static bool LinkFresh(const ByteString& final_name, ByteString* link_name, Link link) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    ByteString name = FreshName(final_name);
    if (link(name.c_str()) == 0) {
      *link_name = name;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

bool NameTemporaryFile(FileHandle file, const ByteString& final_name,
                       ByteString* temporary_name) {
  if (!UsableName(final_name)) return false;
  const int fd = static_cast<int>(file);
  char path[64];
  snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  return LinkFresh(final_name, temporary_name, [fd, &path](const char* name) {
    // The descriptor itself needs a privilege; its /proc entry does not.
    if (linkat(fd, "", AT_FDCWD, name, AT_EMPTY_PATH) == 0) return 0;
    if (errno == EEXIST) return -1;
    return linkat(AT_FDCWD, path, AT_FDCWD, name, AT_SYMLINK_FOLLOW);
  });
}

bool LinkToFreshName(const ByteString& name, ByteString* link_name) {
  if (!UsableName(name)) return false;
  return LinkFresh(name, link_name, [&name](const char* fresh) {
    return link(name.c_str(), fresh);
  });
}

bool MoveToFreshName(const ByteString& name, ByteString* new_name) {
  if (!UsableName(name)) return false;
  return LinkFresh(name, new_name, [&name](const char* fresh) {
    if (renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, fresh, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EPERM) return -1;
    // No such rename here: a fresh name that is free, then a plain one
    // (the caller holds the folder's lock).
    struct stat entry;
    if (lstat(fresh, &entry) == 0) {
      errno = EEXIST;
      return -1;
    }
    return rename(name.c_str(), fresh);
  });
}

bool CanReplace(const ByteString& name) {
  struct stat entry;
  if (lstat(name.c_str(), &entry) != 0) return errno == ENOENT;
  if (!S_ISREG(entry.st_mode)) return false;
  ByteString folder = FolderOf(name);
  struct stat holder;
  if (stat(folder.empty() ? "." : folder.c_str(), &holder) != 0) return false;
  uid_t user = geteuid();
  // In a sticky folder only the file's owner, the folder's owner or root may
  // replace the file.
  return (holder.st_mode & S_ISVTX) == 0 || user == 0 || entry.st_uid == user ||
         holder.st_uid == user;
}

bool NameExists(const ByteString& name) {
  struct stat entry;
  return lstat(name.c_str(), &entry) == 0;
}

int64_t ReadFileAt(FileHandle file, char* data, int64_t size, int64_t offset) {
  int64_t done = 0;
  while (done < size) {
    const size_t wanted = static_cast<size_t>(size - done);
    ssize_t n = offset == kStreamOffset ? read(file, data + done, wanted)
                                        : pread(file, data + done, wanted, offset + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

int64_t WriteFileAt(FileHandle file, const char* data, int64_t size, int64_t offset) {
  int64_t done = 0;
  while (done < size) {
    const size_t count = static_cast<size_t>(size - done);
    ssize_t n = offset == kStreamOffset ? write(file, data + done, count)
                                        : pwrite(file, data + done, count, offset + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

FileStamp ReadFileStamp(FileHandle file) {
  FileStamp stamp;
  struct stat st;
  if (fstat(file, &st) != 0) return stamp;
  stamp.size = st.st_size;
  stamp.modified_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  stamp.changed_ns = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  stamp.device = st.st_dev;
  stamp.inode = st.st_ino;
  return stamp;
}

int64_t FileSize(FileHandle file) {
  struct stat st;
  if (fstat(file, &st) != 0) return -1;
  if (S_ISREG(st.st_mode)) return st.st_size;
  if (S_ISDIR(st.st_mode)) return -1;  // no byte size to speak of
  off_t end = lseek(file, 0, SEEK_END);  // block devices and the like
  if (end < 0) return -1;
  lseek(file, 0, SEEK_SET);
  return end;
}

bool IsRegularFile(FileHandle file) {
  struct stat st;
  return fstat(file, &st) == 0 && S_ISREG(st.st_mode);
}

int OwnFilePermissions(const ByteString& name) {
  struct stat st;
  if (name.empty() || name.find('\0') != ByteString::npos || lstat(name.c_str(), &st) != 0 ||
      !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1) {
    return -1;
  }
  return static_cast<int>(st.st_mode & 0777);
}

int NewFileMode(int mode) {
  // umask can only be read by setting it; put it straight back.
  mode_t mask = umask(0);
  umask(mask);
  return mode & ~static_cast<int>(mask) & 07777;
}

void StartWriteBack(FileHandle file, int64_t offset, int64_t size) {
  sync_file_range(static_cast<int>(file), offset, size, SYNC_FILE_RANGE_WRITE);
}

bool SyncFile(FileHandle file) { return fsync(file) == 0; }

bool CloseFile(FileHandle file) {
  // After EINTR the descriptor is gone on Linux: do not close it twice.
  return close(file) == 0 || errno == EINTR;
}

bool RenameFile(const ByteString& from, const ByteString& to) {
  return rename(from.c_str(), to.c_str()) == 0;
}

bool RemoveFile(const ByteString& name) { return unlink(name.c_str()) == 0; }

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

Exchange ExchangeFiles(const ByteString& first, const ByteString& second) {
  if (renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) == 0) {
    return Exchange::kDone;
  }
  // A system call filter may answer EPERM for a call it does not know; a
  // real lack of permission fails the other ways as well.
  const bool unknown = errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                       errno == EPERM;
  return unknown ? Exchange::kUnsupported : Exchange::kFailed;
}

// True when `name` is ".BASE.tmp" and six letters or digits: a name that
// FreshName makes for a file named BASE.
static bool IsFreshNameOf(const char* name, const ByteString& base) {
  ByteString prefix(1, '.');
  prefix.append(base, 0, 200);
  prefix.append(".tmp");
  const size_t size = strlen(name);
  if (size != prefix.size() + 6 || prefix.compare(0, prefix.size(), name, prefix.size()) != 0) {
    return false;
  }
  for (size_t i = prefix.size(); i < size; ++i) {
    if (!isalnum(static_cast<unsigned char>(name[i]))) return false;
  }
  return true;
}

void RemoveLeftTemporaryNames(const ByteString& final_name, const ByteString* keep,
                              size_t keep_count) {
  if (!UsableName(final_name)) return;
  const ByteString folder = FolderOf(final_name);
  const ByteString base = final_name.substr(folder.size());
  DIR* entries = opendir(folder.empty() ? "." : folder.c_str());
  if (entries == nullptr) return;
  const int folder_fd = dirfd(entries);
  while (const struct dirent* entry = readdir(entries)) {
    if (!IsFreshNameOf(entry->d_name, base)) continue;
    bool kept = false;
    for (size_t i = 0; i < keep_count && !kept; ++i) kept = keep[i] == folder + entry->d_name;
    if (kept) continue;
    // A writer still at work holds its file locked; a file we can lock has
    // none, and the name is removed only while it is still that file.
    int fd = openat(folder_fd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat held, named;
    if (fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        fstatat(folder_fd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_ino == held.st_ino && named.st_dev == held.st_dev) {
      unlinkat(folder_fd, entry->d_name, 0);
    }
    close(fd);
  }
  closedir(entries);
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



int LastSystemError() { return errno; }

ByteString SystemErrorText(int system_error) {
  // The words in the user's language; nothing else of the run reads messages.
  setlocale(LC_MESSAGES, "");
  return std::strerror(system_error);
}

}  // namespace platform
