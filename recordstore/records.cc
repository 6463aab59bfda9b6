// Records on channels: the writer and the two-pass lookup by name.
#include "recordstore/records.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>

#include "recordstore/channels.h"
#include "recordstore/little_endian.h"
#include "recordstore/record_format.h"

namespace recordstore {

namespace {

// Reads the value that starts at the position: only the bytes the file
// holds are kept; the position ends as after a read of `length` bytes.
RecordValue ReadValue(int channel, int32_t length) {
  RecordValue value;
  if (length <= 0) return value;
  value.length = length;
  int64_t held = BytesHeld(channel, length);
  if (held > 0) {
    value.bytes.resize(static_cast<size_t>(held));
    int64_t before = ChannelPosition(channel);
    ReadBytes(channel, value.bytes.data(), value.bytes.size());
    // A read error ends the bytes where the read stopped.
    value.bytes.resize(static_cast<size_t>(ChannelPosition(channel) - before));
  }
  return value;
}

}  // namespace

// Name and length come in one read: bytes missing at the end of the file
// read as 0, exactly as for a read of the name and then of the length.
int32_t ReadRecordHeader(int channel, ByteString* name_form) {
  char header[kRecordHeaderSize] = {};
  ReadBytes(channel, header, sizeof header);
  *name_form = NameNormalForm(ByteString(header, kRecordNameSize));
  return static_cast<int32_t>(
      static_cast<uint32_t>(DecodeLittleEndian(header + kRecordNameSize, kRecordLengthSize)));
}

namespace {

// The record whose header was just read matched: its place, with its value
// read into `value` when given, else passed over.
RecordPlace TakeMatch(int channel, int64_t start, int32_t length, RecordValue* value) {
  RecordPlace place;
  place.found = true;
  place.start = start;
  place.value_offset = ChannelPosition(channel);
  place.length = length > 0 ? length : 0;
  if (value != nullptr) {
    *value = ReadValue(channel, length);
  } else if (length > 0) {
    SkipBytes(channel, length);
  }
  return place;
}

// The lookup shared by ReadRecord, FindRecord and FindRecordBefore. When
// `value` is given the matched value is read into it; otherwise it is passed
// over. The file is taken to end at `records_end` when that comes first:
// nothing at or past it is read.
RecordPlace Search(int channel, const ByteString& wanted, RecordValue* value,
                   int64_t records_end) {
  const ByteString wanted_form = NameNormalForm(wanted);
  const int64_t start = ChannelPosition(channel);
  bool second_pass = false;
  ByteString name_form;
  for (;;) {
    const int64_t record_start = ChannelPosition(channel);
    bool at_end = record_start >= records_end;
    if (!at_end) {
      const int32_t length = ReadRecordHeader(channel, &name_form);
      if (name_form == wanted_form) return TakeMatch(channel, record_start, length, value);
      if (length > 0) SkipBytes(channel, length);
      // No progress means the file holds nothing more (it may have become
      // shorter than its recorded size, or be unreadable): an end as well.
      at_end = AtEnd(channel) || ChannelPosition(channel) == record_start ||
               ChannelPosition(channel) >= records_end;
    }
    if (!second_pass && at_end) {
      if (start == 0) return RecordPlace();
      SetChannelPosition(channel, 0);
      second_pass = true;
      at_end = AtEnd(channel) || records_end <= 0;
    }
    if (second_pass && (at_end || ChannelPosition(channel) >= start)) {
      return RecordPlace();
    }
  }
}

constexpr int64_t kNoEnd = INT64_MAX;

}  // namespace

WalkStep WalkRecord(int channel) {
  WalkStep step;
  step.place.start = ChannelPosition(channel);
  const int64_t header = BytesHeld(channel, kRecordHeaderSize);
  if (header == 0) {
    step.at_end = true;
    return step;
  }
  step.place.found = true;
  step.place.length = ReadRecordHeader(channel, &step.name_form);
  step.place.value_offset = ChannelPosition(channel);
  step.whole = header == kRecordHeaderSize && step.place.length >= 0 &&
               BytesHeld(channel, step.place.length) == step.place.length;
  if (step.whole) SkipBytes(channel, step.place.length);
  return step;
}

void WriteRecordHeader(int channel, const ByteString& name, size_t size) {
  char header[kRecordHeaderSize];
  std::memset(header, kNamePadding, kRecordNameSize);
  std::memcpy(header, name.data(), name.size() < kRecordNameSize ? name.size() : kRecordNameSize);
  EncodeLittleEndian(static_cast<uint32_t>(size), header + kRecordNameSize, kRecordLengthSize);
  WriteBytes(channel, header, sizeof header);
}

void PatchRecordLength(int channel, int64_t record_start, int64_t value_end) {
  const int64_t value_start = record_start + kRecordHeaderSize;
  // A record's length field holds at most 4 bytes' worth; its writer keeps
  // the value that short.
  assert(value_end >= value_start && value_end - value_start <= INT32_MAX);
  char length[kRecordLengthSize];
  EncodeLittleEndian(static_cast<uint32_t>(value_end - value_start), length, kRecordLengthSize);
  SetChannelPosition(channel, record_start + kRecordNameSize);
  WriteBytes(channel, length, sizeof length);
}

void PatchRecordValue(int channel, int64_t record_start, int64_t offset, const char* bytes,
                      size_t size) {
  SetChannelPosition(channel, record_start + kRecordHeaderSize + offset);
  WriteBytes(channel, bytes, size);
}

void WriteRecord(int channel, const ByteString& name, const char* value, size_t size) {
  // Two writes into the channel's buffer cost no more calls to the system
  // than one, and spare a copy of the value.
  WriteRecordHeader(channel, name, size);
  WriteBytes(channel, value, size);
}

void WriteRecord(int channel, const ByteString& name, const ByteString& value) {
  WriteRecord(channel, name, value.data(), value.size());
}

ByteString NameNormalForm(const ByteString& name) {
  ByteString form = name;
  for (char& byte : form) {
    if (byte >= 'a' && byte <= 'z') byte = static_cast<char>(byte - 'a' + 'A');
  }
  size_t end = form.size();
  while (end > 0 && (form[end - 1] == ' ' || form[end - 1] == '\0')) --end;
  size_t begin = 0;
  while (begin < end && form[begin] == ' ') ++begin;
  return form.substr(begin, end - begin);
}

RecordValue ReadRecord(int channel, const ByteString& name) {
  RecordValue value;
  Search(channel, name, &value, kNoEnd);
  return value;
}

RecordPlace FindRecord(int channel, const ByteString& name) {
  return Search(channel, name, nullptr, kNoEnd);
}

RecordPlace FindRecordBefore(int channel, const ByteString& name, int64_t records_end) {
  return Search(channel, name, nullptr, records_end);
}

RecordPlace MatchRecord(int channel, const ByteString& name) {
  const int64_t start = ChannelPosition(channel);
  ByteString name_form;
  const int32_t length = ReadRecordHeader(channel, &name_form);
  if (name_form == NameNormalForm(name)) return TakeMatch(channel, start, length, nullptr);
  SetChannelPosition(channel, start);
  return RecordPlace();
}

int64_t RecordsSize(int64_t count, int32_t value_size) {
  return count * (kRecordHeaderSize + int64_t{value_size});
}

ByteString BlockRecordName(int64_t number) {
  ByteString name = kBlockRecordPrefix;
  name += platform::DecimalText(number);
  return name;
}

// How many of `size` value bytes from byte `offset` on the stored length
// covers; 0 for a place not found.
static size_t StoredBytes(const RecordPlace& place, int64_t offset, size_t size) {
  if (!place.found || offset >= place.length) return 0;
  return static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(size), place.length - offset));
}

