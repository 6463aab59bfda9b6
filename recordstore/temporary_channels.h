// The steps of a commit on channels from OpenTemporaryChannel, for
// CommitChannels (pair_commit.h); everyone else commits through that.
#ifndef RECORDSTORE_TEMPORARY_CHANNELS_H_
#define RECORDSTORE_TEMPORARY_CHANNELS_H_

#include "platform/bytes.h"

namespace recordstore {

using platform::ByteString;

// True for an open channel from OpenTemporaryChannel.
bool IsTemporaryChannel(int channel);
// Writes out the channel's buffer and syncs its file. Returns false for no
// temporary channel, when that failed, or when a write had failed before
// (the cause in ChannelFailure).
bool SyncTemporaryChannel(int channel);
// The final name of a temporary channel; empty for any other.
ByteString TemporaryChannelFinalName(int channel);
// Gives the file a hidden name when it has none and `name` is true (the
// name is registered for removal on a fatal signal), closes it and stores
// that name in *temporary_name (empty when it has none); the channel is not
// open afterwards. Returns false for no temporary channel, when `name` is
// false, or when naming or closing failed (the cause in ChannelFailure).
bool CloseTemporaryChannel(int channel, bool name, ByteString* temporary_name);

}  // namespace recordstore

#endif  // RECORDSTORE_TEMPORARY_CHANNELS_H_
