// The decrypter's file work, step by step: names derived from the container
// name, the key file's header test and values, and the restoration of the
// blocks into the target. The run (main.cc) prints the log between the steps
// and ends the program; these functions print nothing.
//
// Memory stays bounded whatever the files say: record values are found by
// position (FindRecord) and read at most one block at a time. The key file's
// framing is checked before anything is written (WalkKeyFile).
#ifndef DECRYPTER_DECRYPTION_H_
#define DECRYPTER_DECRYPTION_H_

#include <cstddef>
#include <cstdint>

#include "platform/bytes.h"
#include "recordstore/record_format.h"
#include "recordstore/records.h"
#include "recordstore/seal.h"

namespace decrypter {

using platform::ByteString;

constexpr int kContainerChannel = 1;
constexpr int kTargetChannel = 2;
constexpr int kKeyFileChannel = 3;

// The largest "NB" accepted: the final block is block NB - 1, and no
// container holds more than kMaxBlocks blocks.
constexpr int32_t kMaxBlockCount = recordstore::kMaxBlocks + 1;

// The container name without its last four bytes; empty for four bytes or
// fewer.
ByteString TargetName(const ByteString& container_name);
// The target name followed by ".VNS".
ByteString KeyFileName(const ByteString& target_name);

// How a step ended.
enum class StepEnd {
  kDone,
  kReadFailed,        // a read on the container or the key file failed
  kWriteFailed,       // a write to the target failed
  kContainerDamaged,  // a needed block record is absent, or the file ends inside it
  kKeyFileInvalid,    // "PriKey" or a needed "SekKey" runs past the end of the key file
  kSealMismatch,      // the restored bytes are not what the seal was made over, or
                      // the seal cannot be verified
};

// What the run takes from the key file.
struct KeyFile {
  // The key file's records lie back to back from offset 0 up to here; what
  // follows is no record of it (see WalkKeyFile). Lookups end here.
  int64_t records_end = 0;
  // A record under no name the run reads that has the seal's length and
  // version: a seal whose name was damaged, taken when no "Siegel" is found.
  recordstore::RecordPlace unnamed_seal;
  // The first kBlockSize bytes of "PriKey"; 0 past its end.
  char primary_key[recordstore::kBlockSize];
  // Where "SekKey" is; its bytes are read block by block as needed.
  recordstore::RecordPlace secondary_key;
  int32_t last_block_length = 0;  // "GLB"
  int32_t block_count = 0;        // "NB"
  // "Siegel", when the key file has one: then only restored bytes that
  // match it may take the target's name.
  bool sealed = false;
  char seal[recordstore::kSealSize];
};

// The largest "GLB" accepted: the final block is at most one block.
constexpr int32_t kMaxLastBlockLength = recordstore::kBlockSize;

// Walks the key file's records from offset 0, reading their headers only,
// and sets keys->records_end and keys->unnamed_seal. A record under a name
// the run reads ("Head", "PriKey", "SekKey", "NB", "GLB", "Siegel", compared
// as lookups compare names) must lie whole in the file. The walk ends at the
// end of the file, or at the first record under another name whose header is
// cut short or whose length is negative or runs past the end: from there on
// lie bytes of no record of this key file (a key file written over a longer
// one keeps that one's last bytes). Returns kDone; kKeyFileInvalid when a
// record the run reads is cut short or has a negative length; kReadFailed
// after a failed read.
StepEnd WalkKeyFile(KeyFile* keys);

// Looks up "Head" among the walked records. True when its value is exactly
// the 18 header bytes; letter case counts and nothing is trimmed.
bool HeaderMatches(const KeyFile& keys);

// Looks up "PriKey", "SekKey", "GLB", "NB" and then "Siegel" among the
// walked records, in this order; without "Siegel", the unnamed seal is the
// seal. An absent "SekKey" reads as an empty value. Returns kDone;
// kReadFailed when a read on the key file has failed since it was opened;
// kKeyFileInvalid when "PriKey", "NB" or "GLB" is absent, NB is below 1, the
// last block length above kMaxLastBlockLength, or the file ends inside
// "PriKey" or inside "SekKey" while the final block needs it; kSealMismatch
// for a seal of another version or length, or cut short.
StepEnd ReadKeyFile(KeyFile* keys);

// Overwrites the key bytes (also where the compiler sees no later use).
void WipeKeyFile(KeyFile* keys);

// The final block's lookup, block NB - 1 from the start of the container. It
// is first tried where the encrypter puts that block: blocks 1..NB-2 lie back
// to back from offset 0 up to the final block. That spares a pass over every
// record in between. Whether a lookup from the start finds the same record
// shows as the full blocks are restored: while they lie in that line, it
// does.
struct FinalBlock {
  recordstore::RecordPlace place;
  int64_t end = 0;         // the container's position after the lookup
  bool confirmed = false;  // known to be what the lookup from the start finds
};

// Looks up the final block (see FinalBlock), passing over no value on the
// way. The block is needed when the last block length is above 0. Returns
// kDone; kContainerDamaged when it is needed and absent or cut short;
// kReadFailed after a failed read.
StepEnd FindFinalBlock(const KeyFile& keys, FinalBlock* final_block);

// Restores blocks 1 to NB - 2 with the primary key: per block one lookup,
// 16384 bytes (key bytes past the record's end) combined with the key
// straight into the target channel. Shows the progress line of progress.h,
// measured in container bytes, while the blocks go. When the final block's
// lookup turns out to differ from the lookup from the start, that lookup is
// made, and the blocks are restored again from its end when needed. Every
// byte written to the target from the start of the target on goes into
// `seal_mac` (started anew with each pass) when the key file is sealed; it
// goes on taking the final block's bytes. Returns kDone; at the first block
// that fails, kContainerDamaged (record absent or cut short, or the final
// block when it is needed), kReadFailed or kWriteFailed; kSealMismatch when
// the seal's MAC cannot be started.
StepEnd RestoreFullBlocks(const KeyFile& keys, FinalBlock* final_block,
                          recordstore::SealMac* seal_mac);

// Restores the final block: the last block length in bytes (none when it is
// 0 or below), combined with "SekKey", or with the primary key when "SekKey"
// is empty and the block is a full one. Written in pieces of at most 16384
// bytes. Returns kDone, kReadFailed or kWriteFailed.
StepEnd RestoreFinalBlock(const KeyFile& keys, const FinalBlock& final_block);

// Ends the seal's check when the key file is sealed: the MAC over every byte
// written to the target is compared with the seal's tag in constant time.
// Returns kDone when they match or the key file has no seal; kSealMismatch
// otherwise.
StepEnd CheckSeal(const KeyFile& keys, recordstore::SealMac* seal_mac);

}  // namespace decrypter

#endif  // DECRYPTER_DECRYPTION_H_
