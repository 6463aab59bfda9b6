// The steps of a decryption run: the pair opened under the folder's lock, the
// final block found, the blocks restored under the seal, the target committed.
#include "decrypter/decryption.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "console/progress.h"
#include "platform/platform.h"
#include "recordstore/channels.h"
#include "recordstore/commit_journal.h"
#include "recordstore/folder_locks.h"
#include "recordstore/record_index.h"

namespace decrypter {

using recordstore::kBlockSize;
using recordstore::OwnFailure;
using recordstore::ReadValueBytes;
using recordstore::RecordPlace;

namespace {

bool ReadFailed() { return recordstore::Failed(ReadFailure()); }

bool WriteFailed() { return recordstore::Failed(recordstore::ChannelFailure(kTargetChannel)); }

// The failure of a write that WriteFailed found.
RunFailure WriteFailure() { return recordstore::ChannelFailure(kTargetChannel); }

// The seal's check that could not be made, or failed: a fault of the pair,
// which may lie in either file.
RunFailure SealFailure(const Decryption& run, const char* reason) {
  const ByteString pair = run.container_name + " und " + run.keys.name;
  return OwnFailure(FailureKind::kSealMismatch, "seal", pair, reason);
}

// FindRecord on the container, through its index once there is one.
RecordPlace FindBlock(const Decryption& run, const ByteString& name) {
  if (!run.container_index.built) return recordstore::FindRecord(kContainerChannel, name);
  return recordstore::FindIndexedRecord(kContainerChannel, run.container_index, name);
}

// The lookup of `name` from the start of the container, the index made
// first. Sets *end to the position it leaves.
RecordPlace FindBlockFromStart(Decryption* run, const ByteString& name, int64_t* end) {
  if (!run->container_index.built) {
    recordstore::IndexRecords(kContainerChannel, &run->container_index);
  }
  recordstore::SetChannelPosition(kContainerChannel, 0);
  RecordPlace place = FindBlock(*run, name);
  *end = recordstore::ChannelPosition(kContainerChannel);
  return place;
}

// A needed record that is not there: a read error may have hidden it.
RunFailure MissingBlock(const Decryption& run) {
  if (ReadFailed()) return ReadFailure();
  return OwnFailure(FailureKind::kContainerDamaged, "read", run.container_name,
                    "ein Block fehlt oder ist abgeschnitten");
}

// A needed block record is of use only when it is there whole: a value that
// the file ends inside was cut short, and its missing bytes are no key's.
bool Usable(const RecordPlace& place) {
  return place.found && !recordstore::ValueCutShort(kContainerChannel, place);
}

ByteString BlockName(int64_t block_number) {
  ByteString name = recordstore::kBlockRecordPrefix;
  name += platform::DecimalText(block_number);
  return name;
}

// Writes `size` restored bytes of a block to the target: its record's bytes
// from byte `offset` on combined with the key, the key's own bytes where the
// record holds none. A failure shows in WriteFailed. For a check the bytes
// go into the seal's MAC alone, through run->restored.
void WriteRestoredBytes(Decryption* run, const RecordPlace& block, int64_t offset,
                        const char* key, size_t size) {
  if (!run->check_only) {
    recordstore::TransferValueXor(kContainerChannel, block, offset, kTargetChannel, key, size);
    return;
  }
  ReadValueBytes(kContainerChannel, block, offset, run->restored, size);
  for (size_t i = 0; i < size; ++i) run->restored[i] ^= key[i];
  recordstore::AddToSealMac(&run->seal_mac, run->restored, size);
}

// Looks up the final block, passing over no value on the way: first where
// the encrypter puts it, else from the start.
RunFailure FindFinalBlock(Decryption* run) {
  const ByteString name = BlockName(int64_t{run->keys.block_count} - 1);
  const int64_t full_blocks = int64_t{run->keys.block_count} - 2;
  FinalBlock* final_block = &run->final_block;
  *final_block = FinalBlock();
  run->container_index = recordstore::RecordIndex();
  if (full_blocks >= 0) {
    // Where the encrypter puts it: behind the full blocks, back to back.
    recordstore::SetChannelPosition(kContainerChannel,
                                    recordstore::RecordsSize(full_blocks, kBlockSize));
    final_block->place = recordstore::MatchRecord(kContainerChannel, name);
    final_block->end = recordstore::ChannelPosition(kContainerChannel);
    // At the start it is what the lookup from the start finds.
    final_block->confirmed = full_blocks == 0;
  }
  if (!final_block->place.found) {
    final_block->place = FindBlockFromStart(run, name, &final_block->end);
    final_block->confirmed = true;
  }
  if (FinalBlockNeeded(run->keys) && !Usable(final_block->place)) return MissingBlock(*run);
  return ReadFailure();
}

// Makes the final block's lookup from the start of the container, as if it
// were the first, and keeps what it finds. Returns true when that is what
// the first try had found. The container's position is left as it was.
bool LookUpFinalBlockFromStart(Decryption* run) {
  FinalBlock* final_block = &run->final_block;
  int64_t position = recordstore::ChannelPosition(kContainerChannel);
  int64_t end = 0;
  RecordPlace place =
      FindBlockFromStart(run, BlockName(int64_t{run->keys.block_count} - 1), &end);
  recordstore::SetChannelPosition(kContainerChannel, position);
  bool same = place.found == final_block->place.found &&
              place.start == final_block->place.start &&
              place.length == final_block->place.length && end == final_block->end;
  final_block->place = place;
  final_block->end = end;
  final_block->confirmed = true;
  return same;
}

// While the final block's first lookup is not confirmed, a full block must
// continue the line of records from offset 0 (begin where `line_end` is); if
// it does not, the lookup from the start is made. Returns false when that
// lookup found another record than the first.
bool KeepsInLine(Decryption* run, const RecordPlace& block, int64_t line_end) {
  if (run->final_block.confirmed || (block.found && block.start == line_end)) return true;
  return LookUpFinalBlockFromStart(run);
}

// How a pass over the full blocks ended.
enum class PassEnd { kDone, kFailed, kStartAgain };

// The lookup from the start found another record than the first try: the
// blocks are restored again from its end, unless the final block is needed
// and absent.
PassEnd Disproved(const Decryption& run, RunFailure* end) {
  if (FinalBlockNeeded(run.keys) && !Usable(run.final_block.place)) {
    *end = MissingBlock(run);
    return PassEnd::kFailed;
  }
  return PassEnd::kStartAgain;
}

// The key for `size` bytes of block `number` from byte `offset` of the
// block on: the primary key's, or a one-time pad's own bytes of that block,
// read into keys->block_key.
const char* BlockKey(KeyFile* keys, int64_t number, int64_t offset, size_t size) {
  if (!keys->one_time) return keys->primary_key + offset;
  ReadValueBytes(kKeyFileChannel, keys->pad, (number - 1) * kBlockSize + offset, keys->block_key,
                 size);
  return keys->block_key;
}

// One pass over blocks 1 to NB - 2, each looked up from where the lookup
// before left the container's position, the first from the final block's.
// While that lookup is not confirmed, the blocks must lie back to back from
// offset 0 up to the final block: then the lookup from the start passes
// exactly their records before it finds the final block's. Otherwise that
// lookup is made; when it finds something else, the pass ends with
// kStartAgain (or kFailed with *end set when the block is needed and absent).
// Every byte written goes into the seal's MAC, started anew with each pass.
PassEnd RestorePass(Decryption* run, console::Progress* progress, RunFailure* end) {
  const KeyFile& keys = run->keys;
  recordstore::SetChannelPosition(kContainerChannel, run->final_block.end);
  if (!run->check_only) recordstore::SetChannelPosition(kTargetChannel, 0);
  if (keys.seal_state == SealState::kWhole) {
    if (!recordstore::StartSealMac(&run->seal_mac, keys.seal)) {
      *end = SealFailure(*run, "Siegel kann nicht geprueft werden");
      return PassEnd::kFailed;
    }
    if (!run->check_only) recordstore::SetChannelTap(kTargetChannel, &run->seal_mac);
  }
  int64_t line_end = 0;  // where the blocks in line from offset 0 end
  for (int64_t i = 1; i <= int64_t{keys.block_count} - 2; ++i) {
    RecordPlace block = FindBlock(*run, BlockName(i));
    if (!KeepsInLine(run, block, line_end)) return Disproved(*run, end);
    if (!Usable(block)) {
      *end = MissingBlock(*run);
      return PassEnd::kFailed;
    }
    line_end = recordstore::RecordEnd(block);
    WriteRestoredBytes(run, block, 0, BlockKey(&run->keys, i, 0, kBlockSize), kBlockSize);
    if (ReadFailed()) {
      *end = ReadFailure();
      return PassEnd::kFailed;
    }
    if (WriteFailed()) {
      *end = WriteFailure();
      return PassEnd::kFailed;
    }
    console::UpdateProgress(progress, recordstore::ChannelPosition(kContainerChannel));
  }
  if (!KeepsInLine(run, run->final_block.place, line_end)) return Disproved(*run, end);
  run->final_block.confirmed = true;
  *end = ReadFailure();
  return recordstore::Failed(*end) ? PassEnd::kFailed : PassEnd::kDone;
}

// What the seal's state lets the run do: a damaged seal ends it, unless the
// user takes the bytes unchecked; a check needs a whole seal. `decision` is
// DecideSeal's result.
RunFailure ActOnSealState(Decryption* run, const RunFailure& decision) {
  if (decision.kind == FailureKind::kReadFailed) return decision;
  switch (run->keys.seal_state) {
    case SealState::kWhole: return RunFailure();
    case SealState::kNone:
      if (!run->check_only) return RunFailure();
      return OwnFailure(FailureKind::kKeyFileUnsealed, "read", run->keys.name,
                        "ohne Siegel laesst sich das Paar nicht pruefen");
    case SealState::kDamaged: break;
  }
  if (!run->unchecked_allowed) return decision;
  run->unvouched = decision;
  return RunFailure();
}

// A target that replaces a regular file of the user's own with no second
// name keeps its permission bits; any other is readable by its owner alone,
// as the plaintext of something that was encrypted.
int TargetMode(const ByteString& target_name) {
  int mode = platform::OwnFilePermissions(target_name);
  return mode < 0 ? 0600 : mode;
}

// Blocks 1 to NB - 2 with the progress line; a second pass is made at most
// once: the final block's lookup is confirmed after it.
RunFailure RestoreFullBlocks(Decryption* run) {
  console::Progress progress =
      console::StartProgress(recordstore::ChannelSize(kContainerChannel));
  RunFailure end;
  while (RestorePass(run, &progress, &end) == PassEnd::kStartAgain) {
  }
  console::EndProgress(&progress);
  return end;
}

RunFailure RestoreFinalBlock(Decryption* run) {
  const KeyFile& keys = run->keys;
  const bool primary = UsesPrimaryForFinalBlock(keys);
  const int64_t number = std::max<int64_t>(int64_t{keys.block_count} - 1, 1);
  char key[kBlockSize];
  RunFailure end;
  for (int64_t offset = 0; offset < keys.last_block_length; offset += kBlockSize) {
    size_t size =
        static_cast<size_t>(std::min<int64_t>(kBlockSize, keys.last_block_length - offset));
    if (keys.one_time) {
      std::memcpy(key, BlockKey(&run->keys, number, offset, size), size);
    } else if (primary) {
      std::memcpy(key, keys.primary_key, size);
    } else {
      ReadValueBytes(kKeyFileChannel, keys.secondary_key, offset, key, size);
    }
    WriteRestoredBytes(run, run->final_block.place, offset, key, size);
    if (ReadFailed()) {
      end = ReadFailure();
      break;
    }
    if (WriteFailed()) {
      end = WriteFailure();
      break;
    }
  }
  platform::WipeBytes(key, sizeof key);
  return end;
}

}  // namespace

ByteString TargetName(const ByteString& container_name) {
  if (container_name.size() <= recordstore::kSuffixSize) return ByteString();
  return container_name.substr(0, container_name.size() - recordstore::kSuffixSize);
}

ByteString KeyFileName(const ByteString& target_name) {
  return target_name + recordstore::kKeyFileSuffix;
}

RunFailure OpenPair(const ByteString& container_name, const ByteString& key_file_name,
                    Decryption* run) {
  run->container_name = container_name;
  run->keys.name = key_file_name;
  // The locks in the one order every program takes them (folder_locks.h),
  // one for a key file beside the container.
  const ByteString names[] = {container_name, key_file_name};
  // Old files that a failed commit left hidden go back first.
  RunFailure replayed = recordstore::ReplayCommitJournalsOf(names, 2);
  if (recordstore::Failed(replayed)) return replayed;
  recordstore::FolderLocks locks;
  size_t waited_for = 0;
  if (!recordstore::LockFolders(names, 2, false, &locks, &waited_for)) {
    return recordstore::LockFailure(FailureKind::kContainerUnreadable, names, waited_for, locks);
  }
  recordstore::OpenChannel(kContainerChannel, container_name, recordstore::OpenPolicy::kReadOnly);
  run->container_open = recordstore::ChannelOpen(kContainerChannel);
  // A key file that cannot be opened reads as an empty one: no valid header.
  recordstore::OpenChannel(kKeyFileChannel, key_file_name, recordstore::OpenPolicy::kReadOnly);
  recordstore::UnlockFolders(&locks);
  return RunFailure();
}

namespace {

// Why `channel` could not be opened, as `kind`.
RunFailure OpenFailure(FailureKind kind, int channel) {
  const platform::Failure& cause = recordstore::ChannelFailure(channel).cause;
  assert(platform::Failed(cause));  // a channel that did not open keeps why
  return recordstore::Fail(kind, cause);
}

}  // namespace

RunFailure ReadKeys(const ByteString& target_name, Decryption* run) {
  // A container that is not there is what the user mistyped, whatever the
  // key file beside it.
  if (!run->container_open) {
    return OpenFailure(FailureKind::kContainerUnreadable, kContainerChannel);
  }
  KeyFile* keys = &run->keys;
  RunFailure end;
  // A target stream has no name to check or put back.
  if (!run->check_only && run->target_stream == platform::kNoFile) {
    run->target_name = target_name;
    end = recordstore::ReplayCommitJournalsOf(&target_name, 1);
    if (!recordstore::Failed(end)) end = CheckTargetName(target_name, *run);
    if (recordstore::Failed(end)) return end;
  }
  end = WalkKeyFile(keys);
  if (recordstore::Failed(end)) return end;
  if (!HeaderMatches(keys)) {
    // A key file that could not be read is no wrong key file.
    if (ReadFailed()) return ReadFailure();
    if (!recordstore::ChannelOpen(kKeyFileChannel)) {
      // It reads as an empty one; why it could not be opened is the cause.
      return OpenFailure(FailureKind::kKeyFileInvalid, kKeyFileChannel);
    }
    return OwnFailure(FailureKind::kKeyFileInvalid, "read", keys->name, "kein gueltiger Kopf");
  }
  end = ReadKeyFile(keys);
  if (recordstore::Failed(end)) return end;
  if (keys->block_count > kMaxBlockCount) {
    return OwnFailure(FailureKind::kKeyFileInvalid, "read", keys->name,
                      recordstore::kTooManyBlocks);
  }
  end = ActOnSealState(run, DecideSeal(keys));
  if (recordstore::Failed(end)) return end;
  end = FindFinalBlock(run);
  if (recordstore::Failed(end)) return end;
  if (run->check_only) return RunFailure();
  if (run->target_stream != platform::kNoFile) {
    // The channel owns the stream from here on.
    recordstore::OpenStreamChannel(kTargetChannel, run->target_stream, target_name, true);
    return RunFailure();
  }
  // Only now is the target made, beside its final name.
  recordstore::OpenTemporaryChannel(kTargetChannel, target_name, TargetMode(target_name));
  if (recordstore::ChannelOpen(kTargetChannel)) return RunFailure();
  return OpenFailure(FailureKind::kWriteFailed, kTargetChannel);
}

namespace {

// One pass over every block: restored into the target, or for a check into
// the seal's MAC alone; then the seal's verdict.
RunFailure RestoreOnce(Decryption* run) {
  RunFailure end = RestoreFullBlocks(run);
  if (!recordstore::Failed(end)) end = RestoreFinalBlock(run);
  if (!run->check_only) recordstore::SetChannelTap(kTargetChannel, nullptr);
  if (run->check_only) platform::WipeBytes(run->restored, sizeof run->restored);
  if (recordstore::Failed(end) || run->keys.seal_state != SealState::kWhole) return end;
  // Nothing takes the target's name that the seal does not vouch for.
  recordstore::AddContainerLengthToSealMac(&run->seal_mac, run->keys.seal,
                                           recordstore::ChannelSize(kContainerChannel));
  if (recordstore::SealMacMatches(&run->seal_mac, run->keys.seal)) return RunFailure();
  end = SealFailure(*run, "das Siegel passt nicht zu Container und wiederhergestellten Bytes");
  if (!run->unchecked_allowed) return end;
  run->unvouched = end;
  return RunFailure();
}

}  // namespace

RunFailure Restore(Decryption* run) {
  if (run->target_stream == platform::kNoFile || run->keys.seal_state != SealState::kWhole) {
    return RestoreOnce(run);
  }
  // A stream cannot be taken back: nothing goes to it before the seal has
  // matched.
  run->check_only = true;
  RunFailure end = RestoreOnce(run);
  run->check_only = false;
  if (recordstore::Failed(end)) return end;
  return RestoreOnce(run);
}

RunFailure Commit(Decryption* run) {
  WipeKeyFile(&run->keys);
  if (run->target_stream != platform::kNoFile) {
    recordstore::CloseAllChannels();
    return recordstore::ChannelFailure(kTargetChannel);
  }
  RunFailure end = CheckExistingTarget(run);
  if (recordstore::Failed(end)) return end;
  end = recordstore::CommitChannels({kTargetChannel});
  if (recordstore::Failed(end)) return end;
  // Only the container and the key file are left open, for reading.
  recordstore::CloseAllChannels();
  return RunFailure();
}

void CloseFiles(Decryption* run) {
  WipeKeyFile(&run->keys);
  recordstore::CloseAllChannels();  // a temporary target is removed here
}

}  // namespace decrypter
