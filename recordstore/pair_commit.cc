// The commit of a set of temporary channels: the lock, the renames and the
// way back from each.
#include "recordstore/pair_commit.h"

#include <cassert>

#include "platform/platform.h"
#include "recordstore/channels.h"
#include "recordstore/commit_journal.h"
#include "recordstore/folder_locks.h"
#include "recordstore/output_names.h"
#include "recordstore/temporary_channels.h"

namespace recordstore {

namespace {

constexpr size_t kMaxFiles = 8;

// The failure of `operation` on `file`, with the error code taken right
// after it, or the program's own reason when there is none.
RunFailure CommitFailure(const char* operation, const ByteString& file, int system_error,
                         const char* reason = "") {
  return Fail(FailureKind::kWriteFailed,
              platform::CallFailure(operation, file, system_error, reason));
}

// How a new file came to its final name, which says how it is taken back.
enum class Move {
  kNone,       // not moved
  kExchanged,  // names swapped: the old file is at the temporary name now
  kRenamed,    // renamed over the old file, which is at `old_link` if any
};

struct Progress {
  Move move = Move::kNone;
  ByteString old_link;  // a second name of the old file, or its name aside
  bool aside = false;   // the old file was moved to old_link
};

// Moves one new file (file `index` of the journal's set) to its final name
// with a way back, the journal telling where the old file is kept. Returns
// false with nothing changed and the cause in *failure when that cannot be
// done.
bool MoveIn(const CommittedFile& file, size_t index, CommitJournal* journal, Progress* progress,
            RunFailure* failure) {
  if (platform::NameExists(file.final_name)) {
    switch (platform::ExchangeFiles(file.temporary_name, file.final_name)) {
      case platform::Exchange::kDone: progress->move = Move::kExchanged; return true;
      case platform::Exchange::kFailed:
        *failure = CommitFailure("rename", file.final_name, platform::LastSystemError());
        return false;
      case platform::Exchange::kUnsupported: break;
    }
    // No exchange here: the old file keeps a second name while the set
    // goes in; where there are no hard links it is moved aside (the final
    // name is free for a moment then, under the exclusive lock).
    if (!platform::LinkToFreshName(file.final_name, &progress->old_link)) {
      if (!platform::MoveToFreshName(file.final_name, &progress->old_link)) {
        *failure = CommitFailure("rename", file.final_name, platform::LastSystemError());
        return false;
      }
      progress->aside = true;
    }
    if (!MoveJournalEntry(journal, index, progress->old_link)) {
      *failure = CommitFailure("journal", file.final_name, platform::LastSystemError(),
                               "das Journal kann nicht geschrieben werden");
      const bool back = progress->aside
                            ? platform::RenameFile(progress->old_link, file.final_name)
                            : platform::RemoveFile(progress->old_link);
      if (back) progress->old_link.clear();
      return false;
    }
  }
  if (!platform::RenameFile(file.temporary_name, file.final_name)) {
    *failure = CommitFailure("rename", file.final_name, platform::LastSystemError());
    const bool back = progress->old_link.empty() ||
                      (progress->aside ? platform::RenameFile(progress->old_link, file.final_name)
                                       : platform::RemoveFile(progress->old_link));
    if (back) progress->old_link.clear();
    return false;
  }
  progress->move = Move::kRenamed;
  return true;
}

// Takes the channel's failure as the commit's, unless there is one already.
void KeepChannelFailure(int channel, RunFailure* failure) {
  if (Failed(*failure)) return;
  *failure = Fail(FailureKind::kWriteFailed, ChannelFailure(channel).cause);
}

// Puts the old file back at the final name (or frees a name that had none).
void TakeBack(const CommittedFile& file, Progress* progress) {
  switch (progress->move) {
    case Move::kNone: return;
    case Move::kExchanged:
      if (platform::ExchangeFiles(file.temporary_name, file.final_name) ==
          platform::Exchange::kDone) {
        progress->move = Move::kNone;
      }
      return;
    case Move::kRenamed:
      if (progress->old_link.empty()) {
        if (platform::RemoveFile(file.final_name)) progress->move = Move::kNone;
      } else if (platform::RenameFile(progress->old_link, file.final_name)) {
        progress->old_link.clear();
        progress->move = Move::kNone;
      }
      return;
  }
}

// Syncs the folder of every final name, each folder once: a set may lie in
// several folders, and each needs its own sync. Returns no failure, or the
// first.
RunFailure SyncFolders(const CommittedFile* files, size_t count) {
  RunFailure failure;
  for (size_t i = 0; i < count; ++i) {
    bool seen = false;
    for (size_t j = 0; j < i && !seen; ++j) {
      seen = platform::FolderOf(files[j].final_name) == platform::FolderOf(files[i].final_name);
    }
    if (!seen && !platform::SyncFolderOf(files[i].final_name) && !Failed(failure)) {
      failure = CommitFailure("fsync", files[i].final_name, platform::LastSystemError());
    }
  }
  return failure;
}

// Every final name must take a new file: nothing or a regular file there,
// one this process may replace. Returns no failure, or the first.
RunFailure CheckFinalNames(const CommittedFile* files, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    RunFailure failure = CheckOutputName(files[i].final_name);
    if (Failed(failure)) return failure;
    if (!platform::CanReplace(files[i].final_name)) {
      return CommitFailure("rename", files[i].final_name, 0, "kann nicht ersetzt werden");
    }
  }
  return RunFailure();
}

// Journals the set, moves each file in and syncs the folders; the set is in
// place once its journal is gone. Sets *moved to the files moved. Returns
// no failure, or the first.
RunFailure MoveAllIn(const CommittedFile* files, size_t count, CommitJournal* journal,
                     Progress* progress, size_t* moved) {
  *moved = 0;
  if (!StartCommitJournal(files, count, journal)) {
    return CommitFailure("journal", files[0].final_name, platform::LastSystemError(),
                         "das Journal kann nicht geschrieben werden");
  }
  RunFailure failure;
  while (*moved < count && MoveIn(files[*moved], *moved, journal, &progress[*moved], &failure)) {
    ++*moved;
  }
  if (*moved < count) return failure;
  failure = SyncFolders(files, count);
  if (!Failed(failure) && !EndCommitJournal(*journal)) {
    failure = CommitFailure("unlink", files[0].final_name, platform::LastSystemError(),
                            "das Journal kann nicht entfernt werden");
  }
  return failure;
}

// After a failed commit: an old file that could not be taken back keeps the
// hidden name it has now, named for the cause lines, and the journal stays
// for the next run; with every one back, the journal goes.
void KeepWhatIsNotBack(const CommittedFile* files, size_t count, const Progress* progress,
                       const CommitJournal& journal) {
  bool all_back = true;
  for (size_t i = 0; i < count; ++i) {
    const ByteString* old_file = nullptr;
    if (progress[i].move == Move::kExchanged) old_file = &files[i].temporary_name;
    const bool moved_away = progress[i].move == Move::kRenamed || progress[i].aside;
    if (moved_away && !progress[i].old_link.empty()) old_file = &progress[i].old_link;
    if (old_file != nullptr) KeepOldFile(*old_file, files[i].final_name);
    all_back = all_back && progress[i].move == Move::kNone && old_file == nullptr;
  }
  if (all_back) EndCommitJournal(journal);
}

}  // namespace

