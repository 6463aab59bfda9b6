// An index of a container's block records, made in one pass, so that lookups
// of a block by name cost a step in memory instead of a pass over the file:
// blocks stored in any order, behind any number of other records, are found
// in near linear time overall. Its size is fixed by the block numbers a name
// can bear, whatever the file holds.
#ifndef RECORDSTORE_RECORD_INDEX_H_
#define RECORDSTORE_RECORD_INDEX_H_

#include <cstdint>
#include <vector>

#include "platform/bytes.h"
#include "recordstore/records.h"

namespace recordstore {

using platform::ByteString;

struct RecordIndex {
  bool built = false;
  // Where a lookup from the start that finds nothing leaves the position:
  // after the last record.
  int64_t records_end = 0;
  // Per block number 0..kMaxBlocks: the file offset of the first and of the
  // last record whose name has the normal form of that block's name; -1 for
  // none.
  std::vector<int64_t> first;
  std::vector<int64_t> last;
};

// Reads the names and lengths of the channel's records from the start, as a
// lookup from the start passes over them (values are skipped), into *index.
// The channel's position is left as it was. Returns true when the index was
// built; false (index not built) when the channel is not open.
bool IndexRecords(int channel, RecordIndex* index);

// FindRecord through a built index: the same record found and the same
// position left afterwards, as long as the channel's position is where a
// record starts that a lookup from the start passes (or where those records
// end), which is where every lookup leaves it. A block's name is found
// without reading the file, apart from its header; only when the file holds
// that name more than once, both before and at or after the position, is the
// rest found by FindRecord. For any other name, or without an index, it is
// FindRecord.
RecordPlace FindIndexedRecord(int channel, const RecordIndex& index, const ByteString& name);

}  // namespace recordstore

#endif  // RECORDSTORE_RECORD_INDEX_H_
