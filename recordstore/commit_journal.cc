#include "recordstore/commit_journal.h"

#include "platform/platform.h"
#include "recordstore/folder_locks.h"

namespace recordstore {

namespace {

constexpr size_t kMaxKept = 8;
constexpr char kJournalSuffix[] = ".journal";
constexpr int64_t kLargestJournal = 8192;

struct KeptOldFile {
  ByteString old_file;
  ByteString final_name;
};
KeptOldFile kept[kMaxKept];
size_t kept_count = 0;

void Keep(const ByteString& old_file, const ByteString& final_name) {
  for (size_t i = 0; i < kept_count; ++i) {
    if (kept[i].old_file == old_file) return;
  }
  if (kept_count < kMaxKept) kept[kept_count++] = {old_file, final_name};
}

size_t BaseStart(const ByteString& name) {
  const size_t slash = name.find_last_of("/\\");
  return slash == ByteString::npos ? 0 : slash + 1;
}

// "FOLDER/.BASE.journal" beside "FOLDER/BASE".
ByteString JournalName(const ByteString& final_name) {
  const size_t base = BaseStart(final_name);
  return final_name.substr(0, base) + "." + final_name.substr(base) + kJournalSuffix;
}

// The old file the journal of `final_name` names; false when there is no
// journal that can be read.
bool ReadJournal(const ByteString& final_name, ByteString* old_file) {
  platform::FileHandle file =
      platform::OpenFile(JournalName(final_name), platform::FileAccess::kReadOnly);
  if (file == platform::kNoFile) return false;
  const int64_t size = platform::FileSize(file);
  ByteString base(static_cast<size_t>(size > 0 && size <= kLargestJournal ? size : 0), '\0');
  const bool read = !base.empty() &&
                    platform::ReadFileAt(file, base.data(), size, 0) == size &&
                    BaseStart(base) == 0;
  platform::CloseFile(file);
  if (read) *old_file = final_name.substr(0, BaseStart(final_name)) + base;
  return read;
}

platform::Failure RenameFailure(const ByteString& final_name) {
  platform::Failure failure =
      platform::OwnFailure(platform::FailureKind::kWriteFailed, "rename", final_name, "");
  failure.system_error = platform::LastSystemError();
  if (failure.system_error == 0) failure.reason = "die alte Datei kann nicht zurueck";
  return failure;
}

}  // namespace

bool WriteCommitJournal(const ByteString& final_name, const ByteString& old_file) {
  Keep(old_file, final_name);
  const ByteString base = old_file.substr(BaseStart(old_file));
  platform::FileHandle file =
      platform::OpenFile(JournalName(final_name), platform::FileAccess::kWriteTruncate, 0600);
  if (file == platform::kNoFile) return false;
  const int64_t size = static_cast<int64_t>(base.size());
  bool written = platform::WriteFileAt(file, base.data(), size, 0) == size;
  written = platform::SyncFile(file) && written;
  written = platform::CloseFile(file) && written;
  return platform::SyncFolderOf(final_name) && written;
}

platform::Failure ReplayCommitJournals(const ByteString* names, size_t count) {
  platform::Failure failure;
  for (size_t i = 0; i < count; ++i) {
    ByteString old_file;
    if (!ReadJournal(names[i], &old_file)) continue;
    if (platform::NameExists(old_file)) {
      if (!platform::RenameFile(old_file, names[i])) {
        if (!platform::Failed(failure)) failure = RenameFailure(names[i]);
        Keep(old_file, names[i]);
        continue;
      }
      platform::SyncFolderOf(names[i]);
    }
    // The old file is back (or was gone already): the journal has done.
    platform::RemoveFile(JournalName(names[i]));
    platform::SyncFolderOf(names[i]);
  }
  return failure;
}

platform::Failure ReplayCommitJournalsOf(const ByteString* names, size_t count) {
  bool any = false;
  for (size_t i = 0; i < count && !any; ++i) any = platform::NameExists(JournalName(names[i]));
  if (!any) return platform::Failure();
  FolderLocks locks;
  size_t waited_for = 0;
  if (!LockFolders(names, count, true, &locks, &waited_for)) {
    return LockFailure(platform::FailureKind::kWriteFailed, names, waited_for, locks);
  }
  platform::Failure failure = ReplayCommitJournals(names, count);
  UnlockFolders(&locks);
  return failure;
}

size_t KeptOldFileCount() { return kept_count; }

ByteString KeptOldFileCause(size_t index) {
  if (index >= kept_count) return ByteString();
  return kept[index].old_file + ": haelt die alte Datei " + kept[index].final_name +
         " (nichts loescht sie; der naechste Lauf mit diesem Namen stellt sie zurueck)";
}

}  // namespace recordstore
