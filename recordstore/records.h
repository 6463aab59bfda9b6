// Named records on a channel: WriteRecord appends one, ReadRecord finds one by
// name wherever it is stored. The layout is in record_format.h.
#ifndef RECORDSTORE_RECORDS_H_
#define RECORDSTORE_RECORDS_H_

#include <cstddef>
#include <cstdint>

#include "platform/bytes.h"

namespace recordstore {

using platform::ByteString;

// A record's value as found: its stored length and the bytes the file really
// holds (at most `length`; fewer when the file is cut short inside it). The
// bytes from bytes.size() + 1 to `length` read as 0, like every byte past the
// end. A stored length of 0 or below gives length 0 and no bytes.
struct RecordValue {
  int32_t length = 0;
  ByteString bytes;
};

// The byte at a 1-based position; 0 outside what the file held.
inline uint8_t ByteAt(const RecordValue& value, int64_t position) {
  return platform::ByteAt(value.bytes, position);
}

// Where a record was found: the file offset of its name (its start) and of
// its value, and the value's stored length.
struct RecordPlace {
  bool found = false;
  int64_t start = 0;
  int64_t value_offset = 0;
  int32_t length = 0;
};

// Where a found record ends: where the next one begins when records lie back
// to back.
inline int64_t RecordEnd(const RecordPlace& place) { return place.value_offset + place.length; }

// The bytes that `count` records with values of `value_size` bytes each take
// when they lie back to back.
int64_t RecordsSize(int64_t count, int32_t value_size);

// The name of block `number`'s record in a container: kBlockRecordPrefix
// followed by the number in decimal ("B1", "B2", ...).
ByteString BlockRecordName(int64_t number);

// Appends one record at the channel's position: the name blank-padded or cut
// to 6 bytes, the length, the value. Failures show in ChannelFailure and
// CloseAllChannels.
void WriteRecord(int channel, const ByteString& name, const char* value, size_t size);
void WriteRecord(int channel, const ByteString& name, const ByteString& value);
// The name and length of such a record alone: the caller writes the `size`
// bytes of its value right after.
void WriteRecordHeader(int channel, const ByteString& name, size_t size);

// For a record written from `record_start` whose value was written first
// with stand-in bytes: sets its length so that the value ends at
// `value_end`, or writes `size` bytes over its value from `offset` on. The
// position is left after the bytes written. Failures show in ChannelFailure
// and CloseAllChannels.
void PatchRecordLength(int channel, int64_t record_start, int64_t value_end);
void PatchRecordValue(int channel, int64_t record_start, int64_t offset, const char* bytes,
                      size_t size);

// The name normal form: a-z made A-Z, then bytes 32 and 0 removed from the
// end and bytes 32 from the start.
ByteString NameNormalForm(const ByteString& name);

// Looks up the first record whose name matches `name` (normal forms equal),
// from the channel's position to the end, then from the first record back to
// where it began. Returns its value and leaves the position right after it;
// returns an empty value when none matches (position at the end when the
// search began at 0, else back at the start point). Never allocates more than
// the file holds.
RecordValue ReadRecord(int channel, const ByteString& name);

// The same search as ReadRecord, with the same position and end test after
// it, but the matched value is not read: the caller may fetch its bytes at
// value_offset. `found` is false where ReadRecord returns an empty value
// because nothing matched.
RecordPlace FindRecord(int channel, const ByteString& name);

// FindRecord over the records that lie before `records_end` alone, as if the
// file ended there: `records_end` is where a record starts or the file ends.
// A lookup that begins there reads nothing in its first pass; one from the
// start that finds nothing leaves the position at `records_end`.
RecordPlace FindRecordBefore(int channel, const ByteString& name, int64_t records_end);

// Reads the name and length of the record at the position, as the lookups
// do: returns the length and sets *name_form to the name's normal form; the
// position ends after the bytes read (fewer than ten at the end of the file).
int32_t ReadRecordHeader(int channel, ByteString* name_form);

// One step of a walk over a record file's records from offset 0, each read
// by its header alone.
struct WalkStep {
  bool at_end = false;  // no byte is left at the position: the walk is over
  // The header and `place.length` value bytes lie in the file, and the
  // length is 0 or more.
  bool whole = false;
  RecordPlace place;  // found unless at_end
  ByteString name_form;
};

// Reads the header of the record at the position (NameNormalForm of its
// name). When the record is whole, the position ends right after it;
// otherwise after the header bytes read.
WalkStep WalkRecord(int channel);

// Looks at the record at the position alone: when its name matches `name`,
// returns its place and leaves the position right after it, as FindRecord
// would; otherwise returns found = false with the position unchanged.
RecordPlace MatchRecord(int channel, const ByteString& name);

// Reads `size` bytes of a found value from byte `offset` (0-based) of the
// value on into `destination`. Bytes past the value's length, past the end of
// the file, of a place not found or of a channel that is not open are 0. The
// channel's position is left as it was.
void ReadValueBytes(int channel, const RecordPlace& place, int64_t offset, char* destination,
                    size_t size);

// Writes `size` bytes to `to_channel`: the found value's bytes from byte
// `offset` on, each combined with key[j], read straight into `to_channel`'s
// buffer; where the value or the file holds no byte, key[j] itself. The
// position of `channel` is left as it was. A failure is kept for
// ChannelFailure of the channel where it happened.
void TransferValueXor(int channel, const RecordPlace& place, int64_t offset, int to_channel,
                      const char* key, size_t size);

// True when the file ends inside the found value: its stored length runs past
// the end (the file was cut short there). False for a place not found.
// The channel's position is left as it was.
bool ValueCutShort(int channel, const RecordPlace& place);

}  // namespace recordstore

#endif  // RECORDSTORE_RECORDS_H_
