// The read window, the pending run, the spare block and the background
// writer of the channels' buffers.
#include "recordstore/channel_buffer.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/platform.h"
#include "recordstore/channel_table.h"
#include "recordstore/xor_bytes.h"

namespace recordstore {

namespace {

// The run being written in the background, if any: its channel and length.
// Its bytes are in that channel's spare block.
Channel* writing_channel = nullptr;
int64_t writing_size = 0;

// A write that stored fewer bytes than it had: the failure is kept, and the
// file's end is where it really is.
void KeepWriteFailure(Channel* c, int system_error) {
  KeepFailure(c, kWriteFailed, "write", system_error, "nicht alle Bytes geschrieben");
  int64_t size = platform::FileSize(c->file);
  if (size >= 0) c->known_end = size;
}

// Waits for the background write, if any. Returns false when it failed (the
// failure is kept with its channel).
bool SettleBackgroundWrite() {
  if (writing_channel == nullptr) return true;
  Channel* c = writing_channel;
  writing_channel = nullptr;
  int error = 0;
  if (platform::FinishBackgroundWrite(&error) == writing_size) return true;
  KeepWriteFailure(c, error);
  return false;
}

// The same for the channel's own run only: afterwards its file holds every
// byte handed off so far. Returns false when their write failed.
bool Settle(Channel* c) { return writing_channel != c || SettleBackgroundWrite(); }

// Starts writing the pending run in the background, after the run being
// written before it (of any channel: a failure of that one is kept with its
// channel); the channel goes on with its other block.
void HandOffPending(Channel* c) {
  ChannelBuffer* b = &c->buffer;
  SettleBackgroundWrite();
  if (!b->spare) b->spare.reset(new char[kBufferSize]);
  std::swap(b->bytes, b->spare);
  std::swap(b->used, b->spare_used);
  writing_channel = c;
  writing_size = b->length;
  platform::StartBackgroundWrite(c->file, b->spare.get(), b->length, FileOffset(*c, b->offset));
  b->use = BufferUse::kEmpty;
  b->length = 0;
}

}  // namespace

void StartBuffer(Channel* c) {
  ChannelBuffer* b = &c->buffer;
  if (!b->bytes) b->bytes.reset(new char[kBufferSize]);
  b->use = BufferUse::kEmpty;
  b->offset = 0;
  b->length = 0;
  b->read_end = -1;
  b->fetched = 0;
}

void DropPending(Channel* c) {
  Settle(c);
  c->buffer.use = BufferUse::kEmpty;
}

void ReleaseBuffer(Channel* c) {
  ChannelBuffer* b = &c->buffer;
  Settle(c);
  if (b->bytes) platform::WipeBytes(b->bytes.get(), static_cast<size_t>(b->used));
  if (b->spare) platform::WipeBytes(b->spare.get(), static_cast<size_t>(b->spare_used));
  b->used = 0;
  b->spare_used = 0;
  b->bytes.reset();
  b->spare.reset();
  b->use = BufferUse::kEmpty;
}

char* ReservePending(Channel* c, int64_t count) {
  ChannelBuffer* b = &c->buffer;
  if (b->use == BufferUse::kReadWindow) {
    b->use = BufferUse::kEmpty;  // the window would go stale
  }
  bool continues_run = b->use == BufferUse::kPendingWrite &&
                       c->position == b->offset + b->length && b->length + count <= kBufferSize;
  if (continues_run) return b->bytes.get() + b->length;
  if (count < kBufferSize && b->use == BufferUse::kPendingWrite && b->length > 0) {
    // The run is complete: it is written while the next one fills.
    HandOffPending(c);
  } else {
    FlushPending(c);
  }
  if (count >= kBufferSize) return nullptr;
  b->use = BufferUse::kPendingWrite;
  b->offset = c->position;
  b->length = 0;
  return b->bytes.get();
}

void AppendPending(Channel* c, int64_t count) {
  ChannelBuffer* b = &c->buffer;
  b->length += count;
  b->used = std::max(b->used, b->length);
  c->position += count;
  c->known_end = std::max(c->known_end, c->position);
}

bool FlushPending(Channel* c) {
  ChannelBuffer* b = &c->buffer;
  bool settled = Settle(c);
  if (b->use != BufferUse::kPendingWrite) return settled;
  int64_t stored =
      platform::WriteFileAt(c->file, b->bytes.get(), b->length, FileOffset(*c, b->offset));
  bool done = stored == b->length;
  const int error = done ? 0 : platform::LastSystemError();
  b->use = BufferUse::kEmpty;
  b->length = 0;
  if (!done) KeepWriteFailure(c, error);
  return settled && done;
}

namespace {

// Copies `size` bytes to `destination`, combined with the key's bytes when
// `key` is given.
void CopyBytes(char* destination, const char* source, const char* key, size_t size) {
  if (key != nullptr) {
    XorBytes(destination, source, key, size);
  } else {
    std::memcpy(destination, source, size);
  }
}

// Serves what it can of `wanted` bytes at `at` from the read window. Returns
// the bytes served; 0 when the window does not hold byte `at`.
int64_t ServeFromWindow(Channel* c, int64_t at, char* destination, const char* key,
                        int64_t wanted) {
  const ChannelBuffer& b = c->buffer;
  if (b.use != BufferUse::kReadWindow || at < b.offset || at >= b.offset + b.length) return 0;
  const int64_t n = std::min(wanted, b.offset + b.length - at);
  const char* from = b.bytes.get() + (at - b.offset);
  Tap(*c, from, n);
  CopyBytes(destination, from, key, static_cast<size_t>(n));
  return n;
}

// Reads `wanted` bytes at `at` straight into `destination`. Returns the
// bytes read; -1 after a read error (kept).
int64_t ReadStraight(Channel* c, int64_t at, char* destination, const char* key,
                     int64_t wanted) {
  const int64_t n = platform::ReadFileAt(c->file, destination, wanted, FileOffset(*c, at));
  if (n < 0) {
    KeepFailure(c, kReadFailed, "read", platform::LastSystemError());
    return -1;
  }
  c->buffer.fetched += n;
  Tap(*c, destination, n);
  if (key != nullptr) XorBytes(destination, destination, key, static_cast<size_t>(n));
  return n;
}

// Fills the read window from `at`. Returns the bytes it holds; -1 after a
// read error (kept; the window is then empty).
int64_t FillWindow(Channel* c, int64_t at) {
  ChannelBuffer* b = &c->buffer;
  const int64_t n = platform::ReadFileAt(c->file, b->bytes.get(), kWindowSize, FileOffset(*c, at));
  if (n < 0) {
    KeepFailure(c, kReadFailed, "read", platform::LastSystemError());
    b->use = BufferUse::kEmpty;
    return -1;
  }
  b->fetched += n;
  b->use = BufferUse::kReadWindow;
  b->offset = at;
  b->length = n;
  b->used = std::max(b->used, n);
  return n;
}

}  // namespace

int64_t FetchBytes(Channel* c, int64_t at, char* destination, const char* key, int64_t wanted) {
  FlushPending(c);
  const bool goes_on = at == c->buffer.read_end;
  int64_t got = 0;
  while (got < wanted) {
    const char* key_part = key == nullptr ? nullptr : key + got;
    const int64_t served = ServeFromWindow(c, at + got, destination + got, key_part, wanted - got);
    if (served > 0) {
      got += served;
      continue;
    }
    if (!goes_on || wanted - got >= kWindowSize) {
      // A short read is the end of the file.
      got += std::max<int64_t>(ReadStraight(c, at + got, destination + got, key_part, wanted - got),
                               0);
      break;
    }
    if (FillWindow(c, at + got) <= 0) break;
  }
  c->buffer.read_end = at + got;
  return got;
}

}  // namespace recordstore
