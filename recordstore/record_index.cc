// The record index: one pass with the lookup's own parsing, then lookups by
// block number.
#include "recordstore/record_index.h"

#include "recordstore/channels.h"
#include "recordstore/record_format.h"

namespace recordstore {

namespace {

constexpr int kMaxDigits = 5;  // kMaxBlocks has five

// The block number of a name's normal form: "B" and the decimal text of a
// number 0..kMaxBlocks, as a block's name is made (no sign, no leading zero).
// Returns false for any other form.
bool BlockNumberOf(const ByteString& form, int64_t* number) {
  if (form.size() < 2 || form[0] != kBlockRecordPrefix[0]) return false;
  const size_t digits = form.size() - 1;
  if (digits > static_cast<size_t>(kMaxDigits) || (digits > 1 && form[1] == '0')) return false;
  int64_t value = 0;
  for (size_t i = 1; i < form.size(); ++i) {
    if (form[i] < '0' || form[i] > '9') return false;
    value = value * 10 + (form[i] - '0');
  }
  *number = value;
  return value <= kMaxBlocks;
}

}  // namespace

bool IndexRecords(int channel, RecordIndex* index) {
  *index = RecordIndex();
  const int64_t position = ChannelPosition(channel);
  if (!ChannelOpen(channel)) return false;
  SetChannelPosition(channel, 0);
  index->first.assign(kMaxBlocks + 1, -1);
  index->last.assign(kMaxBlocks + 1, -1);
  // The same steps as a lookup from the start that finds nothing: every
  // header read, the value passed over, until the end or no progress.
  ByteString name_form;
  for (;;) {
    const int64_t start = ChannelPosition(channel);
    const int32_t length = ReadRecordHeader(channel, &name_form);
    int64_t number = 0;
    if (BlockNumberOf(name_form, &number)) {
      if (index->first[number] < 0) index->first[number] = start;
      index->last[number] = start;
    }
    if (length > 0) SkipBytes(channel, length);
    if (AtEnd(channel) || ChannelPosition(channel) == start) break;
  }
  index->records_end = ChannelPosition(channel);
  SetChannelPosition(channel, position);
  index->built = true;
  return true;
}

RecordPlace FindIndexedRecord(int channel, const RecordIndex& index, const ByteString& name) {
  int64_t number = 0;
  if (!index.built || !BlockNumberOf(NameNormalForm(name), &number)) {
    return FindRecord(channel, name);
  }
  const int64_t position = ChannelPosition(channel);
  const int64_t first = index.first[number];
  if (first < 0) {
    // Not found: a lookup from the start ends after the last record, any
    // other back where it began.
    if (position == 0) SetChannelPosition(channel, index.records_end);
    return RecordPlace();
  }
  // The first one at or after the position is a later one: FindRecord meets
  // it before the end of the file.
  if (first < position && index.last[number] >= position) return FindRecord(channel, name);
  // Otherwise the first in the file: at or after the position, or none is.
  SetChannelPosition(channel, first);
  return MatchRecord(channel, name);
}

}  // namespace recordstore
