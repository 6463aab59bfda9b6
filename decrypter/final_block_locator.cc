// The final block's guess, its check along the full blocks, and the lookup
// from the start that settles it.
#include "decrypter/final_block_locator.h"

#include "recordstore/channels.h"
#include "recordstore/record_format.h"

namespace decrypter {

using recordstore::RecordPlace;

namespace {

// FindRecord on the container, through its index once there is one.
RecordPlace FindBlock(const FinalBlockLocator& locator, int64_t number) {
  const platform::ByteString name = recordstore::BlockRecordName(number);
  if (!locator.index.built) return recordstore::FindRecord(locator.channel, name);
  return recordstore::FindIndexedRecord(locator.channel, locator.index, name);
}

// The final block's lookup from the start of the container, the index made
// first. Sets *end to the position it leaves.
RecordPlace FindFromStart(FinalBlockLocator* locator, int64_t* end) {
  if (!locator->index.built) recordstore::IndexRecords(locator->channel, &locator->index);
  recordstore::SetChannelPosition(locator->channel, 0);
  const RecordPlace place = FindBlock(*locator, locator->number);
  *end = recordstore::ChannelPosition(locator->channel);
  return place;
}

// Settles a guess that the line of full blocks no longer vouches for: makes
// the lookup from the start and keeps what it finds, kConfirmed when that
// is the guessed record, else kMoved. The container's position is left as
// it was.
void SettleGuess(FinalBlockLocator* locator) {
  const int64_t position = recordstore::ChannelPosition(locator->channel);
  int64_t end = 0;
  const RecordPlace place = FindFromStart(locator, &end);
  recordstore::SetChannelPosition(locator->channel, position);
  const RecordPlace& guess = locator->place;
  const bool same = place.found == guess.found && place.start == guess.start &&
                    place.length == guess.length && end == locator->end;
  locator->place = place;
  locator->end = end;
  locator->state = same ? FinalBlockState::kConfirmed : FinalBlockState::kMoved;
}

// A guess stands while `record` (a full block, or the final block itself)
// begins where the line of full blocks from offset 0 ends.
void FollowLine(FinalBlockLocator* locator, const RecordPlace& record) {
  if (locator->state != FinalBlockState::kGuessed) return;
  if (record.found && record.start == locator->line_end) return;
  SettleGuess(locator);
}

}  // namespace

void LocateFinalBlock(int channel, int32_t block_count, FinalBlockLocator* locator) {
  *locator = FinalBlockLocator();
  locator->channel = channel;
  locator->number = int64_t{block_count} - 1;
  const int64_t full_blocks = int64_t{block_count} - 2;
  if (full_blocks >= 0) {
    // Where the encrypter puts it: behind the full blocks, back to back.
    recordstore::SetChannelPosition(
        channel, recordstore::RecordsSize(full_blocks, recordstore::kBlockSize));
    locator->place =
        recordstore::MatchRecord(channel, recordstore::BlockRecordName(locator->number));
    locator->end = recordstore::ChannelPosition(channel);
    // At the start it is what the lookup from the start finds.
    locator->state = full_blocks == 0 ? FinalBlockState::kConfirmed : FinalBlockState::kGuessed;
  }
  if (!locator->place.found) {
    locator->place = FindFromStart(locator, &locator->end);
    locator->state = FinalBlockState::kConfirmed;
  }
}

void StartFullBlocks(FinalBlockLocator* locator) {
  if (locator->state == FinalBlockState::kMoved) locator->state = FinalBlockState::kConfirmed;
  locator->line_end = 0;
  recordstore::SetChannelPosition(locator->channel, locator->end);
}

RecordPlace FindFullBlock(FinalBlockLocator* locator, int64_t number) {
  const RecordPlace block = FindBlock(*locator, number);
  FollowLine(locator, block);
  locator->line_end = recordstore::RecordEnd(block);
  return block;
}

FinalBlockState EndFullBlocks(FinalBlockLocator* locator) {
  FollowLine(locator, locator->place);
  if (locator->state == FinalBlockState::kGuessed) locator->state = FinalBlockState::kConfirmed;
  return locator->state;
}

}  // namespace decrypter
