// Files on POSIX: plain descriptors, positioned reads and writes, and what
// the system says of a name or a failed call. Temporary names are in
// platform_names_posix.cc, folders and their locks in
// platform_folders_posix.cc.
#include <fcntl.h>
#include <locale.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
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

bool ReadFileStamp(FileHandle file, FileStamp* stamp) {
  struct stat st;
  if (fstat(static_cast<int>(file), &st) != 0) return false;
  stamp->size = st.st_size;
  stamp->modified_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  stamp->changed_ns = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  stamp->device = st.st_dev;
  stamp->inode = st.st_ino;
  return true;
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

bool IsPathSeparator(char byte) { return byte == '/'; }

int LastSystemError() { return errno; }

ByteString SystemErrorText(int system_error) {
  // The words in the user's language; nothing else of the run reads messages.
  setlocale(LC_MESSAGES, "");
  return std::strerror(system_error);
}

const int kOutOfMemoryError = ENOMEM;

}  // namespace platform
