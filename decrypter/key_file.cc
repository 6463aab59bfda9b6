// The key file's part of a decryption: the walk over its records, the
// header's test, and the keys, counts and seal taken from it.
#include <algorithm>
#include <cstring>

#include "decrypter/decimal_value.h"
#include "decrypter/decryption.h"
#include "platform/platform.h"
#include "recordstore/channels.h"

namespace decrypter {

using recordstore::OwnFailure;
using recordstore::ReadValueBytes;
using recordstore::RecordPlace;

namespace {

RunFailure Invalid(const KeyFile& keys, const char* reason) {
  return OwnFailure(FailureKind::kKeyFileInvalid, "read", keys.name, reason);
}

// A key-file record among the walked ones.
RecordPlace FindKeyRecord(const KeyFile& keys, const char* record_name) {
  // Only records before records_end are searched, so WalkKeyFile must run first; a record lying
  // behind a cut-off record is never found.
  return recordstore::FindRecordBefore(kKeyFileChannel, record_name, keys.records_end);
}

// The decimal value of a key-file record, read a piece at a time; *found
// tells whether the record is there.
int32_t ReadCount(const KeyFile& keys, const char* record_name, bool* found) {
  // *found is set before any read, so the caller learns of a missing record even when nothing is
  // read.
  RecordPlace place = FindKeyRecord(keys, record_name);
  *found = place.found;
  DecimalReading reading;
  char piece[256];
  // Reads the value in 256-byte pieces and stops early once the decimal reading has ended; a value
  // of 600 bytes is read as 256, 256 and 88.
  for (int64_t offset = 0; offset < place.length && !DecimalReadingEnded(reading);
       offset += static_cast<int64_t>(sizeof piece)) {
    // The last piece is cut to what is left of the value: at offset 512 of a 600-byte value,
    // min(256, 88) gives 88.
    size_t size = static_cast<size_t>(std::min<int64_t>(sizeof piece, place.length - offset));
    ReadValueBytes(kKeyFileChannel, place, offset, piece, size);
    ContinueDecimalReading(&reading, piece, size);
  }
  return DecimalReadingValue(reading);
}

// True for the normal form of a name the run looks up in the key file.
bool ReadByTheRun(const ByteString& name_form) {
  // Names are compared in their normal form, so a record whose name is written differently but
  // normalizes to one of these seven still counts as read by the run.
  for (const char* name : {recordstore::kHeaderRecord, recordstore::kPrimaryKeyRecord,
                           recordstore::kSecondaryKeyRecord, recordstore::kBlockCountRecord,
                           recordstore::kLastBlockRecord, recordstore::kSealRecord,
                           recordstore::kPadRecord}) {
    if (name_form == recordstore::NameNormalForm(name)) return true;
  }
  return false;
}

RunFailure DamagedSeal(const KeyFile& keys) {
  return OwnFailure(FailureKind::kSealMismatch, "read", keys.name, "Siegel beschaedigt");
}

}  // namespace

RunFailure ReadFailure() {
  // The container is checked before the key file, so its failure wins when both failed; a channel
  // that is not open is passed over, and no failure comes back when neither failed.
  for (int channel : {kContainerChannel, kKeyFileChannel}) {
    const RunFailure& failure = recordstore::ChannelFailure(channel);
    if (recordstore::ChannelOpen(channel) && recordstore::Failed(failure)) return failure;
  }
  return RunFailure();
}

bool ReadFailed() { return recordstore::Failed(ReadFailure()); }

RunFailure WalkKeyFile(KeyFile* keys) {
  // Cleared first, so a second walk does not keep the bounds or the seal of an earlier one.
  keys->records_end = 0;
  keys->unnamed_seal = RecordPlace();
  recordstore::SetChannelPosition(kKeyFileChannel, 0);
  for (;;) {
    const recordstore::WalkStep step = recordstore::WalkRecord(kKeyFileChannel);
    // The walk ends at the last record or on the first read failure of either channel.
    if (step.at_end || ReadFailed()) break;
    const bool read_by_the_run = ReadByTheRun(step.name_form);
    // A cut-off record the run needs makes the key file invalid; any other cut-off record ends the
    // walk, and records_end stays at the end of the last whole record.
    if (!step.whole) {
      if (read_by_the_run) return Invalid(*keys, "ein Satz ist abgeschnitten");
      break;  // no record of this key file from here on
    }
    // Only the first seal-like record that the run does not read by name is kept as the fallback
    // seal.
    if (!read_by_the_run && !keys->unnamed_seal.found &&
        recordstore::LooksLikeSeal(kKeyFileChannel, step.place)) {
      keys->unnamed_seal = step.place;
    }
    keys->records_end = recordstore::RecordEnd(step.place);
  }
  // Back to offset 0, since later lookups do not rely on the position the walk left.
  recordstore::SetChannelPosition(kKeyFileChannel, 0);
  return ReadFailure();
}

HeaderKind KindOfHeader(const char* value, size_t size) {
  // The size must match exactly before memcmp, so the comparison never reads past either value.
  if (size != recordstore::kHeaderValueSize) return HeaderKind::kNone;
  if (std::memcmp(value, recordstore::kHeaderValue, size) == 0) return HeaderKind::kPlain;
  if (std::memcmp(value, recordstore::kOneTimeHeaderValue, size) == 0) {
    return HeaderKind::kOneTime;
  }
  return HeaderKind::kNone;
}

bool HeaderMatches(KeyFile* keys) {
  RecordPlace head = FindKeyRecord(*keys, recordstore::kHeaderRecord);
  if (!head.found || head.length != recordstore::kHeaderValueSize) return false;
  char value[recordstore::kHeaderValueSize];
  ReadValueBytes(kKeyFileChannel, head, 0, value, sizeof value);
  const HeaderKind kind = KindOfHeader(value, sizeof value);
  // ReadKeyFile branches on one_time, so this must run before it.
  keys->one_time = kind == HeaderKind::kOneTime;
  return kind != HeaderKind::kNone;
}

namespace {

// The one-time pad's "EinKey" must hold a key byte for every byte that the
// blocks restore, whole in the file.
RunFailure ReadPad(KeyFile* keys) {
  keys->pad = FindKeyRecord(*keys, recordstore::kPadRecord);
  if (ReadFailed()) return ReadFailure();
  if (!keys->pad.found) return Invalid(*keys, "ein noetiger Satz fehlt");
  // For block_count 4 and last_block_length 100 this is 2 * kBlockSize + 100; a block_count of 1
  // counts no full block, and a negative last length counts as 0.
  const int64_t needed = int64_t{recordstore::kBlockSize} *
                             std::max<int64_t>(int64_t{keys->block_count} - 2, 0) +
                         std::max<int32_t>(keys->last_block_length, 0);
  if (keys->pad.length < needed || recordstore::ValueCutShort(kKeyFileChannel, keys->pad)) {
    return Invalid(*keys, "weniger Schluesselbytes, als die Bloecke brauchen");
  }
  return RunFailure();
}

}  // namespace

RunFailure ReadKeyFile(KeyFile* keys) {
  if (keys->one_time) {
    bool last_block_found = false;
    bool block_count_found = false;
    keys->last_block_length = ReadCount(*keys, recordstore::kLastBlockRecord, &last_block_found);
    keys->block_count = ReadCount(*keys, recordstore::kBlockCountRecord, &block_count_found);
    // All reads come first, so one read-failure check covers them before any missing record is
    // reported.
    if (ReadFailed()) return ReadFailure();
    if (!last_block_found || !block_count_found) return Invalid(*keys, "ein noetiger Satz fehlt");
    // A block_count below 1 cannot name a final block, and the last block's length is held to
    // kMaxLastBlockLength.
    if (keys->block_count < 1 || keys->last_block_length > kMaxLastBlockLength) {
      return Invalid(*keys, "eine Zahl ausserhalb der Grenzen");
    }
    return ReadPad(keys);
  }
  RecordPlace primary = FindKeyRecord(*keys, recordstore::kPrimaryKeyRecord);
  ReadValueBytes(kKeyFileChannel, primary, 0, keys->primary_key, sizeof keys->primary_key);
  keys->secondary_key = FindKeyRecord(*keys, recordstore::kSecondaryKeyRecord);
  bool last_block_found = false;
  bool block_count_found = false;
  keys->last_block_length = ReadCount(*keys, recordstore::kLastBlockRecord, &last_block_found);
  keys->block_count = ReadCount(*keys, recordstore::kBlockCountRecord, &block_count_found);
  if (ReadFailed()) return ReadFailure();
  if (!primary.found || !last_block_found || !block_count_found) {
    return Invalid(*keys, "ein noetiger Satz fehlt");
  }
  if (keys->block_count < 1 || keys->last_block_length > kMaxLastBlockLength) {
    return Invalid(*keys, "eine Zahl ausserhalb der Grenzen");
  }
  // Key bytes that the file lost are not zero bytes: no key restores with them.
  const bool secondary_used = FinalBlockNeeded(*keys) && !UsesPrimaryForFinalBlock(*keys);
  if (recordstore::ValueCutShort(kKeyFileChannel, primary) ||
      (secondary_used && recordstore::ValueCutShort(kKeyFileChannel, keys->secondary_key))) {
    return Invalid(*keys, "ein Schluessel ist abgeschnitten");
  }
  return RunFailure();
}

RunFailure DecideSeal(KeyFile* keys) {
  keys->seal_state = SealState::kNone;
  RecordPlace seal = FindKeyRecord(*keys, recordstore::kSealRecord);
  // A record named as the seal wins; the seal-like record found by the walk is only the fallback.
  if (!seal.found) seal = keys->unnamed_seal;
  if (ReadFailed()) return ReadFailure();
  if (!seal.found) {
    // With no seal record at all, seal bytes behind damaged records count as a damaged seal, not
    // as none.
    const bool hidden = recordstore::HoldsSealBytes(kKeyFileChannel);
    if (ReadFailed()) return ReadFailure();
    if (!hidden) return RunFailure();
    keys->seal_state = SealState::kDamaged;
    return Invalid(*keys, "ein Siegel hinter beschaedigten Saetzen");
  }
  // Set before the checks, so every early return below leaves kDamaged; only the path that reaches
  // the end sets kWhole.
  keys->seal_state = SealState::kDamaged;
  if (seal.length != recordstore::kSealSize || recordstore::ValueCutShort(kKeyFileChannel, seal)) {
    return DamagedSeal(*keys);
  }
  ReadValueBytes(kKeyFileChannel, seal, 0, keys->seal, sizeof keys->seal);
  if (ReadFailed()) return ReadFailure();
  if (!recordstore::KnownSealVersion(keys->seal)) return DamagedSeal(*keys);
  keys->seal_state = SealState::kWhole;
  return RunFailure();
}

void WipeKeyFile(KeyFile* keys) {
  // The primary key, the block key and the seal are wiped; secondary_key is a record place, not
  // key bytes.
  platform::WipeBytes(keys->primary_key, sizeof keys->primary_key);
  platform::WipeBytes(keys->block_key, sizeof keys->block_key);
  platform::WipeBytes(keys->seal, sizeof keys->seal);
}

}  // namespace decrypter
