#include "decrypter/decryption.h"

#include <algorithm>
#include <cstring>

#include "console/progress.h"
#include "decrypter/decimal_value.h"
#include "platform/platform.h"
#include "recordstore/channels.h"
#include "recordstore/record_index.h"

namespace decrypter {

using recordstore::kBlockSize;
using recordstore::ReadValueBytes;
using recordstore::RecordPlace;

namespace {

bool ReadFailed() {
  return recordstore::ChannelReadFailed(kContainerChannel) ||
         recordstore::ChannelReadFailed(kKeyFileChannel);
}

bool WriteFailed(int status) {
  return status != recordstore::kStatusDone || recordstore::ChannelWriteFailed(kTargetChannel);
}

// The container's records, indexed once a lookup from the start is needed:
// from then on every lookup costs no pass over the file.
recordstore::RecordIndex container_index;

// FindRecord on the container, through the index once there is one.
RecordPlace FindBlock(const ByteString& name) {
  if (!container_index.built) return recordstore::FindRecord(kContainerChannel, name);
  return recordstore::FindIndexedRecord(kContainerChannel, container_index, name);
}

// The lookup of `name` from the start of the container, the index made
// first. Sets *end to the position it leaves.
RecordPlace FindBlockFromStart(const ByteString& name, int64_t* end) {
  if (!container_index.built) recordstore::IndexRecords(kContainerChannel, &container_index);
  recordstore::SetChannelPosition(kContainerChannel, 0);
  RecordPlace place = FindBlock(name);
  *end = recordstore::ChannelPosition(kContainerChannel);
  return place;
}

// A needed record that is not there: a read error may have hidden it.
StepEnd MissingBlock() { return ReadFailed() ? StepEnd::kReadFailed : StepEnd::kContainerDamaged; }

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

// A key-file record among the walked ones.
RecordPlace FindKeyRecord(const KeyFile& keys, const char* record_name) {
  return recordstore::FindRecordBefore(kKeyFileChannel, record_name, keys.records_end);
}

// The decimal value of a key-file record, read a piece at a time; *found
// tells whether the record is there.
int32_t ReadCount(const KeyFile& keys, const char* record_name, bool* found) {
  RecordPlace place = FindKeyRecord(keys, record_name);
  *found = place.found;
  DecimalReading reading;
  char piece[256];
  for (int64_t offset = 0; offset < place.length && !DecimalReadingEnded(reading);
       offset += static_cast<int64_t>(sizeof piece)) {
    size_t size = static_cast<size_t>(std::min<int64_t>(sizeof piece, place.length - offset));
    ReadValueBytes(kKeyFileChannel, place, offset, piece, size);
    ContinueDecimalReading(&reading, piece, size);
  }
  return DecimalReadingValue(reading);
}

// True for the normal form of a name the run looks up in the key file.
bool ReadByTheRun(const ByteString& name_form) {
  for (const char* name : {recordstore::kHeaderRecord, recordstore::kPrimaryKeyRecord,
                           recordstore::kSecondaryKeyRecord, recordstore::kBlockCountRecord,
                           recordstore::kLastBlockRecord, recordstore::kSealRecord}) {
    if (name_form == recordstore::NameNormalForm(name)) return true;
  }
  return false;
}

// A whole record under another name that has the seal's length and version.
bool LooksLikeSeal(const RecordPlace& place) {
  if (place.length != recordstore::kSealSize) return false;
  char version = 0;
  ReadValueBytes(kKeyFileChannel, place, 0, &version, 1);
  return version == recordstore::kSealVersion;
}

bool Needed(const KeyFile& keys) { return keys.last_block_length > 0; }

// A source that was a whole number of blocks has no secondary key: its last
// block, a full one, takes the primary key.
bool UsesPrimaryForFinalBlock(const KeyFile& keys) {
  return keys.secondary_key.length == 0 && keys.last_block_length == kBlockSize;
}

// Writes `size` restored bytes of a block to the target: its record's bytes
// from byte `offset` on combined with the key, the key's own bytes where the
// record holds none. Returns the target's write status.
int WriteRestoredBytes(const RecordPlace& block, int64_t offset, const char* key, size_t size) {
  return recordstore::TransferValueXor(kContainerChannel, block, offset, kTargetChannel, key,
                                       size);
}

// Makes the final block's lookup from the start of the container, as if it
// were the first, and keeps what it finds. Returns true when that is what
// the first try had found. The container's position is left as it was.
bool LookUpFinalBlockFromStart(const KeyFile& keys, FinalBlock* final_block) {
  int64_t position = recordstore::ChannelPosition(kContainerChannel);
  int64_t end = 0;
  RecordPlace place = FindBlockFromStart(BlockName(int64_t{keys.block_count} - 1), &end);
  recordstore::SetChannelPosition(kContainerChannel, position);
  bool same = place.found == final_block->place.found &&
              place.start == final_block->place.start &&
              place.length == final_block->place.length && end == final_block->end;
  final_block->place = place;
  final_block->end = end;
  final_block->confirmed = true;
  return same;
}

// How a pass over the full blocks ended.
enum class PassEnd { kDone, kFailed, kStartAgain };

// The lookup from the start found another record than the first try: the
// blocks are restored again from its end, unless the final block is needed
// and absent.
PassEnd Disproved(const KeyFile& keys, const FinalBlock& final_block, StepEnd* end) {
  if (Needed(keys) && !Usable(final_block.place)) {
    *end = MissingBlock();
    return PassEnd::kFailed;
  }
  return PassEnd::kStartAgain;
}

// While the final block's first lookup is not confirmed, a full block must
// continue the line of records from offset 0 (begin where `line_end` is); if
// it does not, the lookup from the start is made. Returns false when that
// lookup found another record than the first.
bool KeepsInLine(const KeyFile& keys, const RecordPlace& block, int64_t line_end,
                 FinalBlock* final_block) {
  if (final_block->confirmed || (block.found && block.start == line_end)) return true;
  return LookUpFinalBlockFromStart(keys, final_block);
}

// One pass over blocks 1 to NB - 2, from the container's position after the
// final block's lookup. While that lookup is not confirmed, the blocks must
// lie back to back from offset 0 up to the final block: then the lookup from
// the start passes exactly their records before it finds the final block's.
// Otherwise that lookup is made; when it finds something else, the pass ends
// with kStartAgain (or kFailed with *end set when the block is needed and
// absent).
PassEnd RestorePass(const KeyFile& keys, FinalBlock* final_block,
                    console::Progress* progress, recordstore::SealMac* seal_mac,
                    StepEnd* end) {
  recordstore::SetChannelPosition(kContainerChannel, final_block->end);
  recordstore::SetChannelPosition(kTargetChannel, 0);
  // The target is written from its start: so is the seal's MAC.
  recordstore::DropSealMac(seal_mac);
  if (keys.sealed) {
    if (!recordstore::StartSealMac(seal_mac, keys.seal)) {
      *end = StepEnd::kSealMismatch;
      return PassEnd::kFailed;
    }
    recordstore::SetChannelTap(kTargetChannel, recordstore::AddToSealMac, seal_mac);
  }
  int64_t line_end = 0;  // where the blocks in line from offset 0 end
  for (int64_t i = 1; i <= int64_t{keys.block_count} - 2; ++i) {
    RecordPlace block = FindBlock(BlockName(i));
    if (!KeepsInLine(keys, block, line_end, final_block)) {
      return Disproved(keys, *final_block, end);
    }
    if (!Usable(block)) {
      *end = MissingBlock();
      return PassEnd::kFailed;
    }
    line_end = recordstore::RecordEnd(block);
    int status = WriteRestoredBytes(block, 0, keys.primary_key, kBlockSize);
    if (ReadFailed()) {
      *end = StepEnd::kReadFailed;
      return PassEnd::kFailed;
    }
    if (WriteFailed(status)) {
      *end = StepEnd::kWriteFailed;
      return PassEnd::kFailed;
    }
    console::UpdateProgress(progress, recordstore::ChannelPosition(kContainerChannel));
  }
  if (!KeepsInLine(keys, final_block->place, line_end, final_block)) {
    return Disproved(keys, *final_block, end);
  }
  final_block->confirmed = true;
  *end = ReadFailed() ? StepEnd::kReadFailed : StepEnd::kDone;
  return *end == StepEnd::kDone ? PassEnd::kDone : PassEnd::kFailed;
}

}  // namespace

ByteString TargetName(const ByteString& container_name) {
  if (container_name.size() <= recordstore::kSuffixSize) return ByteString();
  return container_name.substr(0, container_name.size() - recordstore::kSuffixSize);
}

ByteString KeyFileName(const ByteString& target_name) {
  return target_name + recordstore::kKeyFileSuffix;
}

StepEnd WalkKeyFile(KeyFile* keys) {
  keys->records_end = 0;
  keys->unnamed_seal = RecordPlace();
  recordstore::SetChannelPosition(kKeyFileChannel, 0);
  ByteString name_form;
  for (;;) {
    RecordPlace place;
    place.start = recordstore::ChannelPosition(kKeyFileChannel);
    const int64_t header = recordstore::BytesHeld(kKeyFileChannel, recordstore::kRecordHeaderSize);
    if (header == 0) break;  // the end of the file
    const int32_t length = recordstore::ReadRecordHeader(kKeyFileChannel, &name_form);
    if (ReadFailed()) break;
    place.found = true;
    place.value_offset = recordstore::ChannelPosition(kKeyFileChannel);
    place.length = length;
    const bool whole = header == recordstore::kRecordHeaderSize && length >= 0 &&
                       recordstore::BytesHeld(kKeyFileChannel, length) == length;
    const bool read_by_the_run = ReadByTheRun(name_form);
    if (!whole) {
      if (read_by_the_run) return StepEnd::kKeyFileInvalid;
      break;  // no record of this key file from here on
    }
    if (!read_by_the_run && !keys->unnamed_seal.found && LooksLikeSeal(place)) {
      keys->unnamed_seal = place;
    }
    recordstore::SkipBytes(kKeyFileChannel, length);
    keys->records_end = recordstore::ChannelPosition(kKeyFileChannel);
  }
  recordstore::SetChannelPosition(kKeyFileChannel, 0);
  return ReadFailed() ? StepEnd::kReadFailed : StepEnd::kDone;
}

bool HeaderMatches(const KeyFile& keys) {
  RecordPlace head = FindKeyRecord(keys, recordstore::kHeaderRecord);
  if (!head.found || head.length != recordstore::kHeaderValueSize) return false;
  char value[recordstore::kHeaderValueSize];
  ReadValueBytes(kKeyFileChannel, head, 0, value, sizeof value);
  return std::memcmp(value, recordstore::kHeaderValue, sizeof value) == 0;
}

StepEnd ReadKeyFile(KeyFile* keys) {
  RecordPlace primary = FindKeyRecord(*keys, recordstore::kPrimaryKeyRecord);
  ReadValueBytes(kKeyFileChannel, primary, 0, keys->primary_key, sizeof keys->primary_key);
  keys->secondary_key = FindKeyRecord(*keys, recordstore::kSecondaryKeyRecord);
  bool last_block_found = false;
  bool block_count_found = false;
  keys->last_block_length = ReadCount(*keys, recordstore::kLastBlockRecord, &last_block_found);
  keys->block_count = ReadCount(*keys, recordstore::kBlockCountRecord, &block_count_found);
  RecordPlace seal = FindKeyRecord(*keys, recordstore::kSealRecord);
  if (!seal.found) seal = keys->unnamed_seal;
  keys->sealed = seal.found;
  if (seal.found) ReadValueBytes(kKeyFileChannel, seal, 0, keys->seal, sizeof keys->seal);
  if (ReadFailed()) return StepEnd::kReadFailed;
  if (!primary.found || !last_block_found || !block_count_found || keys->block_count < 1 ||
      keys->last_block_length > kMaxLastBlockLength) {
    return StepEnd::kKeyFileInvalid;
  }
  // Key bytes that the file lost are not zero bytes: no key restores with them.
  const bool secondary_used = Needed(*keys) && !UsesPrimaryForFinalBlock(*keys);
  if (recordstore::ValueCutShort(kKeyFileChannel, primary) ||
      (secondary_used && recordstore::ValueCutShort(kKeyFileChannel, keys->secondary_key))) {
    return StepEnd::kKeyFileInvalid;
  }
  if (seal.found && (seal.length != recordstore::kSealSize ||
                     recordstore::ValueCutShort(kKeyFileChannel, seal) ||
                     keys->seal[0] != recordstore::kSealVersion)) {
    return StepEnd::kSealMismatch;
  }
  return StepEnd::kDone;
}

void WipeKeyFile(KeyFile* keys) {
  platform::WipeBytes(keys->primary_key, sizeof keys->primary_key);
  platform::WipeBytes(keys->seal, sizeof keys->seal);
}

StepEnd FindFinalBlock(const KeyFile& keys, FinalBlock* final_block) {
  const ByteString name = BlockName(int64_t{keys.block_count} - 1);
  const int64_t full_blocks = int64_t{keys.block_count} - 2;
  *final_block = FinalBlock();
  container_index = recordstore::RecordIndex();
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
    final_block->place = FindBlockFromStart(name, &final_block->end);
    final_block->confirmed = true;
  }
  if (Needed(keys) && !Usable(final_block->place)) return MissingBlock();
  return ReadFailed() ? StepEnd::kReadFailed : StepEnd::kDone;
}

