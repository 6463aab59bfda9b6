// The channel table: opening, closing and what is asked of a channel, and
// the writing out of buffered runs. Each open channel has one buffer that
// holds either a read-ahead window of the file or a run of pending bytes to
// be written at one offset; never both. A complete run is written in the
// background from a second buffer while the next one fills; every operation
// that needs the file as written waits for it first. The transfers are in
// channel_transfers.cc.
#include "recordstore/channels.h"

#include <utility>

#include "platform/platform.h"
#include "recordstore/channel_table.h"
#include "recordstore/seal.h"
#include "recordstore/temporary_channels.h"

namespace recordstore {

namespace {

Channel channels[kLastChannel + 1];

// The run being written in the background, if any: its channel and length.
// Its bytes are in that channel's spare buffer.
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

// The same for the channel's own bytes only: afterwards its file holds every
// byte handed off so far. Returns false when their write failed.
bool Settle(Channel* c) { return writing_channel != c || SettleBackgroundWrite(); }

}  // namespace

void KeepFailure(Channel* c, FailureKind kind, const char* operation, int system_error,
                 const char* reason) {
  if (kind != kReadFailed) c->lost_bytes = true;
  if (Failed(c->failure)) return;
  c->failure = Fail(kind, platform::CallFailure(operation, c->name, system_error, reason));
}

Channel* OpenChannelAt(int channel) {
  if (channel < kFirstChannel || channel > kLastChannel) return nullptr;
  Channel* c = &channels[channel];
  return c->open ? c : nullptr;
}

bool FlushPending(Channel* c) {
  bool settled = Settle(c);
  if (c->use != BufferUse::kPendingWrite) return settled;
  int64_t stored =
      platform::WriteFileAt(c->file, c->buffer.get(), c->buffer_length,
                            FileOffset(*c, c->buffer_offset));
  bool done = stored == c->buffer_length;
  const int error = done ? 0 : platform::LastSystemError();
  c->use = BufferUse::kEmpty;
  c->buffer_length = 0;
  if (!done) KeepWriteFailure(c, error);
  return settled && done;
}

bool HandOffPending(Channel* c) {
  const bool own = writing_channel == c;
  const bool settled = SettleBackgroundWrite() || !own;
  if (!c->spare) c->spare.reset(new char[kBufferSize]);
  std::swap(c->buffer, c->spare);
  std::swap(c->buffer_used, c->spare_used);
  writing_channel = c;
  writing_size = c->buffer_length;
  platform::StartBackgroundWrite(c->file, c->spare.get(), c->buffer_length,
                                 FileOffset(*c, c->buffer_offset));
  c->use = BufferUse::kEmpty;
  c->buffer_length = 0;
  return settled;
}

void Tap(const Channel& c, const char* bytes, int64_t size) {
  if (c.tap != nullptr && size > 0) AddToSealMac(c.tap, bytes, static_cast<size_t>(size));
}

namespace {

// Makes the entry ready for a file `name`: no failure, no file yet.
void ResetChannel(Channel* c, const ByteString& name) {
  c->failure = RunFailure();
  c->lost_bytes = false;
  c->name = name;
}

void StartChannel(Channel* c, platform::FileHandle file, Access access, int64_t size) {
  c->open = true;
  c->file = file;
  c->access = access;
  c->recorded_size = size;
  c->position = 0;
  c->known_end = size;
  if (!c->buffer) c->buffer.reset(new char[kBufferSize]);
  c->use = BufferUse::kEmpty;
  c->buffer_offset = 0;
  c->buffer_length = 0;
  c->read_end = -1;
  c->bytes_fetched = 0;
  c->temporary = false;
  c->stream = false;
  c->tap = nullptr;
  c->temporary_name.clear();
  c->final_name.clear();
  if (!platform::ReadFileStamp(file, &c->stamp)) {
    KeepFailure(c, kReadFailed, "stat", platform::LastSystemError());
  }
}

// Gives the buffers back, wiped first: they may have held key bytes.
void ReleaseBuffer(Channel* c) {
  Settle(c);
  if (c->buffer) platform::WipeBytes(c->buffer.get(), static_cast<size_t>(c->buffer_used));
  if (c->spare) platform::WipeBytes(c->spare.get(), static_cast<size_t>(c->spare_used));
  c->buffer_used = 0;
  c->spare_used = 0;
  c->buffer.reset();
  c->spare.reset();
}

// Writes out and closes the file; the channel is not open afterwards.
// Returns false when anything failed since the channel was opened.
bool FinishChannel(Channel* c) {
  bool flushed = FlushPending(c);
  bool closed = platform::CloseFile(c->file);
  if (!closed) KeepFailure(c, kWriteFailed, "close", platform::LastSystemError());
  bool clean = flushed && closed && !c->lost_bytes;
  c->open = false;
  c->file = platform::kNoFile;
  ReleaseBuffer(c);  // memory goes back with the channel
  c->use = BufferUse::kEmpty;
  return clean;
}

// Closes the file and removes the temporary file. Returns false when the
// removal failed.
bool DropTemporary(Channel* c) {
  Settle(c);
  c->use = BufferUse::kEmpty;  // pending bytes are not wanted
  platform::CloseFile(c->file);  // an unnamed file is gone with it
  bool removed = true;
  if (!c->temporary_name.empty()) {
    removed = platform::RemoveFile(c->temporary_name);
    platform::UnregisterTemporaryFile(c->temporary_name);
  }
  c->open = false;
  c->file = platform::kNoFile;
  c->temporary = false;
  ReleaseBuffer(c);
  return removed;
}

}  // namespace

int OpenChannel(int channel, const ByteString& name, OpenPolicy policy) {
  if (channel < kFirstChannel || channel > kLastChannel) return kStatusRefused;
  Channel* c = &channels[channel];
  if (c->open) return kStatusRefused;
  ResetChannel(c, name);
  platform::FileHandle file = platform::kNoFile;
  Access access = Access::kRead;
  switch (policy) {
    case OpenPolicy::kUpdateOrCreate:
      access = Access::kReadWrite;
      file = platform::OpenFile(name, platform::FileAccess::kReadWriteExisting);
      // Only a name that is free is created: an existing file is never cut.
      if (file == platform::kNoFile) file = OpenFile(name, platform::FileAccess::kReadWriteNew);
      if (file == platform::kNoFile) {
        access = Access::kRead;
        file = OpenFile(name, platform::FileAccess::kReadOnly);
      }
      break;
    case OpenPolicy::kReadOnly:
      access = Access::kRead;
      file = OpenFile(name, platform::FileAccess::kReadOnly);
      break;
    case OpenPolicy::kWriteWithTruncation:
      access = Access::kWrite;
      file = OpenFile(name, platform::FileAccess::kWriteTruncate);
      break;
  }
  if (file == platform::kNoFile) {
    KeepFailure(c, policy == OpenPolicy::kReadOnly ? kReadFailed : kWriteFailed, "open",
                platform::LastSystemError());
    return kStatusCannotOpen;
  }
  int64_t size = platform::FileSize(file);
  if (size < 0) {
    KeepFailure(c, policy == OpenPolicy::kReadOnly ? kReadFailed : kWriteFailed, "size", 0,
                platform::IsRegularFile(file) ? "Groesse nicht messbar"
                                              : "keine gewoehnliche Datei");
    platform::CloseFile(file);
    return kStatusRefused;
  }
  StartChannel(c, file, access, size);
  return kStatusDone;
}

int OpenStreamChannel(int channel, platform::FileHandle file, const ByteString& name,
                      bool writing) {
  if (channel < kFirstChannel || channel > kLastChannel || file == platform::kNoFile) {
    return kStatusRefused;
  }
  Channel* c = &channels[channel];
  if (c->open) return kStatusRefused;
  ResetChannel(c, name);
  StartChannel(c, file, writing ? Access::kWrite : Access::kRead, 0);
  c->stream = true;
  return kStatusDone;
}

int OpenTemporaryChannel(int channel, const ByteString& final_name, int mode) {
  if (channel < kFirstChannel || channel > kLastChannel) return kStatusRefused;
  Channel* c = &channels[channel];
  if (c->open) return kStatusRefused;
  ResetChannel(c, final_name);
  // The buffer first: an allocation that fails ends the program, and must
  // find no file it does not know of.
  if (!c->buffer) c->buffer.reset(new char[kBufferSize]);
  ByteString temporary_name;
  platform::FileHandle file = platform::CreateTemporaryFile(final_name, mode, &temporary_name);
  if (file == platform::kNoFile) {
    KeepFailure(c, kWriteFailed, "create", platform::LastSystemError());
    c->buffer.reset();
    return kStatusCannotOpen;
  }
  if (!temporary_name.empty()) platform::RegisterTemporaryFile(temporary_name);
  StartChannel(c, file, Access::kReadWrite, 0);
  c->temporary = true;
  c->temporary_name = temporary_name;
  c->final_name = final_name;
  return kStatusDone;
}

bool IsTemporaryChannel(int channel) {
  Channel* c = OpenChannelAt(channel);
  return c != nullptr && c->temporary;
}

bool SyncTemporaryChannel(int channel) {
  Channel* c = OpenChannelAt(channel);
  if (c == nullptr || !c->temporary || !FlushPending(c) || Failed(c->failure)) {
    return false;
  }
  if (platform::SyncFile(c->file)) return true;
  KeepFailure(c, kWriteFailed, "fsync", platform::LastSystemError());
  return false;
}

ByteString TemporaryChannelFinalName(int channel) {
  Channel* c = OpenChannelAt(channel);
  return c != nullptr && c->temporary ? c->final_name : ByteString();
}

bool CloseTemporaryChannel(int channel, bool name, CommittedFile* file) {
  Channel* c = OpenChannelAt(channel);
  if (c == nullptr || !c->temporary) return false;
  bool ok = name;
  if (ok && c->temporary_name.empty()) {
    ok = platform::NameTemporaryFile(c->file, c->final_name, &c->temporary_name);
    if (ok) platform::RegisterTemporaryFile(c->temporary_name);
    if (!ok) KeepFailure(c, kWriteFailed, "link", platform::LastSystemError());
  }
  if (!platform::CloseFile(c->file)) {
    if (name) KeepFailure(c, kWriteFailed, "close", platform::LastSystemError());
    ok = false;
  }
  file->temporary_name = c->temporary_name;
  file->final_name = c->final_name;
  c->file = platform::kNoFile;
  c->open = false;
  c->temporary = false;
  ReleaseBuffer(c);
  return ok;
}

bool DiscardChannel(int channel) {
  Channel* c = OpenChannelAt(channel);
  if (c == nullptr || !c->temporary) return false;
  return DropTemporary(c);
}

bool CloseAllChannels() {
  bool clean = true;
  for (int channel = kFirstChannel; channel <= kLastChannel; ++channel) {
    Channel* c = &channels[channel];
    if (!c->open) continue;
    if (c->temporary) {
      DropTemporary(c);  // its bytes never reach the final name
      clean = false;
    } else if (!FinishChannel(c)) {
      clean = false;
    }
  }
  return clean;
}

int64_t ChannelBytesFetched(int channel) {
  Channel* c = OpenChannelAt(channel);
  return c == nullptr ? 0 : c->bytes_fetched;
}

void SetChannelTap(int channel, SealMac* mac) {
  Channel* c = OpenChannelAt(channel);
  if (c == nullptr) return;
  c->tap = mac;
}

bool ChannelFileChanged(int channel) {
  Channel* c = OpenChannelAt(channel);
  if (c == nullptr || c->stream) return false;
  platform::FileStamp now;
  if (!platform::ReadFileStamp(c->file, &now)) {
    KeepFailure(c, kReadFailed, "stat", platform::LastSystemError());
    return true;
  }
  const platform::FileStamp& then = c->stamp;
  return now.size != then.size || now.modified_ns != then.modified_ns ||
         now.changed_ns != then.changed_ns || now.device != then.device ||
         now.inode != then.inode;
}

bool ChannelOpen(int channel) { return OpenChannelAt(channel) != nullptr; }

const RunFailure& ChannelFailure(int channel) {
  static const RunFailure kNoFailure;
  if (channel < kFirstChannel || channel > kLastChannel) return kNoFailure;
  return channels[channel].failure;
}

}  // namespace recordstore
