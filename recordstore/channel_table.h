// The channel table's entries and the buffer work that opening and closing
// (channels.cc) share with the transfers (channel_transfers.cc). For those
// two files alone; everyone else goes through channels.h.
#ifndef RECORDSTORE_CHANNEL_TABLE_H_
#define RECORDSTORE_CHANNEL_TABLE_H_

#include <cstdint>
#include <memory>

#include "platform/platform.h"
#include "recordstore/channels.h"
#include "recordstore/run_failure.h"

namespace recordstore {

constexpr int64_t kBufferSize = 1024 * 1024;
// A read-ahead window takes only this much of the buffer: every page of
// memory touched for the first time has its cost.
constexpr int64_t kWindowSize = 256 * 1024;

enum class Access { kRead, kWrite, kReadWrite };
enum class BufferUse { kEmpty, kReadWindow, kPendingWrite };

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
  std::unique_ptr<char[]> buffer;
  // A finished write run goes to the file in the background from here while
  // the next one fills `buffer` (see HandOffPending).
  std::unique_ptr<char[]> spare;
  int64_t spare_used = 0;
  BufferUse use = BufferUse::kEmpty;
  int64_t buffer_offset = 0;  // file offset of buffer[0]
  int64_t buffer_length = 0;  // bytes valid (window) or pending (write run)
  // Where the last read ended; -1 before the first. Only a read that goes
  // on from there fills a read-ahead window when it misses the window; any
  // other fetches just its own bytes, so that a lookup that passes over
  // values by position reads none of them.
  int64_t read_end = -1;
  int64_t bytes_fetched = 0;
  int64_t buffer_used = 0;    // how far the buffer has ever been filled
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

// Writes out a pending run, after any run of the channel's still being
// written. Returns false (and keeps the failure) when fewer bytes were
// stored; the pending bytes are dropped either way.
bool FlushPending(Channel* c);

// Starts writing the pending run in the background, after the run being
// written before it (of any channel); the channel goes on with its other
// buffer. Returns false when an earlier run of the channel's failed.
bool HandOffPending(Channel* c);

// Shows `size` bytes to the channel's tap, if it has one.
void Tap(const Channel& c, const char* bytes, int64_t size);

}  // namespace recordstore

#endif  // RECORDSTORE_CHANNEL_TABLE_H_
