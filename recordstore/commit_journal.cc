/*
 * Writes, reads and replays the commit journal. StartCommitJournal records each final name's old
 * and new file identities and writes one encoded copy beside every final name; MoveJournalEntry
 * rewrites all copies when an old file moves, and EndCommitJournal removes them. At a run's start,
 * ReplayCommitJournalsOf reads any copy beside the given names, locks the folders of that set's
 * names and replays it: each old file is renamed back, or a new file that had no predecessor is
 * removed. Old files that cannot be renamed back go into the process-wide kept table, read by
 * KeptOldFileCause.
 */
#include "recordstore/commit_journal.h"

#include "platform/platform.h"
#include "recordstore/folder_locks.h"
#include "recordstore/little_endian.h"

namespace recordstore {

namespace {

// At most 8 hidden old files are listed; KeepOldFile drops any beyond that without a trace.
constexpr size_t kMaxKept = 8;
// Matches the 8-slot arrays of CommitJournal; Decode rejects a count above it, so a copy can never
// overrun them.
constexpr size_t kMaxEntries = 8;
constexpr char kMagic[] = "VNJ1";
constexpr char kJournalSuffix[] = ".journal";
// A copy larger than 65536 bytes, or an empty one, reads as no journal at all.
constexpr int64_t kLargestJournal = 1 << 16;

struct KeptOldFile {
  ByteString old_file;
  ByteString final_name;
};
// Process-wide and only ever added to: nothing here removes an entry.
KeptOldFile kept[kMaxKept];
size_t kept_count = 0;

// "FOLDER/.BASE.journal" beside "FOLDER/BASE".
ByteString JournalName(const ByteString& final_name) {
  const ByteString folder = platform::FolderOf(final_name);
  return folder + "." + final_name.substr(folder.size()) + kJournalSuffix;
}

// known is false when the name's entry cannot be read, for one when nothing stands at the name.
FileIdentity IdentityOf(const ByteString& name) {
  FileIdentity identity;
  identity.known = platform::ReadEntryIdentity(name, &identity.device, &identity.inode);
  return identity;
}

// Two unknown identities never count as the same, so a name with no file never matches a recorded
// identity.
bool Same(const FileIdentity& a, const FileIdentity& b) {
  return a.known && b.known && a.device == b.device && a.inode == b.inode;
}

void PutNumber(ByteString* bytes, uint64_t value, int size) {
  char encoded[8];
  EncodeLittleEndian(value, encoded, size);
  bytes->append(encoded, static_cast<size_t>(size));
}

void PutName(ByteString* bytes, const ByteString& name) {
  PutNumber(bytes, name.size(), 4);
  *bytes += name;
}

// Always 17 bytes (flag, device, inode), even for an unknown identity, so each entry's identity
// part has a fixed length.
void PutIdentity(ByteString* bytes, const FileIdentity& identity) {
  PutNumber(bytes, identity.known ? 1 : 0, 1);
  PutNumber(bytes, identity.device, 8);
  PutNumber(bytes, identity.inode, 8);
}

// The name from the root; as given when the current folder cannot be read.
ByteString FromRoot(const ByteString& name) {
  ByteString absolute;
  return platform::AbsoluteName(name, &absolute) ? absolute : name;
}

// Layout: the 4 magic bytes, a count byte, then per entry two names, each with a 4-byte length,
// and two identities. One entry whose names are 10 and 12 bytes long gives 4+1+14+16+17+17 = 69
// bytes.
ByteString Encode(const CommitJournal& journal) {
  ByteString bytes = kMagic;
  PutNumber(&bytes, journal.count, 1);
  for (size_t i = 0; i < journal.count; ++i) {
    PutName(&bytes, FromRoot(journal.final_name[i]));
    PutName(&bytes, FromRoot(journal.kept_at[i]));
    PutIdentity(&bytes, journal.old_file[i]);
    PutIdentity(&bytes, journal.new_file[i]);
  }
  return bytes;
}

// Reads from `bytes` at *at; false past the end.
bool TakeNumber(const ByteString& bytes, size_t* at, int size, uint64_t* value) {
  // Every Take keeps *at within the buffer, so this subtraction cannot wrap.
  if (bytes.size() - *at < static_cast<size_t>(size)) return false;
  *value = DecodeLittleEndian(bytes.data() + *at, size);
  *at += static_cast<size_t>(size);
  return true;
}

bool TakeName(const ByteString& bytes, size_t* at, ByteString* name) {
  uint64_t size = 0;
  // A length that runs past the end fails instead of taking a shorter name.
  if (!TakeNumber(bytes, at, 4, &size) || bytes.size() - *at < size) return false;
  *name = bytes.substr(*at, size);
  *at += size;
  return true;
}

bool TakeIdentity(const ByteString& bytes, size_t* at, FileIdentity* identity) {
  uint64_t known = 0;
  bool taken = TakeNumber(bytes, at, 1, &known) && TakeNumber(bytes, at, 8, &identity->device) &&
               TakeNumber(bytes, at, 8, &identity->inode);
  identity->known = known != 0;
  return taken;
}

bool Decode(const ByteString& bytes, CommitJournal* journal) {
  // The magic is compared first, so a buffer shorter than 4 bytes fails before TakeNumber could
  // start past its end.
  size_t at = sizeof kMagic - 1;
  uint64_t count = 0;
  // Count 0 is rejected because a set without entries never gets a copy written.
  if (bytes.compare(0, at, kMagic) != 0 || !TakeNumber(bytes, &at, 1, &count) ||
      count == 0 || count > kMaxEntries) {
    return false;
  }
  journal->count = count;
  for (size_t i = 0; i < count; ++i) {
    if (!TakeName(bytes, &at, &journal->final_name[i]) ||
        !TakeName(bytes, &at, &journal->kept_at[i]) ||
        !TakeIdentity(bytes, &at, &journal->old_file[i]) ||
        !TakeIdentity(bytes, &at, &journal->new_file[i])) {
      return false;
    }
  }
  // Trailing bytes make the copy invalid: only an exact encoding is replayed.
  return at == bytes.size();
}

bool ReadJournal(const ByteString& final_name, CommitJournal* journal) {
  platform::FileHandle file =
      platform::OpenFile(JournalName(final_name), platform::FileAccess::kReadOnly);
  if (file == platform::kNoFile) return false;
  const int64_t size = platform::FileSize(file);
  // A size of 0 or less, or above the limit, gives an empty buffer, and the read is then skipped
  // as failed.
  ByteString bytes(static_cast<size_t>(size > 0 && size <= kLargestJournal ? size : 0), '\0');
  const bool read =
      !bytes.empty() && platform::ReadFileAt(file, bytes.data(), size, 0) == size;
  platform::CloseFile(file);
  return read && Decode(bytes, journal);
}

// Syncs the folder of every final name of the set, each folder once.
bool SyncFolders(const CommitJournal& journal) {
  bool synced = true;
  for (size_t i = 0; i < journal.count; ++i) {
    const ByteString& name = journal.final_name[i];
    const ByteString folder = platform::FolderOf(name);
    bool seen = false;
    // Folders are compared as FolderOf strings, so one folder reached by two spellings is synced
    // twice.
    for (size_t j = 0; j < i && !seen; ++j) {
      seen = platform::FolderOf(journal.final_name[j]) == folder;
    }
    // The sync call stands first in the && so that it still runs after an earlier failure.
    if (!seen) synced = platform::SyncFolderOf(name) && synced;
  }
  return synced;
}

// Writes every copy, each synced, then syncs the folders.
bool WriteCopies(const CommitJournal& journal) {
  // All copies hold the same bytes and list the whole set, so any single copy is enough to replay
  // it.
  const ByteString bytes = Encode(journal);
  const int64_t size = static_cast<int64_t>(bytes.size());
  bool written = true;
  for (size_t i = 0; i < journal.count; ++i) {
    platform::FileHandle file = platform::OpenFile(JournalName(journal.final_name[i]),
                                                   platform::FileAccess::kWriteTruncate, 0600);
    // Stops at the first copy that cannot be opened, without syncing folders; copies written
    // before it stay on disk.
    if (file == platform::kNoFile) return false;
    // Each step is evaluated before `written`, so sync and close run even after a failed write.
    written = platform::WriteFileAt(file, bytes.data(), size, 0) == size && written;
    written = platform::SyncFile(file) && written;
    written = platform::CloseFile(file) && written;
  }
  return SyncFolders(journal) && written;
}

RunFailure ReplayFailure(const char* operation, const ByteString& name) {
  return Fail(FailureKind::kWriteFailed,
              platform::CallFailure(operation, name, platform::LastSystemError(),
                                    "die alte Datei kann nicht zurueck"));
}

// Puts the old file of entry `i` back, or frees a name that had none.
RunFailure PutBack(const CommitJournal& journal, size_t i) {
  // No old file: the new file is removed only if the name still holds it. Old file: nothing
  // happens when the name already holds it or the kept name no longer does; otherwise it is
  // renamed back.
  const ByteString& name = journal.final_name[i];
  const FileIdentity now = IdentityOf(name);
  if (!journal.old_file[i].known) {
    if (!Same(now, journal.new_file[i]) || platform::RemoveFile(name)) return RunFailure();
    return ReplayFailure("unlink", name);
  }
  if (Same(now, journal.old_file[i])) return RunFailure();
  const ByteString& old_file = journal.kept_at[i];
  if (!Same(IdentityOf(old_file), journal.old_file[i])) return RunFailure();  // gone
  if (platform::RenameFile(old_file, name)) return RunFailure();
  // Built before KeepOldFile so that the system error kept is the one from the rename.
  RunFailure failure = ReplayFailure("rename", name);
  KeepOldFile(old_file, name);
  return failure;
}

// Replays the set of one journal copy.
RunFailure Replay(const CommitJournal& journal) {
  RunFailure failure;
  // Every entry is tried even after one fails; the first failure is what gets returned.
  for (size_t i = 0; i < journal.count; ++i) {
    RunFailure put = PutBack(journal, i);
    if (!Failed(failure)) failure = put;
  }
  // After a failure the copies stay, so the next run on any of these names tries again.
  if (Failed(failure)) return failure;
  SyncFolders(journal);
  EndCommitJournal(journal);
  return failure;
}

}  // namespace

bool StartCommitJournal(const CommittedFile* files, size_t count, CommitJournal* journal) {
  *journal = CommitJournal();
  if (count == 0 || count > kMaxEntries) return false;
  journal->count = count;
  bool old_files = false;
  for (size_t i = 0; i < count; ++i) {
    // The copies are written beside the names as given; inside, the names
    // are written from the root, for a run started in another folder.
    journal->final_name[i] = files[i].final_name;
    // The old file is expected at the temporary name, where an exchange of the two names leaves
    // it.
    journal->kept_at[i] = files[i].temporary_name;
    journal->old_file[i] = IdentityOf(files[i].final_name);
    journal->new_file[i] = IdentityOf(files[i].temporary_name);
    old_files = old_files || journal->old_file[i].known;
  }
  // No old file, none to lose: the set needs no journal.
  if (!old_files) journal->count = 0;
  // After a failed write, EndCommitJournal removes the copies that were already written.
  if (journal->count == 0 || WriteCopies(*journal)) return true;
  EndCommitJournal(*journal);
  return false;
}

bool MoveJournalEntry(CommitJournal* journal, size_t index, const ByteString& kept_at) {
  // This also covers count 0, a set that got no journal.
  if (index >= journal->count) return true;  // no journal: no old file
  journal->kept_at[index] = kept_at;
  return WriteCopies(*journal);
}

bool EndCommitJournal(const CommitJournal& journal) {
  bool removed = true;
  for (size_t i = 0; i < journal.count; ++i) {
    const ByteString name = JournalName(journal.final_name[i]);
    // A copy that is already absent counts as removed.
    removed = (platform::RemoveFile(name) || !platform::NameExists(name)) && removed;
  }
  SyncFolders(journal);
  return removed;
}

void KeepOldFile(const ByteString& old_file, const ByteString& final_name) {
  // An old file that is already listed is not added twice.
  for (size_t i = 0; i < kept_count; ++i) {
    if (kept[i].old_file == old_file) return;
  }
  if (kept_count < kMaxKept) kept[kept_count++] = {old_file, final_name};
}

RunFailure ReplayCommitJournals(const ByteString* names, size_t count) {
  RunFailure failure;
  for (size_t i = 0; i < count; ++i) {
    CommitJournal journal;
    // Replaying a set removes the copies beside all of its names, so a later name of the same set
    // finds none and is skipped.
    if (!ReadJournal(names[i], &journal)) continue;
    RunFailure replayed = Replay(journal);
    if (!Failed(failure)) failure = replayed;
  }
  return failure;
}

RunFailure ReplayCommitJournalsOf(const ByteString* names, size_t count) {
  // The names of every set whose journal lies beside one of them: all of
  // their folders are locked.
  ByteString locked[kMaxEntries];
  size_t locked_count = 0;
  // This pass only gathers the names to lock; the journals are read again, under the locks, by
  // ReplayCommitJournals. At most 8 names are gathered across all journals.
  for (size_t i = 0; i < count; ++i) {
    CommitJournal journal;
    if (!ReadJournal(names[i], &journal)) continue;
    for (size_t j = 0; j < journal.count && locked_count < kMaxEntries; ++j) {
      locked[locked_count++] = journal.final_name[j];
    }
  }
  if (locked_count == 0) return RunFailure();
  FolderLocks locks;
  size_t waited_for = 0;
  if (!LockFolders(locked, locked_count, true, &locks, &waited_for)) {
    // waited_for indexes `locked`, the set's names, not `names`.
    return LockFailure(FailureKind::kWriteFailed, locked, waited_for, locks);
  }
  RunFailure failure = ReplayCommitJournals(names, count);
  UnlockFolders(&locks);
  return failure;
}

size_t KeptOldFileCount() { return kept_count; }

ByteString KeptOldFileCause(size_t index) {
  // An index past the table gives an empty string.
  if (index >= kept_count) return ByteString();
  return kept[index].old_file + ": haelt die alte Datei " + kept[index].final_name +
         " (nichts loescht sie; der naechste Lauf mit diesem Namen stellt sie zurueck)";
}

}  // namespace recordstore
