// The channel table's entries, for the files that make up the channels
// (channels.cc, channel_buffer.cc, channel_transfers.cc) alone; everyone
// else goes through channels.h.
#ifndef RECORDSTORE_CHANNEL_TABLE_H_
#define RECORDSTORE_CHANNEL_TABLE_H_

#include <cstdint>

#include "platform/platform.h"
#include "recordstore/channel_buffer.h"
#include "recordstore/channels.h"
#include "recordstore/run_failure.h"

namespace recordstore {

enum class Access { kRead, kWrite, kReadWrite };

// One entry of the table; `open` tells whether it is in use.
struct Channel {
  bool open = false;
  platform::FileHandle file = platform::kNoFile;
  Access access = Access::kRead;
  int64_t recorded_size = 0;
  int64_t position = 0;
  // The file's end as far as this channel knows: its size at opening or
  // the end of any later write, whichever is further.
  int64_t known_end = 0;
  ChannelBuffer buffer;  // channel_buffer.h
  // The first failure since the channel was opened, or why it could not be
  // opened; kept until the number is opened again.
  RunFailure failure;
  // Any failure but a read's, first or not: bytes of the file may be lost.
  bool lost_bytes = false;
  ByteString name;  // the file as opened; a temporary channel's final name
  bool temporary = false;
  // A pipe or another stream: read or written in order, never at an offset.
  bool stream = false;
  SealMac* tap = nullptr;
  ByteString temporary_name;  // empty while the file has no name
  ByteString final_name;
  platform::FileStamp stamp;  // the file when opened: what shows a change
};

// The entry of an open channel; nullptr for a number outside 1..254 or a
// channel that is not open.
Channel* OpenChannelAt(int channel);

inline bool CanRead(const Channel& c) { return c.access != Access::kWrite; }
// Where a read or write at `offset` of the channel's goes in its file.
inline int64_t FileOffset(const Channel& c, int64_t offset) {
  return c.stream ? platform::kStreamOffset : offset;
}
inline bool CanWrite(const Channel& c) { return c.access != Access::kRead; }

// Keeps the failure of `operation` with the error code taken right after
// it, unless the channel has one already; `reason` when there is no code.
void KeepFailure(Channel* c, FailureKind kind, const char* operation, int system_error,
                 const char* reason = "");
constexpr FailureKind kReadFailed = FailureKind::kReadFailed;
constexpr FailureKind kWriteFailed = FailureKind::kWriteFailed;

// Shows `size` bytes to the channel's tap, if it has one.
void Tap(const Channel& c, const char* bytes, int64_t size);

}  // namespace recordstore

#endif  // RECORDSTORE_CHANNEL_TABLE_H_
