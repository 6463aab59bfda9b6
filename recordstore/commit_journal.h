// The way back to an old file that a failed commit could not put back: a
// journal beside its final name (".NAME.journal") names the hidden file that
// holds it, so that nothing removes that file and the next run on the name
// puts it back before anything else, as a database replays a hot journal.
#ifndef RECORDSTORE_COMMIT_JOURNAL_H_
#define RECORDSTORE_COMMIT_JOURNAL_H_

#include <cstddef>

#include "platform/bytes.h"
#include "platform/failure.h"

namespace recordstore {

using platform::ByteString;

// Records that the old file of `final_name` lies at `old_file` (a hidden
// name beside it) and keeps both for KeptOldFileCause. Writes, syncs and
// closes the journal. Returns false when the journal cannot be written (the
// old file is named all the same).
bool WriteCommitJournal(const ByteString& final_name, const ByteString& old_file);

// For a caller that holds the exclusive locks of the names' folders: for
// each name with a journal beside it, renames the old file it names back to
// the name (over what a failed commit left there), syncs the folder and
// removes the journal; a journal whose old file is gone is removed. Returns
// no failure; the first failure (kWriteFailed: "rename", the name, the
// system's error) with that journal and its old file left and kept for
// KeptOldFileCause.
platform::Failure ReplayCommitJournals(const ByteString* names, size_t count);

// ReplayCommitJournals for a run's start: when a journal lies beside any of
// the names, under the exclusive locks of their folders. Returns no
// failure; the failure of the locks (kWriteFailed) or of the replay.
platform::Failure ReplayCommitJournalsOf(const ByteString* names, size_t count);

// The hidden files that hold old files this run could not put back, for
// the cause lines after the error line: "HIDDEN: ..." with the final name.
size_t KeptOldFileCount();
ByteString KeptOldFileCause(size_t index);

}  // namespace recordstore

#endif  // RECORDSTORE_COMMIT_JOURNAL_H_
