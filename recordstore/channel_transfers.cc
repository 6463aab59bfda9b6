// The transfers on open channels, through their buffers
// (channel_buffer.h): writes, reads, reads combined with a key on their way
// to another channel, and positions.
#include <algorithm>
#include <cstring>

#include "platform/platform.h"
#include "recordstore/channel_table.h"
#include "recordstore/channels.h"
#include "recordstore/little_endian.h"

namespace recordstore {

void WriteBytes(int channel, const char* data, size_t size) {
  Channel* c = OpenChannelAt(channel);
  if (c == nullptr || size == 0) return;
  if (!CanWrite(*c)) {
    KeepFailure(c, kWriteFailed, "write", 0, "nur zum Lesen geoeffnet");
    return;
  }
  int64_t count = static_cast<int64_t>(size);
  Tap(*c, data, count);
  char* place = ReservePending(c, count);
  if (place != nullptr) {
    std::memcpy(place, data, size);
    AppendPending(c, count);
  } else {
    int64_t stored = platform::WriteFileAt(c->file, data, count, FileOffset(*c, c->position));
    if (stored < count) {
      KeepFailure(c, kWriteFailed, "write", platform::LastSystemError(),
                  "nicht alle Bytes geschrieben");
    }
    c->position += stored;
    c->known_end = std::max(c->known_end, c->position);
  }
}

void WriteBytes(int channel, const ByteString& bytes) {
  WriteBytes(channel, bytes.data(), bytes.size());
}

namespace {

// ReadBytes, each byte combined with key[j] on its way when `key` is given.
void ReadBytesWith(int channel, char* destination, const char* key, size_t size) {
  Channel* c = OpenChannelAt(channel);
  if (c == nullptr || size == 0) return;
  const int64_t wanted = static_cast<int64_t>(size);
  const int64_t got = CanRead(*c) ? FetchBytes(c, c->position, destination, key, wanted) : 0;
  if (key != nullptr) {
    std::memcpy(destination + got, key + got, static_cast<size_t>(wanted - got));
  } else {
    std::memset(destination + got, 0, static_cast<size_t>(wanted - got));
  }
  c->position += got;
  // Only bytes really read show where the file ends; a read from past the end
  // finds none and says nothing about it.
  if (got > 0) c->known_end = std::max(c->known_end, c->position);
}

}  // namespace

void ReadBytes(int channel, char* destination, size_t size) {
  ReadBytesWith(channel, destination, nullptr, size);
}

void TransferXorBytes(int from_channel, int to_channel, const char* key, size_t size) {
  Channel* from = OpenChannelAt(from_channel);
  Channel* to = OpenChannelAt(to_channel);
  if (from == nullptr || to == nullptr || from == to || size == 0) return;
  int64_t count = static_cast<int64_t>(size);
  char* place = nullptr;
  if (CanWrite(*to) && count < kBufferSize) place = ReservePending(to, count);
  if (place != nullptr) {
    // Read and combined straight into the pending run: no copy in between.
    ReadBytesWith(from_channel, place, key, size);
    Tap(*to, place, count);
    AppendPending(to, count);
    return;
  }
  // Too many bytes for one run, or a channel that cannot be written: piece
  // by piece through a block of our own, to the same effect.
  char piece[16384];
  for (size_t done = 0; done < size; done += sizeof piece) {
    size_t n = std::min(sizeof piece, size - done);
    ReadBytesWith(from_channel, piece, key + done, n);
    WriteBytes(to_channel, piece, n);
  }
  platform::WipeBytes(piece, sizeof piece);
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

void WriteInt32(int channel, int32_t value) {
  char bytes[4];
  EncodeLittleEndian(static_cast<uint32_t>(value), bytes, sizeof bytes);
  WriteBytes(channel, bytes, sizeof bytes);
}

int32_t ReadInt32(int channel) {
  char bytes[4] = {};
  ReadBytes(channel, bytes, sizeof bytes);
  return static_cast<int32_t>(static_cast<uint32_t>(DecodeLittleEndian(bytes, sizeof bytes)));
}

int64_t ChannelPosition(int channel) {
  Channel* c = OpenChannelAt(channel);
  return c == nullptr ? 0 : c->position;
}

void SetChannelPosition(int channel, int64_t offset) {
  Channel* c = OpenChannelAt(channel);
  if (c == nullptr || offset < 0) return;
  c->position = offset;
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
