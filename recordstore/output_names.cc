/*
 * Checks what stands at a name before a run writes there, and tells whether two names reach one
 * regular file by comparing the device and inode of both opened files. Refusal gives
 * CheckOutputName the German cause text for each kind of entry it turns down.
 */
#include "recordstore/output_names.h"

#include "platform/platform.h"

namespace recordstore {

namespace {

// What stands at a name, as the cause line tells it.
const char* Refusal(platform::EntryKind kind) {
  switch (kind) {
    case platform::EntryKind::kSymbolicLink:
      return "dort steht ein symbolischer Link, keine gewoehnliche Datei";
    case platform::EntryKind::kFolder: return "dort steht ein Ordner, keine gewoehnliche Datei";
    case platform::EntryKind::kDevice: return "dort steht ein Geraet, keine gewoehnliche Datei";
    case platform::EntryKind::kPipe:
      return "dort steht eine benannte Pipe (FIFO), keine gewoehnliche Datei";
    case platform::EntryKind::kSocket: return "dort steht ein Socket, keine gewoehnliche Datei";
    // Any kind not listed, such as kOther, gets the general wording below.
    default: break;
  }
  return "dort steht keine gewoehnliche Datei";
}

}  // namespace

RunFailure CheckOutputName(const ByteString& name) {
  platform::EntryKind kind = platform::EntryKind::kOther;
  // A name that cannot be looked at fails as "open" with the system's error, taken right after the
  // call.
  if (!platform::ReadEntryKind(name, &kind)) {
    return Fail(FailureKind::kWriteFailed,
                platform::CallFailure("open", name, platform::LastSystemError()));
  }
  // Nothing at the name is accepted, since a new file is made there.
  if (kind == platform::EntryKind::kNothing || kind == platform::EntryKind::kRegularFile) {
    return RunFailure();
  }
  return OwnFailure(FailureKind::kWriteFailed, "open", name, Refusal(kind));
}

bool SameFile(const ByteString& first, const ByteString& second) {
  platform::FileHandle one = platform::OpenFile(first, platform::FileAccess::kReadOnly);
  if (one == platform::kNoFile) return false;
  platform::FileHandle other = platform::OpenFile(second, platform::FileAccess::kReadOnly);
  bool same = false;
  if (other != platform::kNoFile) {
    platform::FileStamp a, b;
    // Stamps are read only when both are regular files, so two names of one folder still give
    // false.
    same = platform::IsRegularFile(one) && platform::IsRegularFile(other) &&
           platform::ReadFileStamp(one, &a) && platform::ReadFileStamp(other, &b) &&
           a.device == b.device && a.inode == b.inode;
    platform::CloseFile(other);
  }
  // Reached on every path once `one` is open, so neither handle stays open.
  platform::CloseFile(one);
  return same;
}

}  // namespace recordstore
