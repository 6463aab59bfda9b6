// The final block's locator: where a container's final block is, found
// without a pass over the container in the usual case.
//
// The final block, block NB - 1, is the first record of its name that a
// lookup from the start of the container finds; the full blocks 1 to NB - 2
// are each looked up from where the lookup before left the container's
// position, the first from where the final block's left it. A lookup from
// the start passes over every record before the one it finds, and an index
// made first costs a read per record. So the locator guesses: the encrypter
// writes the full blocks back to back from offset 0 and the final block
// right behind them, and a record of the final block's name found there is
// taken (kGuessed). The guess is checked on the way, at no cost: while the
// full blocks, as the pass over them finds them, lie in that line from
// offset 0 up to the guessed record, a lookup from the start passes exactly
// their records and finds the guessed one. The first block out of line
// (or a final block that is not where the line ends) makes the lookup from
// the start after all, through an index of the container that every later
// lookup uses too. It finds the guessed record (kConfirmed) or another one
// (kMoved): then the full blocks were looked up from the wrong place, and
// the pass over them starts again from the new one, as a pass over
// confirmed blocks.
#ifndef DECRYPTER_FINAL_BLOCK_LOCATOR_H_
#define DECRYPTER_FINAL_BLOCK_LOCATOR_H_

#include <cstdint>

#include "recordstore/record_index.h"
#include "recordstore/records.h"

namespace decrypter {

// What is known of the final block's place.
enum class FinalBlockState {
  kGuessed,    // where the encrypter puts it; not yet shown to be what the
               // lookup from the start finds
  kConfirmed,  // what the lookup from the start finds
  kMoved,      // the lookup from the start found another record than the
               // guess: the pass over the full blocks must start again
};

struct FinalBlockLocator {
  int channel = 0;                  // the container's
  int64_t number = 0;               // the final block's, NB - 1
  recordstore::RecordPlace place;   // its record; not found when none
  int64_t end = 0;                  // the container's position after its lookup
  FinalBlockState state = FinalBlockState::kConfirmed;
  int64_t line_end = 0;             // where the full blocks in line from 0 end
  recordstore::RecordIndex index;   // built by the first lookup from the start
};

// Locates block `block_count - 1` on the container's `channel`, passing over
// no value on the way: first where the encrypter puts it (kGuessed, or
// kConfirmed when no full block lies before it), else by the lookup from
// the start (kConfirmed; place.found is false when there is none).
void LocateFinalBlock(int channel, int32_t block_count, FinalBlockLocator* locator);

// Begins a pass over the full blocks: their line starts again at offset 0,
// a moved final block is confirmed where it is now, and the container's
// position goes to where the final block's lookup left it.
void StartFullBlocks(FinalBlockLocator* locator);

// Looks up full block `number` from the container's position (through the
// index once there is one) and checks the guess with it: a block out of line
// makes the lookup from the start. Returns the block's place, which is of no
// use when the state is kMoved afterwards. The container's position is left
// where the block's lookup left it.
recordstore::RecordPlace FindFullBlock(FinalBlockLocator* locator, int64_t number);

// Ends a pass over the full blocks: a guessed final block must be where
// their line ends, else the lookup from the start is made. Returns the
// state afterwards: kConfirmed, or kMoved.
FinalBlockState EndFullBlocks(FinalBlockLocator* locator);

}  // namespace decrypter

#endif  // DECRYPTER_FINAL_BLOCK_LOCATOR_H_
