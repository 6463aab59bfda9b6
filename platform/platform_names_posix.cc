// Temporary files on POSIX: unnamed ones where the file system has them,
// else hidden fresh names beside the final name, held by a lock while their
// writer lives; the clean-up of names left by runs that died.
#include <dirent.h>
#include <fcntl.h>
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

// Closes and removes the file just made at `name`; errno stays that of the
// failure before.
static void Discard(int fd, const ByteString& name) {
  const int error = errno;
  close(fd);
  unlink(name.c_str());
  errno = error;
}

// A named temporary file, removed on every end but SIGKILL, and held by our
// lock on it until it is closed (RemoveLeftTemporaryNames leaves it alone
// meanwhile). Returns the descriptor, or kNoFile with errno set.
static FileHandle CreateHeldName(const ByteString& final_name, int mode,
                                 ByteString* temporary_name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    ByteString pattern = FreshName(final_name);
    pattern.replace(pattern.size() - 6, 6, "XXXXXX");
    const int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return kNoFile;
    int locked;
    do {
      locked = flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    // Someone clearing left names may have taken the name before our lock:
    // then it is gone or not ours, and another name is tried. Any other
    // failure of the lock (a file system without such locks), or of looking
    // at the file, is the failure of the call: never an unheld file.
    struct stat own, named;
    if (locked != 0 && errno == EWOULDBLOCK) {
      close(fd);
      continue;
    }
    if (locked != 0 || fstat(fd, &own) != 0) {
      Discard(fd, pattern);
      return kNoFile;
    }
    if (lstat(pattern.c_str(), &named) != 0 || own.st_ino != named.st_ino ||
        own.st_dev != named.st_dev) {
      close(fd);
      continue;
    }
    if (fchmod(fd, static_cast<mode_t>(mode)) != 0) {
      Discard(fd, pattern);
      return kNoFile;
    }
    *temporary_name = pattern;
    return fd;
  }
  errno = EEXIST;  // every fresh name was taken
  return kNoFile;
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
  return CreateHeldName(final_name, mode, temporary_name);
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

}  // namespace platform
