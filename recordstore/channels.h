// Numbered binary file channels 1 to 254, each a buffered file with its own
// position. Nothing here prints or stops the program; every transfer yields a
// status, and the first failure on a channel is kept with its cause
// (ChannelFailure), so that a run can refuse to report success after a lost
// byte and say why.
#ifndef RECORDSTORE_CHANNELS_H_
#define RECORDSTORE_CHANNELS_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "platform/bytes.h"
#include "platform/platform.h"
#include "recordstore/run_failure.h"

namespace recordstore {

using platform::ByteString;

struct SealMac;

constexpr int kFirstChannel = 1;
constexpr int kLastChannel = 254;

// Channel statuses.
constexpr int kStatusDone = 0;        // done; a read that found fewer bytes included
constexpr int kStatusRefused = 1;     // channel not open, zero-byte read, bad number,
                                      // open already, size not measurable
constexpr int kStatusCannotOpen = 2;  // no open step succeeded
constexpr int kStatusShortWrite = 3;  // fewer bytes stored than asked, or a failed move

enum class OpenPolicy {
  // Existing file for reading and writing, never shortened; else a new empty
  // file (only when none exists); else the existing file read-only.
  kUpdateOrCreate,
  // Existing file for reading only.
  kReadOnly,
  // Created, or cut to zero length, for writing only.
  kWriteWithTruncation,
};

// Opens `name` on `channel`. Returns kStatusDone with position 0 and the size
// recorded; kStatusRefused for a number outside 1..254, an open channel (left
// as it was) or a size that cannot be measured; kStatusCannotOpen when no
// step of the policy opens the file. The last two keep their cause for
// ChannelFailure (kReadFailed for kReadOnly, else kWriteFailed).
int OpenChannel(int channel, const ByteString& name, OpenPolicy policy);

// Opens `channel` on `file`, a pipe or another stream (standard input or
// output) that the channel then owns: read-only, or write-only when
// `writing`, always in order from where the stream stands; `name` is how
// failures name it. Its size reads 0. Returns kStatusDone; kStatusRefused for
// a bad number, an open channel or kNoFile.
int OpenStreamChannel(int channel, platform::FileHandle file, const ByteString& name,
                      bool writing);

// Opens `channel` read-and-write on a new temporary file with permission
// bits `mode` in the folder of `final_name`, to become that file on
// CommitChannels. Where the file system allows, the file has no name until
// then, so that nothing of it outlives the process; otherwise it is a hidden
// file beside the final name, removed by DiscardChannel and when the process
// ends by a signal (see platform.h). Returns kStatusDone, kStatusRefused (bad
// number, open already) or kStatusCannotOpen (its cause kept as above).
int OpenTemporaryChannel(int channel, const ByteString& final_name, int mode);

// For channels from OpenTemporaryChannel (at most 8): writes out each buffer,
// fsyncs, names and closes each file; only when all of that succeeded for
// every channel and no earlier write on any of them failed, puts each
// temporary file in place of its final name, in the given order, and fsyncs
// their folders (PutFilesInPlace). That happens as one step: under the
// exclusive locks of every folder the final names lie in (folder_locks.h,
// each waited for up to kFolderLockWaitMs), with the fatal signals held
// back; under those locks it first puts back the old files that an earlier
// failed commit of these names left at hidden names (commit_journal.h),
// then clears the hidden names that killed runs left beside the final names.
// The channels are not open afterwards. Returns no failure (kNone) with every
// new file in place; with every final file as it was and every temporary
// file removed, the first failure (kWriteFailed) when anything failed: an
// earlier write on one of the channels, a sync, the wait for the lock (the
// program's own reason), an old file of an earlier commit that cannot be put
// back, a rename, the folders' sync (the files put in place are then taken
// back; one that cannot be stays journaled); or for a channel that is no
// temporary one.
RunFailure CommitChannels(std::initializer_list<int> channels);

// For a channel from OpenTemporaryChannel: closes it and removes its
// temporary file. Returns false when the removal failed.
bool DiscardChannel(int channel);

// Writes out and closes every open channel, lowest number first, whatever
// fails on the way; a temporary channel is discarded. Returns true when every
// channel's bytes were written out and its file closed cleanly, false when
// any write, flush or close on any channel failed since it was opened or a
// temporary channel had to be discarded. The failures stay for
// ChannelFailure.
bool CloseAllChannels();

// Writes `size` bytes at the position. Returns kStatusDone; kStatusRefused on
// a channel that is not open (nothing written); kStatusShortWrite when fewer
// bytes were stored (the position advances by those stored), on a read-only
// channel (nothing stored), or when writing out earlier buffered bytes failed
// on the way. A failure that only shows when the buffer is written out later
// is kept for ChannelFailure and CloseAllChannels.
int WriteBytes(int channel, const char* data, size_t size);
int WriteBytes(int channel, const ByteString& bytes);

// Reads the next `size` bytes into `destination`; bytes past the end of the
// file become 0 and the position advances by the bytes read. Returns
// kStatusDone (also for a short read); kStatusRefused on a channel that is
// not open (destination unchanged) or for size 0. A write-only channel reads
// nothing (all zero, status kStatusDone). A read error is kept for
// ChannelFailure and reads like the end of the file.
int ReadBytes(int channel, char* destination, size_t size);

// ReadBytes of `size` bytes from `from_channel`, each byte j combined with
// key[j] by exclusive or (bytes past the end of the file come out as the
// key's bytes), then WriteBytes of the result to `to_channel`: in one pass,
// straight into the written channel's buffer. Returns as WriteBytes; kStatusRefused (nothing
// read or written) when either channel is not open or both are the same.
int TransferXorBytes(int from_channel, int to_channel, const char* key, size_t size);

// How many of the next `size` bytes the file holds from the position: what
// ReadBytes of `size` bytes would read. 0 when not open or write-only.
int64_t BytesHeld(int channel, int64_t size);
// Advances the position exactly as ReadBytes of `size` bytes would, without
// reading them. Returns the bytes passed over.
int64_t SkipBytes(int channel, int64_t size);

// The integer as 4 bytes little-endian; missing bytes read as 0.
int WriteInt32(int channel, int32_t value);
int ReadInt32(int channel, int32_t* value);

// The position, 0-based; 0 when the channel is not open.
int64_t ChannelPosition(int channel);
// Moves the position to `offset`. Returns kStatusDone, kStatusRefused (not
// open) or kStatusShortWrite (offset below 0).
int SetChannelPosition(int channel, int64_t offset);
// The file's size now, buffered bytes included; 0 when not open or unknown.
int64_t ChannelSize(int channel);
// True when the channel is not open or its position has reached the size
// recorded on opening (later writes do not move that limit).
bool AtEnd(int channel);

// A channel's tap, the seal's MAC, takes every byte that passes through the
// channel, in order: on a read the bytes the file held, before a key is
// combined with them (not the zero or key bytes that stand in past its end);
// on a write the bytes written. Sets the channel's tap; nullptr removes it.
// Opening a channel removes it too. Does nothing on a channel that is not
// open.
void SetChannelTap(int channel, SealMac* mac);

// Bytes fetched from the file since the channel was opened, read-ahead
// included; 0 when not open.
int64_t ChannelBytesFetched(int channel);

// True when the file's size, modification time, change time or identity
// (device and inode) differs from when the channel was opened, or can no
// longer be read (its failure then kept for ChannelFailure: kReadFailed,
// "stat"); false when not open, and for a stream.
bool ChannelFileChanged(int channel);

// True for an open channel.
bool ChannelOpen(int channel);

// The first failure on the channel since it was last opened, or why that
// open failed: kReadFailed or kWriteFailed, the call, the file as opened (a
// temporary channel's final name) and the system's error code. Kept after
// the channel is closed, until it is opened again. Kind kNone when there is
// none, and for a number outside 1..254.
const RunFailure& ChannelFailure(int channel);

}  // namespace recordstore

#endif  // RECORDSTORE_CHANNELS_H_
