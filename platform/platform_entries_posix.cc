// What stands at a name on POSIX, links not followed.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/platform.h"

namespace platform {

// Uses lstat, so a symbolic link reads as kSymbolicLink rather than as what it points to. A
// missing name (ENOENT) is not a failure: it yields kNothing and true, while any other lstat error
// returns false with errno left as lstat set it.
bool ReadEntryKind(const ByteString& name, EntryKind* kind) {
  if (name.empty()) {
    *kind = EntryKind::kNothing;  // nothing can stand at no name
    return true;
  }
  // c_str() would end the name at an embedded zero and lstat would look at a shorter, different
  // name, so such names are refused with EINVAL.
  if (name.find('\0') != ByteString::npos) {
    errno = EINVAL;
    return false;
  }
  struct stat entry;
  if (lstat(name.c_str(), &entry) != 0) {
    if (errno != ENOENT) return false;
    *kind = EntryKind::kNothing;
    return true;
  }
  const mode_t type = entry.st_mode & S_IFMT;
  switch (type) {
    case S_IFREG: *kind = EntryKind::kRegularFile; break;
    case S_IFLNK: *kind = EntryKind::kSymbolicLink; break;
    case S_IFDIR: *kind = EntryKind::kFolder; break;
    case S_IFCHR:
    case S_IFBLK: *kind = EntryKind::kDevice; break;
    case S_IFIFO: *kind = EntryKind::kPipe; break;
    case S_IFSOCK: *kind = EntryKind::kSocket; break;
    default: *kind = EntryKind::kOther; break;
  }
  return true;
}

bool ReadEntryIdentity(const ByteString& name, uint64_t* device, uint64_t* inode) {
  struct stat entry;
  // Also lstat, so the device and inode pair belongs to the link itself; two names giving the same
  // pair name one entry.
  if (name.empty() || name.find('\0') != ByteString::npos || lstat(name.c_str(), &entry) != 0) {
    return false;
  }
  *device = static_cast<uint64_t>(entry.st_dev);
  *inode = static_cast<uint64_t>(entry.st_ino);
  return true;
}

// A relative name is joined to the working folder as it stands, with no "." or ".." removed: "a/b"
// in "/home" gives "/home/a/b", and an empty name gives "/home/".
bool AbsoluteName(const ByteString& name, ByteString* absolute) {
  if (!name.empty() && name[0] == '/') {
    *absolute = name;
    return true;
  }
  char folder[PATH_MAX];
  if (getcwd(folder, sizeof folder) == nullptr) return false;
  *absolute = folder;
  // The root folder already ends in '/', so "a" there gives "/a", not "//a".
  if (absolute->back() != '/') *absolute += '/';
  *absolute += name;
  return true;
}

}  // namespace platform
