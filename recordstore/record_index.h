// An index of a record file's records, made in one pass, so that lookups by
// name cost a search in memory instead of a pass over the file: records
// stored in any order are found in near linear time overall.
#ifndef RECORDSTORE_RECORD_INDEX_H_
#define RECORDSTORE_RECORD_INDEX_H_

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/bytes.h"
#include "recordstore/records.h"

namespace recordstore {

// More records than this are not indexed: a container holds at most
// kMaxBlocks, and the index stays within a few MiB.
constexpr int64_t kMaxIndexedRecords = 200000;

struct IndexedRecord {
  uint64_t name_key = 0;  // the name's normal form, packed
  int64_t start = 0;      // file offset of the record
  int64_t end = 0;        // the position a lookup leaves after it
  RecordPlace place;
};

struct RecordIndex {
  bool built = false;
  // In file order, exactly as a lookup from the start reads them.
  std::vector<IndexedRecord> records;
  // Name key and position in `records` of each, in ascending order.
  std::vector<std::pair<uint64_t, int32_t>> by_name;
};

// Reads the names and lengths of the channel's records from the start, as a
// lookup from the start passes over them (values are skipped), into *index.
// The channel's position is left as it was. Returns true when the index was
// built; false (index not built) when the channel is not open or holds more
// than kMaxIndexedRecords records.
bool IndexRecords(int channel, RecordIndex* index);

// FindRecord through a built index: the same record found and the same
// position left afterwards, without reading the file, as long as the
// channel's position is where an indexed record starts or where the records
// end. From any other position, or for a name no stored record can bear
// (empty, or longer than six bytes in its normal form), it is FindRecord.
RecordPlace FindIndexedRecord(int channel, const RecordIndex& index, const ByteString& name);

}  // namespace recordstore

#endif  // RECORDSTORE_RECORD_INDEX_H_
