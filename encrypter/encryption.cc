#include "encrypter/encryption.h"

#include "console/progress.h"
#include "platform/platform.h"
#include "recordstore/channels.h"
#include "recordstore/crypto_library.h"
#include "recordstore/records.h"
#include "recordstore/seal.h"

namespace encrypter {

using platform::ByteString;
using recordstore::kBlockSize;

namespace {

using platform::FailureKind;
using platform::OwnFailure;

constexpr int64_t kMaxSourceSize = static_cast<int64_t>(recordstore::kMaxBlocks) * kBlockSize;
constexpr int kKeyFileMode = 0600;
constexpr int kContainerMode = 0666;

// A missing name, a folder, a device or a file without read permission is
// refused before the channel is opened. Returns no failure for a readable
// regular file.
Failure CheckReadableRegularFile(const ByteString& name) {
  platform::FileHandle file = platform::OpenFile(name, platform::FileAccess::kReadOnly);
  if (file == platform::kNoFile) {
    Failure failure = OwnFailure(FailureKind::kSourceUnreadable, "open", name, "");
    failure.system_error = platform::LastSystemError();
    return failure;
  }
  bool regular = platform::IsRegularFile(file);
  platform::CloseFile(file);
  if (regular) return Failure();
  return OwnFailure(FailureKind::kSourceUnreadable, "open", name, "keine gewoehnliche Datei");
}

bool WritesFailed() {
  return platform::Failed(recordstore::ChannelFailure(kContainerChannel)) ||
         platform::Failed(recordstore::ChannelFailure(kKeyFileChannel));
}

// The first failure on the container or the key file; none when none.
Failure WriteFailure() {
  if (platform::Failed(recordstore::ChannelFailure(kContainerChannel))) {
    return recordstore::ChannelFailure(kContainerChannel);
  }
  return recordstore::ChannelFailure(kKeyFileChannel);
}

Failure RandomFailure() {
  return OwnFailure(FailureKind::kWriteFailed, "random", ByteString(),
                    "keine Zufallsbytes von der Zufallsquelle");
}

// Writes the next block's record: its name and length, then the next `size`
// bytes of the source combined with the key, read straight into the
// container's buffer. False when the read failed or found fewer bytes than
// the source had when it was opened.
bool EncryptBlock(int32_t number, const char* key, int32_t size) {
  ByteString name = recordstore::kBlockRecordPrefix;
  name += platform::DecimalText(number);
  recordstore::WriteRecordHeader(kContainerChannel, name, static_cast<size_t>(size));
  int64_t before = recordstore::ChannelPosition(kSourceChannel);
  recordstore::TransferXorBytes(kSourceChannel, kContainerChannel, key, static_cast<size_t>(size));
  return !platform::Failed(recordstore::ChannelFailure(kSourceChannel)) &&
         recordstore::ChannelPosition(kSourceChannel) == before + size;
}

// The block loop proper; EncryptBlocks wipes the keys whatever it returns.
Failure EncryptEachBlock(Encryption* run, char* secondary_key) {
  int64_t position = 0;
  console::Progress progress = console::StartProgress(run->source_size);
  while (position < run->source_size) {
    int32_t number = run->blocks + 1;
    int64_t remaining = run->source_size - position;
    int32_t length = remaining >= kBlockSize ? kBlockSize : static_cast<int32_t>(remaining);
    const char* key = run->primary_key;
    if (length < kBlockSize) {
      // Drawn on its own: no byte of it follows from the primary key.
      if (!recordstore::DrawRandomBytes(secondary_key, static_cast<size_t>(length))) {
        return RandomFailure();
      }
      recordstore::WriteRecord(kKeyFileChannel, recordstore::kSecondaryKeyRecord, secondary_key,
                               static_cast<size_t>(length));
      key = secondary_key;
    }
    if (!EncryptBlock(number, key, length)) {
      if (platform::Failed(recordstore::ChannelFailure(kSourceChannel))) {
        return recordstore::ChannelFailure(kSourceChannel);
      }
      return OwnFailure(FailureKind::kReadFailed, "read", run->source_name,
                        "Datei ist beim Lesen kuerzer geworden");
    }
    if (WritesFailed()) return WriteFailure();
    run->blocks = number;
    run->last_block_length = length;
    position += length;
    console::UpdateProgress(&progress, position);
  }
  console::EndProgress(&progress);
  return Failure();
}

}  // namespace

ByteString ContainerName(const ByteString& source_name) {
  return source_name + recordstore::kContainerSuffix;
}

ByteString KeyFileName(const ByteString& source_name) {
  return source_name + recordstore::kKeyFileSuffix;
}

Failure OpenFiles(const ByteString& source_name, const ByteString& key_file_name,
                  Encryption* run) {
  run->source_name = source_name;
  Failure failure = CheckReadableRegularFile(source_name);
  if (platform::Failed(failure)) return failure;
  // A key file put in place of the container or the source would take the
  // name of what it belongs with.
  if (platform::SameEntry(key_file_name, ContainerName(source_name))) {
    return OwnFailure(FailureKind::kWriteFailed, "open", key_file_name,
                      "derselbe Name wie der Container");
  }
  if (platform::SameEntry(key_file_name, source_name)) {
    return OwnFailure(FailureKind::kWriteFailed, "open", key_file_name,
                      "derselbe Name wie die Quelldatei");
  }
  recordstore::OpenChannel(kSourceChannel, source_name, recordstore::OpenPolicy::kReadOnly);
  if (!recordstore::ChannelOpen(kSourceChannel)) {
    failure = recordstore::ChannelFailure(kSourceChannel);
    failure.kind = FailureKind::kSourceUnreadable;
    return failure;
  }
  run->source_size = recordstore::ChannelSize(kSourceChannel);
  if (run->source_size > kMaxSourceSize) {
    return OwnFailure(FailureKind::kSourceTooLarge, "size", source_name,
                      "mehr Bloecke, als ein Container fasst");
  }
  recordstore::OpenTemporaryChannel(kContainerChannel, ContainerName(source_name),
                                    platform::NewFileMode(kContainerMode));
  if (!recordstore::ChannelOpen(kContainerChannel)) {
    return recordstore::ChannelFailure(kContainerChannel);
  }
  recordstore::OpenTemporaryChannel(kKeyFileChannel, key_file_name, kKeyFileMode);
  if (!recordstore::ChannelOpen(kKeyFileChannel)) {
    return recordstore::ChannelFailure(kKeyFileChannel);
  }
  return Failure();
}

Failure WriteKeyFileHeader(Encryption* run) {
  recordstore::WriteRecord(kKeyFileChannel, recordstore::kHeaderRecord, recordstore::kHeaderValue,
                           recordstore::kHeaderValueSize);
  if (!recordstore::NewSealValue(run->seal) ||
      !recordstore::StartSealMac(&run->seal_mac, run->seal)) {
    return OwnFailure(FailureKind::kWriteFailed, "seal", ByteString(),
                      "Siegel kann nicht begonnen werden");
  }
  // The seal stands before every record that damage could shift: its tag is
  // written over the zero bytes once the container is complete.
  run->seal_tag_offset = recordstore::ChannelPosition(kKeyFileChannel) +
                         recordstore::kRecordHeaderSize + recordstore::kSealTagOffset;
  recordstore::WriteRecord(kKeyFileChannel, recordstore::kSealRecord, run->seal,
                           recordstore::kSealSize);
  if (!recordstore::DrawRandomBytes(run->primary_key, kBlockSize)) return RandomFailure();
  recordstore::WriteRecord(kKeyFileChannel, recordstore::kPrimaryKeyRecord, run->primary_key,
                           kBlockSize);
  // From here on every source byte read goes into the seal, in the same pass
  // that combines it with its key.
  recordstore::SetChannelTap(kSourceChannel, &run->seal_mac);
  return WriteFailure();
}

Failure EncryptBlocks(Encryption* run) {
  char secondary_key[kBlockSize];
  Failure end = EncryptEachBlock(run, secondary_key);
  platform::WipeBytes(secondary_key, sizeof secondary_key);
  platform::WipeBytes(run->primary_key, sizeof run->primary_key);
  recordstore::SetChannelTap(kSourceChannel, nullptr);
  if (platform::Failed(end)) {
    platform::WipeBytes(run->seal, sizeof run->seal);
    return end;
  }
  recordstore::WriteRecord(kKeyFileChannel, recordstore::kBlockCountRecord,
                           platform::DecimalText(int64_t{run->blocks} + 1));
  recordstore::WriteRecord(kKeyFileChannel, recordstore::kLastBlockRecord,
                           platform::DecimalText(run->last_block_length));
  // The container was written from offset 0 of a new file: its length is
  // where its position stands.
  recordstore::AddContainerLengthToSealMac(&run->seal_mac, run->seal,
                                           recordstore::ChannelPosition(kContainerChannel));
  bool sealed = recordstore::FinishSealMac(&run->seal_mac, run->seal);
  if (sealed) {
    recordstore::SetChannelPosition(kKeyFileChannel, run->seal_tag_offset);
    recordstore::WriteBytes(kKeyFileChannel, run->seal + recordstore::kSealTagOffset,
                            recordstore::kSealTagSize);
  }
  platform::WipeBytes(run->seal, sizeof run->seal);
  if (!sealed) {
    return OwnFailure(FailureKind::kWriteFailed, "seal", ByteString(),
                      "Siegel kann nicht berechnet werden");
  }
  return WriteFailure();
}

Failure CommitFiles(const Encryption& run) {
  // Bytes added, cut or rewritten while the blocks were read would be
  // missing or mixed in the container.
  if (recordstore::ChannelFileChanged(kSourceChannel)) {
    return OwnFailure(FailureKind::kReadFailed, "read", run.source_name,
                      "Datei wurde beim Lesen geaendert");
  }
  // The container goes first: a key file with a valid header is what lets
  // the decrypter go ahead and overwrite the source's name, so it must never
  // stand beside a container that is not yet in place. The two renames are
  // one step for every other encrypter and decrypter of this name (see
  // CommitChannels), also when the key file lies in another folder: both
  // folders are locked then. Only a crash between them leaves the new
  // container with the old key file (or none), and the source is untouched
  // then.
  return recordstore::CommitChannels({kContainerChannel, kKeyFileChannel});
}

}  // namespace encrypter
