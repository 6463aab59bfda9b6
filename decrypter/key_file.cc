// The key file's part of a decryption: the walk over its records, the
// header's test, and the keys, counts and seal taken from it.
#include <algorithm>
#include <cstring>

#include "decrypter/decimal_value.h"
#include "decrypter/decryption.h"
#include "platform/platform.h"
#include "recordstore/channels.h"

namespace decrypter {

using platform::OwnFailure;
using recordstore::ReadValueBytes;
using recordstore::RecordPlace;

namespace {

bool ReadFailed() { return platform::Failed(ReadFailure()); }

Failure Invalid(const KeyFile& keys, const char* reason) {
  return OwnFailure(FailureKind::kKeyFileInvalid, "read", keys.name, reason);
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
  return recordstore::KnownSealVersion(&version);
}

// True when a seal's bytes begin at bytes[at]: its name, or its length
// followed by a known version byte. `bytes` holds `size` bytes; a pattern
// must lie whole in them.
bool SealBytesAt(const char* bytes, size_t size, size_t at) {
  static const ByteString kName = recordstore::NameNormalForm(recordstore::kSealRecord);
  if (at + kName.size() <= size) {
    bool name = true;
    for (size_t i = 0; i < kName.size() && name; ++i) {
      const char c = bytes[at + i];
      name = (c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c) == kName[i];
    }
    if (name) return true;
  }
  if (at + recordstore::kRecordLengthSize + 1 > size) return false;
  uint32_t length = 0;
  for (int i = recordstore::kRecordLengthSize - 1; i >= 0; --i) {
    length = (length << 8) | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
  }
  return length == recordstore::kSealSize &&
         recordstore::KnownSealVersion(bytes + at + recordstore::kRecordLengthSize);
}

// Searches the whole key file for a seal's bytes (SealBytesAt), a piece at
// a time, each piece overlapping the one before by a pattern's length so
// that none is missed at a boundary. The position is left at 0.
bool HoldsSealBytes() {
  constexpr size_t kPiece = 1 << 16;
  constexpr size_t kOverlap = recordstore::kRecordNameSize;
  static char piece[kPiece + kOverlap];
  size_t held = 0;  // bytes carried over from the piece before
  recordstore::SetChannelPosition(kKeyFileChannel, 0);
  bool found = false;
  for (;;) {
    const int64_t more = recordstore::BytesHeld(kKeyFileChannel, kPiece);
    if (more <= 0 || ReadFailed()) break;
    recordstore::ReadBytes(kKeyFileChannel, piece + held, static_cast<size_t>(more));
    const size_t size = held + static_cast<size_t>(more);
    const bool last = more < static_cast<int64_t>(kPiece);
    // Patterns that begin in the overlap are looked at again with the next
    // piece, whole.
    const size_t looked_at = last ? size : size - std::min(size, kOverlap);
    for (size_t at = 0; at < looked_at && !found; ++at) found = SealBytesAt(piece, size, at);
    if (found || last) break;
    std::memmove(piece, piece + looked_at, size - looked_at);
    held = size - looked_at;
  }
  recordstore::SetChannelPosition(kKeyFileChannel, 0);
  return found;
}

Failure DamagedSeal(const KeyFile& keys) {
  return OwnFailure(FailureKind::kSealMismatch, "read", keys.name, "Siegel beschaedigt");
}

}  // namespace

Failure ReadFailure() {
  for (int channel : {kContainerChannel, kKeyFileChannel}) {
    const Failure& failure = recordstore::ChannelFailure(channel);
    if (recordstore::ChannelOpen(channel) && platform::Failed(failure)) return failure;
  }
  return Failure();
}

Failure WalkKeyFile(KeyFile* keys) {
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
      if (read_by_the_run) return Invalid(*keys, "ein Satz ist abgeschnitten");
      break;  // no record of this key file from here on
    }
    if (!read_by_the_run && !keys->unnamed_seal.found && LooksLikeSeal(place)) {
      keys->unnamed_seal = place;
    }
    recordstore::SkipBytes(kKeyFileChannel, length);
    keys->records_end = recordstore::ChannelPosition(kKeyFileChannel);
  }
  recordstore::SetChannelPosition(kKeyFileChannel, 0);
  return ReadFailure();
}

bool HeaderMatches(const KeyFile& keys) {
  RecordPlace head = FindKeyRecord(keys, recordstore::kHeaderRecord);
  if (!head.found || head.length != recordstore::kHeaderValueSize) return false;
  char value[recordstore::kHeaderValueSize];
  ReadValueBytes(kKeyFileChannel, head, 0, value, sizeof value);
  return std::memcmp(value, recordstore::kHeaderValue, sizeof value) == 0;
}

Failure ReadKeyFile(KeyFile* keys) {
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
  return Failure();
}

Failure DecideSeal(KeyFile* keys) {
  keys->seal_state = SealState::kNone;
  RecordPlace seal = FindKeyRecord(*keys, recordstore::kSealRecord);
  if (!seal.found) seal = keys->unnamed_seal;
  if (ReadFailed()) return ReadFailure();
  if (!seal.found) {
    const bool hidden = HoldsSealBytes();
    if (ReadFailed()) return ReadFailure();
    if (!hidden) return Failure();
    keys->seal_state = SealState::kDamaged;
    return Invalid(*keys, "ein Siegel hinter beschaedigten Saetzen");
  }
  keys->seal_state = SealState::kDamaged;
  if (seal.length != recordstore::kSealSize || recordstore::ValueCutShort(kKeyFileChannel, seal)) {
    return DamagedSeal(*keys);
  }
  ReadValueBytes(kKeyFileChannel, seal, 0, keys->seal, sizeof keys->seal);
  if (ReadFailed()) return ReadFailure();
  if (!recordstore::KnownSealVersion(keys->seal)) return DamagedSeal(*keys);
  keys->seal_state = SealState::kWhole;
  return Failure();
}

void WipeKeyFile(KeyFile* keys) {
  platform::WipeBytes(keys->primary_key, sizeof keys->primary_key);
  platform::WipeBytes(keys->seal, sizeof keys->seal);
}

}  // namespace decrypter