void ReadValueBytes(int channel, const RecordPlace& place, int64_t offset, char* destination,
                    size_t size) {
  // The read zero-fills what the file does not hold.
  size_t held = ChannelOpen(channel) ? StoredBytes(place, offset, size) : 0;
  if (held > 0) {
    const int64_t position = ChannelPosition(channel);
    SetChannelPosition(channel, place.value_offset + offset);
    ReadBytes(channel, destination, held);
    SetChannelPosition(channel, position);
  }
  std::memset(destination + held, 0, size - held);
}

void TransferValueXor(int channel, const RecordPlace& place, int64_t offset, int to_channel,
                      const char* key, size_t size) {
  // Where the transfer would move nothing, all key bytes.
  const bool moves = ChannelOpen(channel) && ChannelOpen(to_channel) && channel != to_channel;
  size_t held = moves ? StoredBytes(place, offset, size) : 0;
  if (held > 0) {
    const int64_t position = ChannelPosition(channel);
    SetChannelPosition(channel, place.value_offset + offset);
    TransferXorBytes(channel, to_channel, key, held);
    SetChannelPosition(channel, position);
  }
  if (held < size) WriteBytes(to_channel, key + held, size - held);
}

bool ValueCutShort(int channel, const RecordPlace& place) {
  if (!place.found || place.length <= 0) return false;
  const int64_t position = ChannelPosition(channel);
  SetChannelPosition(channel, place.value_offset);
  const bool cut = BytesHeld(channel, place.length) < place.length;
  SetChannelPosition(channel, position);
  return cut;
}

}  // namespace recordstore
