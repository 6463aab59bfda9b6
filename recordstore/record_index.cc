// The record index: one pass with the lookup's own parsing, then lookups by
// binary search over the names.
#include "recordstore/record_index.h"

#include <algorithm>
#include <utility>

#include "recordstore/channels.h"
#include "recordstore/record_format.h"

namespace recordstore {

namespace {

constexpr size_t kNoRecord = static_cast<size_t>(-1);

// The normal form's length in the top byte, its bytes below: equal keys for
// equal forms only. Forms of more than six bytes (or none) get no key.
bool PackName(const ByteString& form, uint64_t* key) {
  if (form.empty() || form.size() > static_cast<size_t>(kRecordNameSize)) return false;
  uint64_t packed = static_cast<uint64_t>(form.size()) << 56;
  for (size_t i = 0; i < form.size(); ++i) {
    packed |= static_cast<uint64_t>(static_cast<unsigned char>(form[i])) << (8 * i);
  }
  *key = packed;
  return true;
}

// The name key of a stored record; 0 (no form has it) when it has none.
uint64_t StoredKey(const ByteString& form) {
  uint64_t key = 0;
  return PackName(form, &key) ? key : 0;
}

// The index of the record that starts at `position`: records.size() for the
// end of the records (after the last one, which made progress), kNoRecord when
// no record starts there.
size_t RecordAt(const RecordIndex& index, int64_t position) {
  const auto& records = index.records;
  auto at = std::lower_bound(records.begin(), records.end(), position,
                             [](const IndexedRecord& r, int64_t p) { return r.start < p; });
  if (at != records.end() && at->start == position) {
    return static_cast<size_t>(at - records.begin());
  }
  const bool last_made_progress = !records.empty() && records.back().end != records.back().start;
  if (last_made_progress && records.back().end == position) return records.size();
  return kNoRecord;
}

}  // namespace

bool IndexRecords(int channel, RecordIndex* index) {
  *index = RecordIndex();
  const int64_t position = ChannelPosition(channel);
  if (SetChannelPosition(channel, 0) != kStatusDone) return false;
  // The same steps as a lookup from the start that finds nothing: every
  // header read, the value passed over, until the end or no progress.
  bool fits = true;
  for (;;) {
    IndexedRecord record;
    record.start = ChannelPosition(channel);
    ByteString name_form;
    const int32_t length = ReadRecordHeader(channel, &name_form);
    record.name_key = StoredKey(name_form);
    record.place.found = true;
    record.place.start = record.start;
    record.place.value_offset = ChannelPosition(channel);
    record.place.length = length > 0 ? length : 0;
    if (length > 0) SkipBytes(channel, length);
    record.end = ChannelPosition(channel);
    if (static_cast<int64_t>(index->records.size()) >= kMaxIndexedRecords) {
      fits = false;
      break;
    }
    index->records.push_back(record);
    if (AtEnd(channel) || record.end == record.start) break;
  }
  SetChannelPosition(channel, position);
  if (!fits) {
    *index = RecordIndex();
    return false;
  }
  index->by_name.reserve(index->records.size());
  for (size_t i = 0; i < index->records.size(); ++i) {
    index->by_name.emplace_back(index->records[i].name_key, static_cast<int32_t>(i));
  }
  std::sort(index->by_name.begin(), index->by_name.end());
  index->built = true;
  return true;
}

RecordPlace FindIndexedRecord(int channel, const RecordIndex& index, const ByteString& name) {
  uint64_t key = 0;
  const size_t first = index.built ? RecordAt(index, ChannelPosition(channel)) : kNoRecord;
  if (first == kNoRecord || !PackName(NameNormalForm(name), &key)) return FindRecord(channel, name);
  // From the position to the end, then from the first record up to it.
  const auto& by_name = index.by_name;
  auto found = std::lower_bound(by_name.begin(), by_name.end(),
                                std::make_pair(key, static_cast<int32_t>(first)));
  if (found == by_name.end() || found->first != key) {
    found = std::lower_bound(by_name.begin(), by_name.end(), std::make_pair(key, int32_t{0}));
    if (first == 0 || found == by_name.end() || found->first != key) {
      // Not found: a lookup from the first record ends after the last one,
      // any other back where it began.
      if (first == 0) SetChannelPosition(channel, index.records.back().end);
      return RecordPlace();
    }
  }
  const IndexedRecord& record = index.records[static_cast<size_t>(found->second)];
  SetChannelPosition(channel, record.end);
  return record.place;
}

}  // namespace recordstore
