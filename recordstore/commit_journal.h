// The journal of a commit, written before its first rename: beside each
// final name of the set (".NAME.journal"), a copy that lists every final
// name of the set, the file each held before (its identity) and the hidden
// name that holds that old file while the set goes in, and the new file's
// identity. The copies go when the set is in place, or taken back. A copy
// that is still there when a run starts on one of the names means the
// commit was cut off, or failed and could not take everything back: the run
// puts the old files back first, as a database replays a hot journal.
#ifndef RECORDSTORE_COMMIT_JOURNAL_H_
#define RECORDSTORE_COMMIT_JOURNAL_H_

#include <cstddef>
#include <cstdint>

#include "platform/bytes.h"
#include "recordstore/pair_commit.h"
#include "recordstore/run_failure.h"

namespace recordstore {

using platform::ByteString;

// Which file a name held: its device and inode, when there was one.
struct FileIdentity {
  bool known = false;
  uint64_t device = 0;
  uint64_t inode = 0;
};

// The journal of one set while it goes in.
struct CommitJournal {
  ByteString final_name[8];
  ByteString kept_at[8];  // where each old file is kept while the set goes in
  FileIdentity old_file[8];
  FileIdentity new_file[8];
  size_t count = 0;
};

// Starts the journal of `count` files (at most 8): each old file's identity
// (of what stands at its final name now), kept at its temporary name as an
// exchange of the two names keeps it; each copy written and synced, and
// the folders synced. A set without any old file gets no journal (count
// 0): nothing of it can be lost. Returns false (no copy left) when writing
// fails.
bool StartCommitJournal(const CommittedFile* files, size_t count, CommitJournal* journal);

// Records that the old file of file `index` is kept at `kept_at` instead
// (a second name, or a name aside) and writes every copy again. Returns
// false when a copy cannot be written.
bool MoveJournalEntry(CommitJournal* journal, size_t index, const ByteString& kept_at);

// Removes every copy and syncs the folders. Returns false when a copy
// could not be removed (the set then counts as not in place).
bool EndCommitJournal(const CommitJournal& journal);

// Keeps an old file that stays at a hidden name, for KeptOldFileCause.
void KeepOldFile(const ByteString& old_file, const ByteString& final_name);

// For a caller that holds the exclusive locks of the names' folders: for
// each name with a journal copy beside it, puts every old file of that set
// back at its final name (renamed from its hidden name, over what the cut
// off commit left there), removes a new file where there was none, then
// removes the copies. Returns no failure; the first failure (kWriteFailed:
// "rename" or "unlink", the name, the system's error) with the journal left
// and the hidden old files kept for KeptOldFileCause.
RunFailure ReplayCommitJournals(const ByteString* names, size_t count);

// ReplayCommitJournals for a run's start: when a journal lies beside any of
// the names, under the exclusive locks of their folders and of the set's.
// Returns no failure; the failure of the locks (kWriteFailed) or of the
// replay.
RunFailure ReplayCommitJournalsOf(const ByteString* names, size_t count);

// The hidden files that hold old files this run could not put back, for
// the cause lines after the error line: "HIDDEN: ..." with the final name.
size_t KeptOldFileCount();
ByteString KeptOldFileCause(size_t index);

}  // namespace recordstore

#endif  // RECORDSTORE_COMMIT_JOURNAL_H_