RunFailure PutFilesInPlace(CommittedFile* files, size_t count, const bool* locked) {
  assert(count > 0 && count <= kMaxFiles);
  if (count == 0 || count > kMaxFiles) {
    return CommitFailure("rename", ByteString(), 0, "keine oder zu viele Dateien");
  }
  RunFailure failure = CheckFinalNames(files, count);
  bool ok = !Failed(failure);
  ByteString keep[kMaxFiles];
  for (size_t i = 0; i < count; ++i) keep[i] = files[i].temporary_name;
  for (size_t i = 0; i < count && ok; ++i) {
    if (locked[i]) platform::RemoveLeftTemporaryNames(files[i].final_name, keep, count);
  }
  CommitJournal journal;
  Progress progress[kMaxFiles];
  size_t moved = 0;
  if (ok) failure = MoveAllIn(files, count, &journal, progress, &moved);
  ok = !Failed(failure);
  if (!ok && moved > 0) {
    // The old files back, last moved first. Whether or not that sync works
    // too, the run has failed: its new files are not whole on the disk.
    while (moved > 0) {
      --moved;
      TakeBack(files[moved], &progress[moved]);
    }
    SyncFolders(files, count);
  }
  if (!ok) KeepWhatIsNotBack(files, count, progress, journal);
  // What is left at the temporary names and second names goes: the old
  // files after a success, the new ones after a failure.
  for (size_t i = 0; i < count; ++i) {
    if (!ok && progress[i].move != Move::kNone) continue;
    if (progress[i].move != Move::kRenamed) platform::RemoveFile(files[i].temporary_name);
    if (!progress[i].old_link.empty() && (ok || !progress[i].aside)) {
      platform::RemoveFile(progress[i].old_link);
    }
  }
  return failure;
}