StepEnd RestoreFullBlocks(const KeyFile& keys, FinalBlock* final_block,
                          recordstore::SealMac* seal_mac) {
  console::Progress progress =
      console::StartProgress(recordstore::ChannelSize(kContainerChannel));
  StepEnd end = StepEnd::kDone;
  // A second pass is made at most once: the lookup is confirmed after it.
  while (RestorePass(keys, final_block, &progress, seal_mac, &end) == PassEnd::kStartAgain) {
  }
  console::EndProgress(&progress);
  return end;
}

StepEnd RestoreFinalBlock(const KeyFile& keys, const FinalBlock& final_block) {
  const bool primary = UsesPrimaryForFinalBlock(keys);
  char key[kBlockSize];
  StepEnd end = StepEnd::kDone;
  for (int64_t offset = 0; offset < keys.last_block_length; offset += kBlockSize) {
    size_t size = static_cast<size_t>(std::min<int64_t>(kBlockSize, keys.last_block_length - offset));
    if (primary) {
      std::memcpy(key, keys.primary_key, size);
    } else {
      ReadValueBytes(kKeyFileChannel, keys.secondary_key, offset, key, size);
    }
    int status = WriteRestoredBytes(final_block.place, offset, key, size);
    if (ReadFailed()) {
      end = StepEnd::kReadFailed;
      break;
    }
    if (WriteFailed(status)) {
      end = StepEnd::kWriteFailed;
      break;
    }
  }
  platform::WipeBytes(key, sizeof key);
  return end;
}

StepEnd CheckSeal(const KeyFile& keys, recordstore::SealMac* seal_mac) {
  recordstore::SetChannelTap(kTargetChannel, nullptr, nullptr);
  if (!keys.sealed) return StepEnd::kDone;
  return recordstore::SealMacMatches(seal_mac, keys.seal) ? StepEnd::kDone
                                                           : StepEnd::kSealMismatch;
}

}  // namespace decrypter
