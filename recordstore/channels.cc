// The channel table: opening, closing and what is asked of a channel's
// file. Each channel's buffer is in channel_buffer.cc, the transfers on top
// of it in channel_transfers.cc.
#include "recordstore/channels.h"

#include "platform/platform.h"
#include "recordstore/channel_table.h"
#include "recordstore/seal.h"
#include "recordstore/temporary_channels.h"

namespace recordstore {

namespace {

// Indexed by the channel number itself, so the array has kLastChannel + 1 entries and any below
// kFirstChannel stay unused.
Channel channels[kLastChannel + 1];

}  // namespace

void KeepFailure(Channel* c, FailureKind kind, const char* operation, int system_error,
                 const char* reason) {
  // Set before the early return: a later write failure still marks lost bytes even when an earlier
  // read failure is the one kept, so FinishChannel reports the channel as not clean.
  if (kind != kReadFailed) c->lost_bytes = true;
  // Only the first failure is kept; later ones change nothing but lost_bytes.
  if (Failed(c->failure)) return;
  c->failure = Fail(kind, platform::CallFailure(operation, c->name, system_error, reason));
}

Channel* OpenChannelAt(int channel) {
  // Gives nullptr both for a number out of range and for a closed entry, so callers need only one
  // check.
  if (channel < kFirstChannel || channel > kLastChannel) return nullptr;
  Channel* c = &channels[channel];
  return c->open ? c : nullptr;
}

void Tap(const Channel& c, const char* bytes, int64_t size) {
  if (c.tap != nullptr && size > 0) AddToSealMac(c.tap, bytes, static_cast<size_t>(size));
}

namespace {

// Makes the entry ready for a file `name`: no failure, no file yet.
void ResetChannel(Channel* c, const ByteString& name) {
  // Clearing happens only here, on a new open of the number; closing keeps the failure for
  // ChannelFailure.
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
  // A read or write past this end raises known_end later; a stream starts with 0.
  c->known_end = size;
  // For a temporary channel the buffer was started already; StartBuffer then keeps the allocated
  // block and only empties it.
  StartBuffer(c);
  c->temporary = false;
  c->stream = false;
  c->tap = nullptr;
  c->temporary_name.clear();
  c->final_name.clear();
  c->stamp = platform::FileStamp();
}

// What shows a change of the channel's file later (ChannelFileChanged); a
// stream has none.
void TakeStamp(Channel* c) {
  if (!platform::ReadFileStamp(c->file, &c->stamp)) {
    // Kept as a read failure, so lost_bytes stays false and the channel stays open, with a default
    // stamp to compare against later.
    KeepFailure(c, kReadFailed, "stat", platform::LastSystemError());
  }
}

// Writes out and closes the file; the channel is not open afterwards.
// Returns false when anything failed since the channel was opened.
bool FinishChannel(Channel* c) {
  // Computed before the close so that the pending run, and any background write of this channel's,
  // reaches the file while the handle is still valid.
  bool flushed = FlushPending(c);
  bool closed = platform::CloseFile(c->file);
  if (!closed) KeepFailure(c, kWriteFailed, "close", platform::LastSystemError());
  bool clean = flushed && closed && !c->lost_bytes;
  c->open = false;
  c->file = platform::kNoFile;
  // ReleaseBuffer waits for the channel's background write again, but FlushPending has settled it
  // already.
  ReleaseBuffer(c);  // memory goes back with the channel
  return clean;
}

// Closes the file and removes the temporary file. Returns false when the
// removal failed.
bool DropTemporary(Channel* c) {
  // DropPending waits for this channel's background write before the handle is closed beneath it.
  DropPending(c);  // pending bytes are not wanted
  platform::CloseFile(c->file);  // an unnamed file is gone with it
  bool removed = true;
  // An empty temporary_name means the file was never named, so there is nothing to remove or
  // unregister.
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

void OpenChannel(int channel, const ByteString& name, OpenPolicy policy) {
  if (channel < kFirstChannel || channel > kLastChannel) return;
  Channel* c = &channels[channel];
  if (c->open) return;
  ResetChannel(c, name);
  platform::FileHandle file = platform::kNoFile;
  Access access = Access::kRead;
  switch (policy) {
    // Tries read-write on an existing file, then creating a new one, then read-only; only the last
    // fallback sets access back to kRead, so writes then fail with the write-only message.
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
    // Counted as a write failure for both writing policies, which also sets lost_bytes.
    KeepFailure(c, policy == OpenPolicy::kReadOnly ? kReadFailed : kWriteFailed, "open",
                platform::LastSystemError());
    return;
  }
  int64_t size = platform::FileSize(file);
  // A negative size leaves the channel closed; the reason tells apart a regular file whose size
  // could not be read from a file that is not regular.
  if (size < 0) {
    KeepFailure(c, policy == OpenPolicy::kReadOnly ? kReadFailed : kWriteFailed, "size", 0,
                platform::IsRegularFile(file) ? "Groesse nicht messbar"
                                              : "keine gewoehnliche Datei");
    platform::CloseFile(file);
    return;
  }
  StartChannel(c, file, access, size);
  TakeStamp(c);
}

void OpenStreamChannel(int channel, platform::FileHandle file, const ByteString& name,
                       bool writing) {
  if (channel < kFirstChannel || channel > kLastChannel || file == platform::kNoFile) return;
  Channel* c = &channels[channel];
  if (c->open) return;
  ResetChannel(c, name);
  // No stamp is taken, and ChannelFileChanged returns false for streams before comparing one.
  StartChannel(c, file, writing ? Access::kWrite : Access::kRead, 0);
  c->stream = true;
}

void OpenTemporaryChannel(int channel, const ByteString& final_name, int mode) {
  if (channel < kFirstChannel || channel > kLastChannel) return;
  Channel* c = &channels[channel];
  if (c->open) return;
  ResetChannel(c, final_name);
  // The buffer first: an allocation that fails ends the program, and must
  // find no file it does not know of.
  StartBuffer(c);
  ByteString temporary_name;
  platform::FileHandle file = platform::CreateTemporaryFile(final_name, mode, &temporary_name);
  if (file == platform::kNoFile) {
    KeepFailure(c, kWriteFailed, "create", platform::LastSystemError());
    // The create failed: the buffer goes back and the entry stays closed, with its failure kept.
    ReleaseBuffer(c);
    return;
  }
  // An unnamed temporary file is not registered; it has no name to remove later.
  if (!temporary_name.empty()) platform::RegisterTemporaryFile(temporary_name);
  StartChannel(c, file, Access::kReadWrite, 0);
  TakeStamp(c);
  // Set after StartChannel, which clears temporary and both names.
  c->temporary = true;
  c->temporary_name = temporary_name;
  c->final_name = final_name;
}

bool IsTemporaryChannel(int channel) {
  Channel* c = OpenChannelAt(channel);
  return c != nullptr && c->temporary;
}

bool SyncTemporaryChannel(int channel) {
  Channel* c = OpenChannelAt(channel);
  // A failure kept earlier, read failures included, makes the sync refuse without calling
  // SyncFile.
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

bool CloseTemporaryChannel(int channel, bool name, ByteString* temporary_name) {
  Channel* c = OpenChannelAt(channel);
  if (c == nullptr || !c->temporary) return false;
  // When `name` is false, ok starts false and the result is always false; the file is closed
  // without being named, and a close failure is not kept.
  bool ok = name;
  // A name already given to the file (by CreateTemporaryFile or an earlier link) needs no link.
  if (ok && c->temporary_name.empty()) {
    ok = platform::NameTemporaryFile(c->file, c->final_name, &c->temporary_name);
    if (ok) platform::RegisterTemporaryFile(c->temporary_name);
    if (!ok) KeepFailure(c, kWriteFailed, "link", platform::LastSystemError());
  }
  if (!platform::CloseFile(c->file)) {
    if (name) KeepFailure(c, kWriteFailed, "close", platform::LastSystemError());
    ok = false;
  }
  *temporary_name = c->temporary_name;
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
      // Any open temporary channel makes the result false.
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
  return c == nullptr ? 0 : c->buffer.fetched;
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
  // A stamp that cannot be read counts as a change, and the failure is kept.
  if (!platform::ReadFileStamp(c->file, &now)) {
    KeepFailure(c, kReadFailed, "stat", platform::LastSystemError());
    return true;
  }
  const platform::FileStamp& then = c->stamp;
  // Any difference among these five fields counts as a change; for example, a file rewritten to
  // the same size still shows a new modified_ns.
  return now.size != then.size || now.modified_ns != then.modified_ns ||
         now.changed_ns != then.changed_ns || now.device != then.device ||
         now.inode != then.inode;
}

bool ChannelOpen(int channel) { return OpenChannelAt(channel) != nullptr; }

const RunFailure& ChannelFailure(int channel) {
  static const RunFailure kNoFailure;
  // A closed channel in range still gives its entry's failure, which lets a failed open be read
  // after it.
  if (channel < kFirstChannel || channel > kLastChannel) return kNoFailure;
  return channels[channel].failure;
}

}  // namespace recordstore
