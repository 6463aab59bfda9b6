// The transfers on open channels: buffered writes, reads through a
// read-ahead window, reads combined with a key on their way to another
// channel, and positions.
#include <algorithm>
#include <cstring>

#include "platform/platform.h"
#include "recordstore/channel_table.h"
#include "recordstore/channels.h"
#include "recordstore/little_endian.h"
#include "recordstore/xor_bytes.h"

namespace recordstore {

namespace {

// Makes room for `count` bytes at the position in the pending run, writing
// out the old run first when the bytes do not continue it. Returns where the
// bytes go, or nullptr when they are too many for the buffer (they are then
// written straight to the file). `failed` is set when writing out failed.
char* ReservePending(Channel* c, int64_t count, bool* failed) {
  if (c->use == BufferUse::kReadWindow) {
    c->use = BufferUse::kEmpty;  // the window would go stale
  }
  bool continues_run = c->use == BufferUse::kPendingWrite &&
                       c->position == c->buffer_offset + c->buffer_length &&
                       c->buffer_length + count <= kBufferSize;
  if (continues_run) return c->buffer.get() + c->buffer_length;
  if (count < kBufferSize && c->use == BufferUse::kPendingWrite && c->buffer_length > 0) {
    // The run is complete: it is written while the next one fills.
    if (!HandOffPending(c)) *failed = true;
  } else if (!FlushPending(c)) {
    *failed = true;
  }
  if (count >= kBufferSize) return nullptr;
  c->use = BufferUse::kPendingWrite;
  c->buffer_offset = c->position;
  c->buffer_length = 0;
  return c->buffer.get();
}

// Takes `count` bytes placed where ReservePending said into the run.
void CommitPending(Channel* c, int64_t count) {
  c->buffer_length += count;
  c->buffer_used = std::max(c->buffer_used, c->buffer_length);
  c->position += count;
  c->known_end = std::max(c->known_end, c->position);
}

}  // namespace

int WriteBytes(int channel, const char* data, size_t size) {
  Channel* c = OpenChannelAt(channel);
  if (c == nullptr) return kStatusRefused;
  if (size == 0) return kStatusDone;
  if (!CanWrite(*c)) {
    KeepFailure(c, kWriteFailed, "write", 0, "nur zum Lesen geoeffnet");
    return kStatusShortWrite;
  }
  int64_t count = static_cast<int64_t>(size);
  Tap(*c, data, count);
  bool failed = false;
  char* place = ReservePending(c, count, &failed);
  if (place != nullptr) {
    std::memcpy(place, data, size);
    CommitPending(c, count);
  } else {
    int64_t stored = platform::WriteFileAt(c->file, data, count, FileOffset(*c, c->position));
    if (stored < count) {
      failed = true;
      KeepFailure(c, kWriteFailed, "write", platform::LastSystemError(),
                  "nicht alle Bytes geschrieben");
    }
    c->position += stored;
    c->known_end = std::max(c->known_end, c->position);
  }
  return failed ? kStatusShortWrite : kStatusDone;
}

int WriteBytes(int channel, const ByteString& bytes) {
  return WriteBytes(channel, bytes.data(), bytes.size());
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

// ReadBytes, each byte combined with key[j] on its way when `key` is given.
int ReadBytesWith(int channel, char* destination, const char* key, size_t size) {
  Channel* c = OpenChannelAt(channel);
  if (c == nullptr || size == 0) return kStatusRefused;
  int64_t wanted = static_cast<int64_t>(size);
  int64_t got = 0;
  if (CanRead(*c)) {
    FlushPending(c);
    const bool goes_on = c->position == c->read_end;
    while (got < wanted) {
      int64_t at = c->position + got;
      if (c->use == BufferUse::kReadWindow && at >= c->buffer_offset &&
          at < c->buffer_offset + c->buffer_length) {
        int64_t n = std::min(wanted - got, c->buffer_offset + c->buffer_length - at);
        Tap(*c, c->buffer.get() + (at - c->buffer_offset), n);
        CopyBytes(destination + got, c->buffer.get() + (at - c->buffer_offset),
                  key == nullptr ? nullptr : key + got, static_cast<size_t>(n));
        got += n;
        continue;
      }
      if (!goes_on || wanted - got >= kWindowSize) {  // straight into the destination
        int64_t n =
            platform::ReadFileAt(c->file, destination + got, wanted - got, FileOffset(*c, at));
        if (n < 0) {
          KeepFailure(c, kReadFailed, "read", platform::LastSystemError());
          break;
        }
        c->bytes_fetched += n;
        Tap(*c, destination + got, n);
        if (key != nullptr) {
          XorBytes(destination + got, destination + got, key + got, static_cast<size_t>(n));
        }
        got += n;
        break;  // a short read is the end of the file
      }
      int64_t n = platform::ReadFileAt(c->file, c->buffer.get(), kWindowSize, FileOffset(*c, at));
      if (n < 0) {
        KeepFailure(c, kReadFailed, "read", platform::LastSystemError());
        c->use = BufferUse::kEmpty;
        break;
      }
      c->bytes_fetched += n;
      c->use = BufferUse::kReadWindow;
      c->buffer_offset = at;
      c->buffer_length = n;
      c->buffer_used = std::max(c->buffer_used, n);
      if (n == 0) break;
    }
  }
  if (key != nullptr) {
    std::memcpy(destination + got, key + got, static_cast<size_t>(wanted - got));
  } else {
    std::memset(destination + got, 0, static_cast<size_t>(wanted - got));
  }
  c->position += got;
  c->read_end = c->position;
  // Only bytes really read show where the file ends; a read from past the end
  // finds none and says nothing about it.
  if (got > 0) c->known_end = std::max(c->known_end, c->position);
  return kStatusDone;
}

}  // namespace

int ReadBytes(int channel, char* destination, size_t size) {
  return ReadBytesWith(channel, destination, nullptr, size);
}

int TransferXorBytes(int from_channel, int to_channel, const char* key, size_t size) {
  Channel* from = OpenChannelAt(from_channel);
  Channel* to = OpenChannelAt(to_channel);
  if (from == nullptr || to == nullptr || from == to) return kStatusRefused;
  if (size == 0) return kStatusDone;
  int64_t count = static_cast<int64_t>(size);
  bool failed = false;
  char* place = nullptr;
  if (CanWrite(*to) && count < kBufferSize) place = ReservePending(to, count, &failed);
  if (place != nullptr) {
    // Read and combined straight into the pending run: no copy in between.
    ReadBytesWith(from_channel, place, key, size);
    Tap(*to, place, count);
    CommitPending(to, count);
    return failed ? kStatusShortWrite : kStatusDone;
  }
  // Too many bytes for one run, or a channel that cannot be written: piece
  // by piece through a block of our own, to the same effect.
  char piece[16384];
  int status = kStatusDone;
  for (size_t done = 0; done < size; done += sizeof piece) {
    size_t n = std::min(sizeof piece, size - done);
    ReadBytesWith(from_channel, piece, key + done, n);
    if (WriteBytes(to_channel, piece, n) != kStatusDone) status = kStatusShortWrite;
  }
  platform::WipeBytes(piece, sizeof piece);
  return status;
}

int64_t BytesHeld(int channel, int64_t size) {
  Channel* c = OpenChannelAt(channel);
  if (c == nullptr || size <= 0 || !CanRead(*c)) return 0;
  if (c->known_end - c->position < size) {
    // Perhaps the file grew under us: measure it again.
    FlushPending(c);
    int64_t now = platform::FileSize(c->file);
    if (now >= 0) c->known_end = now;
  }
  return std::clamp<int64_t>(c->known_end - c->position, 0, size);
}

int64_t SkipBytes(int channel, int64_t size) {
  int64_t held = BytesHeld(channel, size);
  if (held > 0) OpenChannelAt(channel)->position += held;  // held only when open
  return held;
}

int WriteInt32(int channel, int32_t value) {
  char bytes[4];
  EncodeLittleEndian(static_cast<uint32_t>(value), bytes, sizeof bytes);
  return WriteBytes(channel, bytes, sizeof bytes);
}

int ReadInt32(int channel, int32_t* value) {
  char bytes[4];
  int status = ReadBytes(channel, bytes, sizeof bytes);
  if (status != kStatusDone) return status;
  *value = static_cast<int32_t>(static_cast<uint32_t>(DecodeLittleEndian(bytes, sizeof bytes)));
  return kStatusDone;
}

int64_t ChannelPosition(int channel) {
  Channel* c = OpenChannelAt(channel);
  return c == nullptr ? 0 : c->position;
}

int SetChannelPosition(int channel, int64_t offset) {
  Channel* c = OpenChannelAt(channel);
  if (c == nullptr) return kStatusRefused;
  if (offset < 0) return kStatusShortWrite;
  c->position = offset;
  return kStatusDone;
}

int64_t ChannelSize(int channel) {
  Channel* c = OpenChannelAt(channel);
  if (c == nullptr) return 0;
  FlushPending(c);
  int64_t size = platform::FileSize(c->file);
  if (size < 0) return 0;
  c->known_end = size;
  return size;
}

bool AtEnd(int channel) {
  Channel* c = OpenChannelAt(channel);
  return c == nullptr || c->position >= c->recorded_size;
}

}  // namespace recordstore
