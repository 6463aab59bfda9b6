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
#include "recordstore/pair_commit.h"

namespace decrypter {

using recordstore::kBlockSize;
using recordstore::OwnFailure;
using recordstore::ReadValueBytes;
using recordstore::RecordPlace;

namespace {

// Why `channel` could not be opened, as `kind`.
RunFailure OpenFailure(FailureKind kind, int channel) {
  const platform::Failure& cause = recordstore::ChannelFailure(channel).cause;
  assert(platform::Failed(cause));  // a channel that did not open keeps why
  return recordstore::Fail(kind, cause);
}

bool WriteFailed() { return recordstore::Failed(recordstore::ChannelFailure(kTargetChannel)); }

// The failure of a write that WriteFailed found.
RunFailure WriteFailure() { return recordstore::ChannelFailure(kTargetChannel); }

// The seal's check that could not be made, or failed: a fault of the pair,
// which may lie in either file.
RunFailure SealFailure(const Decryption& run, const char* reason) {
  const ByteString pair = run.container_name + " und " + run.keys.name;
  return OwnFailure(FailureKind::kSealMismatch, "seal", pair, reason);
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

// Locates the final block; a needed one must be there whole.
RunFailure LocateNeededFinalBlock(Decryption* run) {
  LocateFinalBlock(kContainerChannel, run->keys.block_count, &run->final_block);
  if (FinalBlockNeeded(run->keys) && !Usable(run->final_block.place)) return MissingBlock(*run);
  return ReadFailure();
}

// The final block moved in a pass over the full blocks: the pass starts
// again, unless the block is needed and not there whole.
RunFailure Moved(const Decryption& run) {
  if (FinalBlockNeeded(run.keys) && !Usable(run.final_block.place)) return MissingBlock(run);
  return RunFailure();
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

// One pass over blocks 1 to NB - 2, each found through the final block's
// locator, which may find that the final block moved: then the pass ends
// early with no failure and the state kMoved, to start again. Every byte
// written goes into the seal's MAC, started anew with each pass. Returns no
// failure, or the first.
RunFailure RestorePass(Decryption* run, console::Progress* progress) {
  const KeyFile& keys = run->keys;
  FinalBlockLocator* locator = &run->final_block;
  StartFullBlocks(locator);
  if (!run->check_only) recordstore::SetChannelPosition(kTargetChannel, 0);
  if (keys.seal_state == SealState::kWhole) {
    if (!recordstore::StartSealMac(&run->seal_mac, keys.seal)) {
      return SealFailure(*run, "Siegel kann nicht geprueft werden");
    }
    if (!run->check_only) recordstore::SetChannelTap(kTargetChannel, &run->seal_mac);
  }
  for (int64_t i = 1; i <= int64_t{keys.block_count} - 2; ++i) {
    RecordPlace block = FindFullBlock(locator, i);
    if (locator->state == FinalBlockState::kMoved) return Moved(*run);
    if (!Usable(block)) return MissingBlock(*run);
    WriteRestoredBytes(run, block, 0, BlockKey(&run->keys, i, 0, kBlockSize), kBlockSize);
    if (ReadFailed()) return ReadFailure();
    if (WriteFailed()) return WriteFailure();
    console::UpdateProgress(progress, recordstore::ChannelPosition(kContainerChannel));
  }
  if (EndFullBlocks(locator) == FinalBlockState::kMoved) return Moved(*run);
  return ReadFailure();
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
// once: the final block is confirmed after the first.
RunFailure RestoreFullBlocks(Decryption* run) {
  console::Progress progress =
      console::StartProgress(recordstore::ChannelSize(kContainerChannel));
  RunFailure end;
  do {
    end = RestorePass(run, &progress);
  } while (!recordstore::Failed(end) && run->final_block.state == FinalBlockState::kMoved);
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

// Opens the target on its channel: the target stream, which the channel
// owns from then on, or a temporary file beside the final name. Returns no
// failure, or why the file cannot be made.
RunFailure OpenTarget(const ByteString& target_name, Decryption* run) {
  if (run->target_stream != platform::kNoFile) {
    recordstore::OpenStreamChannel(kTargetChannel, run->target_stream, target_name, true);
    return RunFailure();
  }
  recordstore::OpenTemporaryChannel(kTargetChannel, target_name, TargetMode(target_name));
  if (recordstore::ChannelOpen(kTargetChannel)) return RunFailure();
  return OpenFailure(FailureKind::kWriteFailed, kTargetChannel);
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
  end = LocateNeededFinalBlock(run);
  if (recordstore::Failed(end) || run->check_only) return end;
  return OpenTarget(target_name, run);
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
