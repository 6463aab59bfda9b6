// A channel's buffer, for channels.cc and channel_transfers.cc alone. One
// block of memory holds either a read window of the file (read ahead from
// where the last read ended) or a pending run of bytes to be written at one
// offset; never both. A complete run goes to the file in the background from
// a spare block while the next run fills the first: one run of one channel
// at a time, after the run before it. Every operation that needs the file as
// written waits for that write first.
#ifndef RECORDSTORE_CHANNEL_BUFFER_H_
#define RECORDSTORE_CHANNEL_BUFFER_H_

#include <cstdint>
#include <memory>

namespace recordstore {

constexpr int64_t kBufferSize = 1024 * 1024;
// A read window takes only this much of the buffer: every page of memory
// touched for the first time has its cost.
constexpr int64_t kWindowSize = 256 * 1024;

enum class BufferUse { kEmpty, kReadWindow, kPendingWrite };

struct ChannelBuffer {
  std::unique_ptr<char[]> bytes;
  // A finished run is written in the background from here while the next
  // one fills `bytes` (see ReservePending).
  std::unique_ptr<char[]> spare;
  BufferUse use = BufferUse::kEmpty;
  int64_t offset = 0;      // file offset of bytes[0]
  int64_t length = 0;      // bytes valid (window) or pending (run)
  int64_t used = 0;        // how far `bytes` has ever been filled
  int64_t spare_used = 0;  // the same for `spare`
  // Where the last read ended; -1 before the first. Only a read that goes
  // on from there fills a read window when it misses the window; any other
  // fetches just its own bytes, so that a lookup that passes over values by
  // position reads none of them.
  int64_t read_end = -1;
  int64_t fetched = 0;  // bytes read from the file, read-ahead included
};

struct Channel;  // channel_table.h

// Makes the buffer ready for a newly opened file: allocated (unless it is
// already) and empty. An allocation that fails ends the program.
void StartBuffer(Channel* c);

// Drops the pending bytes, after the background write of the channel's.
void DropPending(Channel* c);

// Gives both blocks of memory back, wiped first (they may have held key
// bytes), after the background write of the channel's.
void ReleaseBuffer(Channel* c);

// Makes room for `count` bytes at the channel's position in the pending
// run, first handing the old run to the background writer (or writing it
// out) when the bytes do not continue it; a read window is dropped. Returns
// where the bytes go, or nullptr when they are too many for the buffer (the
// caller writes them straight to the file). A failure to write out the old
// run is kept for ChannelFailure.
char* ReservePending(Channel* c, int64_t count);

// Takes `count` bytes, placed where ReservePending said, into the run: the
// position and the file's known end advance.
void AppendPending(Channel* c, int64_t count);

// Writes out the pending run, after any run of the channel's still being
// written in the background. Returns false (and keeps the failure) when
// fewer bytes were stored; the pending bytes are dropped either way.
bool FlushPending(Channel* c);

// Reads up to `wanted` bytes of the file from offset `at` into
// `destination`, each byte j combined with key[j] when `key` is given, and
// shows the file's bytes to the channel's tap: through the read window, or
// straight into `destination` for a read that does not go on from the last
// one or is a window's size or more. Writes out pending bytes first.
// Returns the bytes read: fewer at the end of the file, or after a read
// error (kept for ChannelFailure).
int64_t FetchBytes(Channel* c, int64_t at, char* destination, const char* key, int64_t wanted);

}  // namespace recordstore

#endif  // RECORDSTORE_CHANNEL_BUFFER_H_
