// The target's name before anything is read, and a file already at that
// name after the restore: nothing is replaced that is not the user's to
// replace.
#include <algorithm>
#include <cstring>

#include "decrypter/decryption.h"
#include "platform/platform.h"
#include "recordstore/channels.h"
#include "recordstore/output_names.h"

namespace decrypter {

using recordstore::kBlockSize;
using recordstore::OwnFailure;

namespace {

// An existing target that differs from the restored bytes, or cannot be
// compared, stays; the cause line says how to go on.
RunFailure KeptTarget(const ByteString& target_name) {
  return OwnFailure(FailureKind::kWriteFailed, "compare", target_name,
                    "die Datei gibt es schon, mit anderem Inhalt (-o mit einem anderen Namen, "
                    "oder --ersetzen ersetzt sie)");
}

// True when the restored bytes on the target channel equal those of `file`,
// `size` bytes each, compared a block at a time.
bool SameBytes(Decryption* run, platform::FileHandle file, int64_t size, RunFailure* failure) {
  char existing[kBlockSize];
  recordstore::SetChannelPosition(kTargetChannel, 0);
  bool same = true;
  for (int64_t offset = 0; offset < size && same; offset += kBlockSize) {
    const int64_t count = std::min<int64_t>(kBlockSize, size - offset);
    recordstore::ReadBytes(kTargetChannel, run->restored, static_cast<size_t>(count));
    if (recordstore::Failed(recordstore::ChannelFailure(kTargetChannel))) {
      *failure = recordstore::ChannelFailure(kTargetChannel);
      same = false;
    } else if (platform::ReadFileAt(file, existing, count, offset) != count) {
      *failure = recordstore::Fail(
          FailureKind::kReadFailed,
          platform::CallFailure("read", run->target_name, platform::LastSystemError()));
      same = false;
    } else {
      same = std::memcmp(run->restored, existing, static_cast<size_t>(count)) == 0;
    }
  }
  platform::WipeBytes(run->restored, sizeof run->restored);
  platform::WipeBytes(existing, sizeof existing);
  return same;
}

}  // namespace

RunFailure CheckTargetName(const ByteString& target_name, const Decryption& run) {
  RunFailure failure = recordstore::CheckOutputName(target_name);
  if (recordstore::Failed(failure)) return failure;
  // The pair's own files, also by a second name or another path.
  if (recordstore::SameFile(target_name, run.container_name)) {
    return OwnFailure(FailureKind::kWriteFailed, "open", target_name,
                      "dieselbe Datei wie der Container");
  }
  if (recordstore::SameFile(target_name, run.keys.name)) {
    return OwnFailure(FailureKind::kWriteFailed, "open", target_name,
                      "dieselbe Datei wie die Schluesseldatei");
  }
  return RunFailure();
}

RunFailure CheckExistingTarget(Decryption* run) {
  RunFailure failure = recordstore::CheckOutputName(run->target_name);
  if (recordstore::Failed(failure) || run->replace) return failure;
  platform::FileHandle file =
      platform::OpenFile(run->target_name, platform::FileAccess::kReadOnly);
  if (file == platform::kNoFile) {
    failure = recordstore::Fail(
        FailureKind::kWriteFailed,
        platform::CallFailure("open", run->target_name, platform::LastSystemError()));
    platform::EntryKind kind = platform::EntryKind::kOther;
    // Gone since it was looked at: nothing is replaced.
    if (platform::ReadEntryKind(run->target_name, &kind) && kind == platform::EntryKind::kNothing) {
      return RunFailure();
    }
    return failure;
  }
  const int64_t size = platform::FileSize(file);
  const bool regular = platform::IsRegularFile(file);
  const bool same = regular && size == recordstore::ChannelSize(kTargetChannel) &&
                    SameBytes(run, file, size, &failure);
  platform::CloseFile(file);
  if (same) return RunFailure();
  return recordstore::Failed(failure) ? failure : KeptTarget(run->target_name);
}

}  // namespace decrypter
