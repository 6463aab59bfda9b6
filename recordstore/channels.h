// Numbered binary file channels 1 to 254, each a buffered file with its own
// position. Nothing here prints or stops the program. A channel reports one
// way: the first failure on it is kept with its cause (ChannelFailure), so
// that a run can refuse to report success after a lost byte and say why.
// What is asked of a number outside 1..254 or of a channel that is not open
// does nothing, and keeps no failure.
#ifndef RECORDSTORE_CHANNELS_H_
#define RECORDSTORE_CHANNELS_H_

#include <cstddef>
#include <cstdint>

#include "platform/bytes.h"
#include "platform/platform.h"
#include "recordstore/run_failure.h"

namespace recordstore {

using platform::ByteString;

struct SealMac;

constexpr int kFirstChannel = 1;
constexpr int kLastChannel = 254;

enum class OpenPolicy {
  // Existing file for reading and writing, never shortened; else a new empty
  // file (only when none exists); else the existing file read-only.
  kUpdateOrCreate,
  // Existing file for reading only.
  kReadOnly,
  // Created, or cut to zero length, for writing only.
  kWriteWithTruncation,
};

// Opens `name` on `channel`: afterwards it is open (ChannelOpen) with
// position 0 and the size recorded. It is not open when no step of the
// policy opens the file or the size cannot be measured; ChannelFailure then
// says why (kReadFailed for kReadOnly, else kWriteFailed). A channel open
// already is left as it was.
void OpenChannel(int channel, const ByteString& name, OpenPolicy policy);

// Opens `channel` on `file`, a pipe or another stream (standard input or
// output) that the channel then owns: read-only, or write-only when
// `writing`, always in order from where the stream stands; `name` is how
// failures name it. Its size reads 0. Nothing happens for kNoFile or a
// channel open already (which then does not own `file`).
void OpenStreamChannel(int channel, platform::FileHandle file, const ByteString& name,
                       bool writing);

// Opens `channel` read-and-write on a new temporary file with permission
// bits `mode` in the folder of `final_name`, to become that file on
// CommitChannels (pair_commit.h). Where the file system allows, the file has
// no name until then, so that nothing of it outlives the process; otherwise
// it is a hidden file beside the final name, removed by DiscardChannel and
// when the process ends by a signal (see platform.h). The channel is not
// open when the file cannot be made (ChannelFailure says why, kWriteFailed);
// one open already is left as it was.
void OpenTemporaryChannel(int channel, const ByteString& final_name, int mode);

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

// Writes `size` bytes at the position. When fewer bytes are stored (the
// position advances by those stored), on a read-only channel (nothing
// stored), or when writing out earlier buffered bytes fails on the way, the
// failure is kept for ChannelFailure and CloseAllChannels; so is one that
// only shows when the buffer is written out later.
void WriteBytes(int channel, const char* data, size_t size);
void WriteBytes(int channel, const ByteString& bytes);

// Reads the next `size` bytes into `destination`; bytes past the end of the
// file become 0 and the position advances by the bytes read. A write-only
// channel reads nothing (all zero). On a channel that is not open the
// destination is left as it was. A read error is kept for ChannelFailure and
// reads like the end of the file.
void ReadBytes(int channel, char* destination, size_t size);

// ReadBytes of `size` bytes from `from_channel`, each byte j combined with
// key[j] by exclusive or (bytes past the end of the file come out as the
// key's bytes), then WriteBytes of the result to `to_channel`: in one pass,
// straight into the written channel's buffer; failures kept as by those two.
// Nothing is read or written when either channel is not open or both are
// the same.
void TransferXorBytes(int from_channel, int to_channel, const char* key, size_t size);

// How many of the next `size` bytes the file holds from the position: what
// ReadBytes of `size` bytes would read. 0 when not open or write-only.
int64_t BytesHeld(int channel, int64_t size);
// Advances the position exactly as ReadBytes of `size` bytes would, without
// reading them. Returns the bytes passed over.
int64_t SkipBytes(int channel, int64_t size);

// The integer as 4 bytes little-endian; missing bytes read as 0, and a
// channel that is not open reads 0.
void WriteInt32(int channel, int32_t value);
int32_t ReadInt32(int channel);

// The position, 0-based; 0 when the channel is not open.
int64_t ChannelPosition(int channel);
// Moves the position to `offset`; an offset below 0 leaves it where it is.
void SetChannelPosition(int channel, int64_t offset);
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
