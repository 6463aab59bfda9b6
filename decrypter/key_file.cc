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
  return version == recordstore::kSealVersion;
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
  RecordPlace seal = FindKeyRecord(*keys, recordstore::kSealRecord);
  if (!seal.found) seal = keys->unnamed_seal;
  keys->sealed = seal.found;
  if (seal.found) ReadValueBytes(kKeyFileChannel, seal, 0, keys->seal, sizeof keys->seal);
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
  if (seal.found && (seal.length != recordstore::kSealSize ||
                     recordstore::ValueCutShort(kKeyFileChannel, seal) ||
                     keys->seal[0] != recordstore::kSealVersion)) {
    return OwnFailure(FailureKind::kSealMismatch, "read", keys->name, "Siegel beschaedigt");
  }
  return Failure();
}

void WipeKeyFile(KeyFile* keys) {
  platform::WipeBytes(keys->primary_key, sizeof keys->primary_key);
  platform::WipeBytes(keys->seal, sizeof keys->seal);
}

}  // namespace decrypter
