// The file work of one decryption run, step by step, as the encrypter's:
// the container on channel 1, the target (temporary until committed) on
// channel 2, the key file on channel 3. Each step returns its first failure
// with the cause, or none (kind kNone); the caller prints the line for the
// failure's kind and ends the program on any failure. These functions print
// nothing but the progress line.
//
// Memory stays bounded whatever the files say: record values are found by
// position and read at most one block at a time. The key file's framing is
// checked before anything is written (WalkKeyFile).
#ifndef DECRYPTER_DECRYPTION_H_
#define DECRYPTER_DECRYPTION_H_

#include <cstddef>
#include <cstdint>

#include "decrypter/final_block_locator.h"
#include "platform/bytes.h"
#include "platform/platform.h"
#include "recordstore/record_format.h"
#include "recordstore/records.h"
#include "recordstore/run_failure.h"
#include "recordstore/seal.h"

namespace decrypter {

using platform::ByteString;
using recordstore::FailureKind;
using recordstore::RunFailure;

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

// The failures of a run, by kind: kContainerUnreadable (the container cannot
// be opened, or its folder not locked), kReadFailed (a read on the container
// or the key file failed), kWriteFailed (the target cannot be made, written
// or put in place), kContainerDamaged (a needed block record is absent, or
// the file ends inside it), kKeyFileInvalid (no valid header, a needed
// record absent or cut short, or a count out of bounds), kSealMismatch (the
// restored bytes are not what the seal was made over, or the seal cannot be
// verified).

// What a key file says of its seal (DecideSeal): the one decision that a
// restore and a check both act on.
enum class SealState {
  kNone,     // no seal anywhere in the file: nothing vouches for the bytes
  kWhole,    // a seal of a version this program reads: the MAC decides
  kDamaged,  // a "Siegel" cut short or of another length or version, or the
             // bytes of a seal that the walk did not reach: damage before it
             // hid it
};

// What the run takes from the key file.
struct KeyFile {
  ByteString name;  // the key file as opened
  // The key file's records lie back to back from offset 0 up to here; what
  // follows is no record of it (see WalkKeyFile). Lookups end here.
  int64_t records_end = 0;
  // A record under no name the run reads that has the seal's length and
  // version: a seal whose name was damaged, taken when no "Siegel" is found.
  recordstore::RecordPlace unnamed_seal;
  // A one-time pad's key file (its "Head"): every block's key bytes are in
  // "EinKey", block n's from offset (n - 1) * kBlockSize; read into
  // `block_key` one block at a time. No "PriKey" or "SekKey" is read.
  bool one_time = false;
  recordstore::RecordPlace pad;
  char block_key[recordstore::kBlockSize];
  // The first kBlockSize bytes of "PriKey"; 0 past its end.
  char primary_key[recordstore::kBlockSize];
  // Where "SekKey" is; its bytes are read block by block as needed.
  recordstore::RecordPlace secondary_key;
  int32_t last_block_length = 0;  // "GLB"
  int32_t block_count = 0;        // "NB"
  // "Siegel", when whole: then only restored bytes that match it may take
  // the target's name.
  SealState seal_state = SealState::kNone;
  char seal[recordstore::kSealSize];
};

// The largest "GLB" accepted: the final block is at most one block.
constexpr int32_t kMaxLastBlockLength = recordstore::kBlockSize;

// A final block is restored when the last block length is above 0.
inline bool FinalBlockNeeded(const KeyFile& keys) { return keys.last_block_length > 0; }

// A source that was a whole number of blocks has no secondary key: its last
// block, a full one, takes the primary key.
inline bool UsesPrimaryForFinalBlock(const KeyFile& keys) {
  return keys.secondary_key.length == 0 && keys.last_block_length == recordstore::kBlockSize;
}

// The key file's part, in key_file.cc.

// The first failure of a read on the container or the key file while open
// (kReadFailed: the call, the file, the error code); none when none. A file
// that could not be opened shows here as none (see ReadKeys).
RunFailure ReadFailure();
// True when ReadFailure has a failure to return.
bool ReadFailed();

// Walks the key file's records from offset 0, reading their headers only,
// and sets keys->records_end and keys->unnamed_seal. A record under a name
// the run reads ("Head", "PriKey", "SekKey", "NB", "GLB", "Siegel", compared
// as lookups compare names) must lie whole in the file. The walk ends at the
// end of the file, or at the first record under another name whose header is
// cut short or whose length is negative or runs past the end: from there on
// lie bytes of no record of this key file (a key file written over a longer
// one keeps that one's last bytes). Returns no failure; kKeyFileInvalid when
// a record the run reads is cut short or has a negative length; kReadFailed
// after a failed read.
RunFailure WalkKeyFile(KeyFile* keys);

// Which format a "Head" value of `size` bytes names: the plain one, the
// one-time pad's, or none. Only exactly the 18 header bytes name one; letter
// case counts and nothing is trimmed.
enum class HeaderKind { kNone, kPlain, kOneTime };
HeaderKind KindOfHeader(const char* value, size_t size);

// Looks up "Head" among the walked records. True when its value names a
// format (KindOfHeader), and sets keys->one_time for the one-time pad's.
bool HeaderMatches(KeyFile* keys);

// Looks up "PriKey", "SekKey", "GLB" and "NB" among the walked records, in
// this order ("EinKey" in place of the two keys for a one-time pad). An
// absent "SekKey" reads as an empty value. Returns no failure; kReadFailed
// when a read on the key file has failed since it was opened;
// kKeyFileInvalid when "PriKey" ("EinKey"), "NB" or "GLB" is absent, NB is
// below 1, the last block length above kMaxLastBlockLength, the file ends
// inside "PriKey" or inside "SekKey" while the final block needs it, or
// "EinKey" holds fewer key bytes than the blocks need or is cut short.
RunFailure ReadKeyFile(KeyFile* keys);

// Sets keys->seal_state and, when whole, keys->seal. The seal is "Siegel"
// among the walked records, else the unnamed seal. Without either, the key
// file is searched for a seal's bytes outside the walked records' framing
// (the name "Siegel" in any letter case, or a length of kSealSize followed
// by a known version byte): found, damage to the framing before the seal
// hid it. Returns no failure for kNone and kWhole; for kDamaged
// kSealMismatch (a "Siegel" of another version or length, or cut short) or
// kKeyFileInvalid (a hidden seal); kReadFailed after a failed read.
RunFailure DecideSeal(KeyFile* keys);

// Overwrites the key bytes (also where the compiler sees no later use).
void WipeKeyFile(KeyFile* keys);

// What a run carries from step to step.
struct Decryption {
  // A check: the restored bytes go into the seal's MAC alone, through
  // `restored`; no target is made.
  bool check_only = false;
  // Standard output as the target (see platform::TakeStandardOutput), owned
  // by the target's channel once ReadKeys opened it; kNoFile: the target is
  // a file.
  platform::FileHandle target_stream = platform::kNoFile;
  // The user takes the bytes even where the seal does not vouch for them
  // (a damaged seal, or one that does not match): then `unvouched` keeps
  // why, and the target is still committed.
  bool unchecked_allowed = false;
  RunFailure unvouched;
  char restored[recordstore::kBlockSize];
  ByteString container_name;
  bool container_open = false;
  // The target's final name, and whether a different file there may be
  // replaced (--ersetzen).
  ByteString target_name;
  bool replace = false;
  KeyFile keys;
  // Where the final block is, with the container's index once one is made:
  // every block is looked up through it.
  FinalBlockLocator final_block;
  recordstore::SealMac seal_mac;
};

// First puts back the old files that a failed commit left hidden beside
// the container's or the key file's name (ReplayCommitJournalsOf; its
// failure, kWriteFailed, is returned). Opens the container and the key file
// read-only, both under the shared locks of their folders (one lock when
// they share one), taken in the fixed
// order of folder_locks.h: an encrypter puts a new pair in place only under
// the exclusive ones, so the two are always one pair. A
// container or key file that cannot be opened is no failure yet (see
// ReadKeys). Returns no failure; kContainerUnreadable when a lock cannot be
// taken.
RunFailure OpenPair(const ByteString& container_name, const ByteString& key_file_name,
                    Decryption* run);

// Checks `target_name` before anything is read: only nothing or a regular
// file may stand there, and not the container or the key file (by identity:
// a second name or another path counts). Returns no failure, or kWriteFailed
// (what stands there, or which of the pair it is).
RunFailure CheckTargetName(const ByteString& target_name, const Decryption& run);

// For a run with a restored target: a regular file at the target's name is
// only replaced when its bytes equal the restored ones (read back a block
// at a time), or with run->replace. Returns no failure; kWriteFailed when
// something other than a regular file stands there now, or the file differs
// or cannot be opened (the cause says how to go on); kReadFailed when a
// read failed.
RunFailure CheckExistingTarget(Decryption* run);

// First refuses a container that could not be opened (kContainerUnreadable).
// Unless the run only checks or writes to a stream, puts back an old target that a failed
// commit left hidden (ReplayCommitJournalsOf) and checks the target's name
// (CheckTargetName), each failure returned as kWriteFailed. Then walks and
// reads the key file (WalkKeyFile, HeaderMatches, ReadKeyFile, DecideSeal),
// looks up the final block (final_block_locator.h), passing over no value on the
// way, then makes the temporary target beside `target_name`: with the permission bits
// of the regular file of the user's own that it replaces, else 0600 (or
// opens the target stream, when there is one). Returns
// no failure; kKeyFileInvalid for a key file that cannot be opened, has no valid
// header, is refused by ReadKeyFile or has NB above kMaxBlockCount;
// DecideSeal's failure for a damaged seal (unless unchecked_allowed, which
// keeps it in `unvouched`); kKeyFileUnsealed for a check of a key file
// without a seal; kContainerUnreadable when the container
// could not be opened; kContainerDamaged when the final block is needed
// (last block length above 0) and absent or cut short; kReadFailed after a
// failed read; kWriteFailed when the target's name cannot be replaced (a
// folder; checked right after the container, before the key file is read)
// or the target cannot be made.
RunFailure ReadKeys(const ByteString& target_name, Decryption* run);

// Restores blocks 1 to NB - 2 with the primary key, per block one lookup and
// 16384 bytes (key bytes past the record's end) combined with the key
// straight into the target, the progress line of progress.h showing
// container bytes (restored again from the start when the final block's
// lookup turns out to differ from the lookup from the start); then the final
// block: the last block length in bytes, combined with "SekKey", or with the
// primary key when "SekKey" is empty and the block is a full one. When the
// key file is sealed, every byte written to the target goes into the seal's
// MAC, then the container's length as the seal's version binds it, and its
// tag is compared with the seal's in constant time at the end.
// For a check the restored bytes go into the MAC alone, nothing is written.
// To a target stream of a sealed pair, nothing is written before the seal
// has matched: a first pass checks, as for a check, a second writes.
// Returns no failure; at the first block that fails, kContainerDamaged (record
// absent or cut short), kReadFailed or kWriteFailed; kSealMismatch when the
// tags differ or the MAC cannot be made or fails (with unchecked_allowed
// kept in `unvouched` instead, and no failure returned).
RunFailure Restore(Decryption* run);

// Wipes the keys, checks a file already at the target's name
// (CheckExistingTarget), then puts the target in place of its final name
// (see CommitChannels) and closes the container and the key file. Returns no
// failure; the failure of CheckExistingTarget; kWriteFailed with the
// temporary target removed and the final name as it was.
// A target stream is written out and closed instead; kWriteFailed when not
// all its bytes went out.
RunFailure Commit(Decryption* run);

// Wipes the keys and closes every channel; a temporary target is removed.
// For a run that ends before Commit.
void CloseFiles(Decryption* run);

// The whole run on named files, step by step: the cryptographic library
// started (StartCryptoLibrary), OpenPair, ReadKeys, Restore, then Commit, or
// for a check CloseFiles. `log`, unless nullptr, gets the log line of each
// step before it. Returns no failure, or the first step's failure (the
// files are left to CloseFiles then).
RunFailure Decrypt(const ByteString& container_name, const ByteString& key_file_name,
                   const ByteString& target_name, Decryption* run,
                   void (*log)(const ByteString& line));

}  // namespace decrypter

#endif  // DECRYPTER_DECRYPTION_H_
