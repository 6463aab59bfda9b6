// The folder part of a path, the same on every system but for its
// separators (IsPathSeparator).
#include "platform/platform.h"

namespace platform {

ByteString FolderOf(const ByteString& name) {
  size_t end = name.size();
  while (end > 0 && !IsPathSeparator(name[end - 1])) --end;
  return name.substr(0, end);
}

}  // namespace platform