namespace {

// Writes out and syncs each channel of a commit, and takes the temporary
// ones into set[] (at most kMaxFiles) with their final names. Returns no
// failure, or the first: no channel or too many, one that is no temporary
// one, a failed sync or an earlier failed write (the channel's failure).
RunFailure SyncChannels(std::initializer_list<int> channel_list, int* set, ByteString* final_names,
                        size_t* count) {
  *count = 0;
  RunFailure failure;
  assert(channel_list.size() > 0 && channel_list.size() <= kMaxFiles);
  if (channel_list.size() == 0 || channel_list.size() > kMaxFiles) {
    failure = CommitFailure("commit", ByteString(), 0, "keine oder zu viele Dateien");
  }
  for (int channel : channel_list) {
    if (!IsTemporaryChannel(channel)) {
      if (!Failed(failure)) {
        failure = CommitFailure("commit", ByteString(), 0, "keine temporaere Datei");
      }
      continue;
    }
    if (!SyncTemporaryChannel(channel)) KeepChannelFailure(channel, &failure);
    if (*count < kMaxFiles) set[(*count)++] = channel;
  }
  for (size_t i = 0; i < *count; ++i) final_names[i] = TemporaryChannelFinalName(set[i]);
  return failure;
}

// For a caller that holds the fatal signals back: closes each channel of the
// set; while nothing has failed (`failure` none), each file gets a name and
// then the set is put in place (PutFilesInPlace). Whatever is left at a
// temporary name goes. Returns `failure`, or the first failure of these
// steps.
RunFailure CloseAndPutInPlace(const int* set, const ByteString* final_names, size_t count,
                              const bool* locked, RunFailure failure) {
  bool ok = !Failed(failure);
  CommittedFile files[kMaxFiles];
  for (size_t i = 0; i < count; ++i) {
    files[i].final_name = final_names[i];
    if (!CloseTemporaryChannel(set[i], ok, &files[i].temporary_name) && ok) {
      KeepChannelFailure(set[i], &failure);
      ok = false;
    }
  }
  // PutFilesInPlace removes the temporary names itself.
  if (ok) failure = PutFilesInPlace(files, count, locked);
  for (size_t i = 0; i < count; ++i) {
    if (files[i].temporary_name.empty()) continue;
    if (!ok) platform::RemoveFile(files[i].temporary_name);
    platform::UnregisterTemporaryFile(files[i].temporary_name);
  }
  return failure;
}

}  // namespace

RunFailure CommitChannels(std::initializer_list<int> channel_list) {
  // Every final name of a set is taken under the exclusive locks of all the
  // folders it lies in: readers of the set lock them shared (LockFolders)
  // while they open theirs, so that no one ever opens files of two
  // different sets.
  int set[kMaxFiles];
  ByteString final_names[kMaxFiles];
  size_t count = 0;
  RunFailure failure = SyncChannels(channel_list, set, final_names, &count);
  bool ok = !Failed(failure);
  // The renames only begin when every file was clean. A file without a name
  // gets one only now, with the fatal signals held back: nothing of the set
  // outlives the process but in the moment of the renames.
  FolderLocks locks;
  size_t waited_for = 0;
  if (ok && !LockFolders(final_names, count, true, &locks, &waited_for)) {
    failure = LockFailure(FailureKind::kWriteFailed, final_names, waited_for, locks);
    ok = false;
  }
  platform::HoldFatalSignals();
  // Old files that an earlier commit of these names could not put back go
  // back first; while one cannot, nothing of the set goes in.
  if (ok) failure = ReplayCommitJournals(final_names, count);
  failure = CloseAndPutInPlace(set, final_names, count, locks.locked, failure);
  platform::ReleaseFatalSignals();
  UnlockFolders(&locks);
  return failure;
}

}  // namespace recordstore
