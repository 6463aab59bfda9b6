#include "encrypter/encryption.h"

#include <cassert>

#include "console/progress.h"
#include "platform/platform.h"
#include "recordstore/channels.h"
#include "recordstore/commit_journal.h"
#include "recordstore/crypto_library.h"
#include "recordstore/output_names.h"
#include "recordstore/pair_commit.h"
#include "recordstore/records.h"
#include "recordstore/seal.h"
#include "recordstore/xor_bytes.h"

namespace encrypter {

using platform::ByteString;
using recordstore::kBlockSize;

namespace {

using recordstore::FailureKind;
using recordstore::OwnFailure;

constexpr int64_t kMaxSourceSize = static_cast<int64_t>(recordstore::kMaxBlocks) * kBlockSize;
constexpr int kKeyFileMode = 0600;
constexpr int kContainerMode = 0666;

// A missing name, a folder, a device or a file without read permission is
// refused before the channel is opened. Returns no failure for a readable
// regular file.
RunFailure CheckReadableRegularFile(const ByteString& name) {
  if (name.empty()) {
    return OwnFailure(FailureKind::kSourceUnreadable, "open", name, "kein Dateiname angegeben");
  }
  platform::FileHandle file = platform::OpenFile(name, platform::FileAccess::kReadOnly);
  if (file == platform::kNoFile) {
    return recordstore::Fail(FailureKind::kSourceUnreadable,
                             platform::CallFailure("open", name, platform::LastSystemError()));
  }
  bool regular = platform::IsRegularFile(file);
  platform::CloseFile(file);
  if (regular) return RunFailure();
  return OwnFailure(FailureKind::kSourceUnreadable, "open", name, "keine gewoehnliche Datei");
}

// Both names lead to one file: by name, or as one regular file.
bool OneFile(const ByteString& first, const ByteString& second) {
  return platform::SameEntry(first, second) || recordstore::SameFile(first, second);
}

// A file at an output name other than the pair's own (`own`, empty for none)
// may be another pair's container or key file, and that pair would be left
// incomplete: it is replaced only when asked to.
RunFailure RefuseOthersFile(const ByteString& name, const ByteString& own, bool replace,
                            const char* reason) {
  if (replace || !platform::NameExists(name) || (!own.empty() && OneFile(name, own))) {
    return RunFailure();
  }
  return OwnFailure(FailureKind::kWriteFailed, "open", name, reason);
}

// The container and the key file go only where nothing or a regular file
// stands; neither is the source or the other; a file at a name other than
// the pair's own (NAME.VNZ and NAME.VNS beside the source) is replaced only
// when asked to.
RunFailure CheckOutputNames(const ByteString& source_name, bool source_from_input,
                            const ByteString& container_name, const ByteString& key_file_name,
                            bool replace) {
  RunFailure failure = recordstore::CheckOutputName(container_name);
  if (!recordstore::Failed(failure)) failure = recordstore::CheckOutputName(key_file_name);
  if (recordstore::Failed(failure)) return failure;
  // A file put in place of what it belongs with would take that one's name.
  if (OneFile(key_file_name, container_name)) {
    return OwnFailure(FailureKind::kWriteFailed, "open", key_file_name,
                      "derselbe Name wie der Container");
  }
  if (!source_from_input && OneFile(key_file_name, source_name)) {
    return OwnFailure(FailureKind::kWriteFailed, "open", key_file_name,
                      "derselbe Name wie die Quelldatei");
  }
  if (!source_from_input && OneFile(container_name, source_name)) {
    return OwnFailure(FailureKind::kWriteFailed, "open", container_name,
                      "derselbe Name wie die Quelldatei");
  }
  const ByteString own_container = source_from_input ? ByteString() : ContainerName(source_name);
  const ByteString own_key_file = source_from_input ? ByteString() : KeyFileName(source_name);
  failure = RefuseOthersFile(container_name, own_container, replace,
                             "die Datei gibt es schon (-o mit einem anderen Namen, oder "
                             "--ersetzen ersetzt sie)");
  if (recordstore::Failed(failure)) return failure;
  return RefuseOthersFile(key_file_name, own_key_file, replace,
                          "die Datei gibt es schon (-k mit einem anderen Namen, oder --ersetzen "
                          "ersetzt sie)");
}

bool WritesFailed() {
  return recordstore::Failed(recordstore::ChannelFailure(kContainerChannel)) ||
         recordstore::Failed(recordstore::ChannelFailure(kKeyFileChannel));
}

// The first failure on the container or the key file; none when none.
RunFailure WriteFailure() {
  if (recordstore::Failed(recordstore::ChannelFailure(kContainerChannel))) {
    return recordstore::ChannelFailure(kContainerChannel);
  }
  return recordstore::ChannelFailure(kKeyFileChannel);
}

RunFailure RandomFailure() {
  return OwnFailure(FailureKind::kWriteFailed, "random", ByteString(),
                    "keine Zufallsbytes von der Zufallsquelle");
}

// Reads the source's next block into run->block: kBlockSize bytes, or fewer
// where the source ends. Returns the bytes read; -1 when a read failed.
int32_t ReadBlock(Encryption* run) {
  const int64_t before = recordstore::ChannelPosition(kSourceChannel);
  recordstore::ReadBytes(kSourceChannel, run->block, kBlockSize);
  if (recordstore::Failed(recordstore::ChannelFailure(kSourceChannel))) return -1;
  return static_cast<int32_t>(recordstore::ChannelPosition(kSourceChannel) - before);
}

// Writes block `number`'s record: the block read last, combined with `key`.
void EncryptBlock(Encryption* run, int32_t number, const char* key, int32_t length) {
  recordstore::XorBytes(run->block, run->block, key, static_cast<size_t>(length));
  recordstore::WriteRecord(kContainerChannel, recordstore::BlockRecordName(number), run->block,
                           static_cast<size_t>(length));
}

// The block loop proper; EncryptBlocks wipes the keys whatever it returns.
// Each block is read before its record is written: a short one is the
// final block, whose secondary key goes to the key file first.
RunFailure EncryptEachBlock(Encryption* run, char* secondary_key) {
  int64_t position = 0;
  console::Progress progress = console::StartProgress(run->source_size);
  for (int32_t length = ReadBlock(run); length > 0; length = ReadBlock(run)) {
    if (run->blocks == recordstore::kMaxBlocks) {
      return OwnFailure(FailureKind::kSourceTooLarge, "size", run->source_name,
                        recordstore::kTooManyBlocks);
    }
    const char* key = run->primary_key;
    if (run->one_time || length < kBlockSize) {
      // Drawn on its own: no byte of it follows from the primary key.
      if (!recordstore::DrawRandomBytes(secondary_key, static_cast<size_t>(length))) {
        return RandomFailure();
      }
      if (run->one_time) {
        recordstore::WriteBytes(kKeyFileChannel, secondary_key, static_cast<size_t>(length));
      } else {
        recordstore::WriteRecord(kKeyFileChannel, recordstore::kSecondaryKeyRecord,
                                 secondary_key, static_cast<size_t>(length));
      }
      key = secondary_key;
    }
    EncryptBlock(run, run->blocks + 1, key, length);
    if (WritesFailed()) return WriteFailure();
    run->blocks += 1;
    run->last_block_length = length;
    position += length;
    console::UpdateProgress(&progress, position);
    if (length < kBlockSize) break;
  }
  if (recordstore::Failed(recordstore::ChannelFailure(kSourceChannel))) {
    return recordstore::ChannelFailure(kSourceChannel);
  }
  console::EndProgress(&progress);
  return RunFailure();
}

}  // namespace

ByteString ContainerName(const ByteString& source_name) {
  return source_name + recordstore::kContainerSuffix;
}

ByteString KeyFileName(const ByteString& source_name) {
  return source_name + recordstore::kKeyFileSuffix;
}

ByteString KeyFileNameBeside(const ByteString& container_name) {
  const ByteString suffix = recordstore::kContainerSuffix;
  const size_t size = container_name.size();
  if (size > suffix.size() && container_name.compare(size - suffix.size(), ByteString::npos,
                                                     suffix) == 0) {
    return container_name.substr(0, size - suffix.size()) + recordstore::kKeyFileSuffix;
  }
  return container_name + recordstore::kKeyFileSuffix;
}

namespace {

// Opens the source on its channel, a file or standard input.
RunFailure OpenSource(const ByteString& source_name, bool source_from_input, Encryption* run) {
  if (source_from_input) {
    recordstore::OpenStreamChannel(kSourceChannel, platform::TakeStandardInput(), source_name,
                                   false);
  } else {
    recordstore::OpenChannel(kSourceChannel, source_name, recordstore::OpenPolicy::kReadOnly);
  }
  if (!recordstore::ChannelOpen(kSourceChannel)) {
    const platform::Failure& cause = recordstore::ChannelFailure(kSourceChannel).cause;
    if (platform::Failed(cause)) return recordstore::Fail(FailureKind::kSourceUnreadable, cause);
    return OwnFailure(FailureKind::kSourceUnreadable, "open", source_name,
                      "Standardeingabe nicht lesbar");
  }
  run->source_size = recordstore::ChannelSize(kSourceChannel);
  if (run->source_size > kMaxSourceSize) {
    return OwnFailure(FailureKind::kSourceTooLarge, "size", source_name,
                      recordstore::kTooManyBlocks);
  }
  return RunFailure();
}

}  // namespace

RunFailure OpenFiles(const ByteString& source_name, bool source_from_input,
                     const ByteString& container_name, const ByteString& key_file_name,
                     Encryption* run) {
  run->source_name = source_name;
  run->container_name = container_name;
  // Old files that a failed commit of these names left hidden go back first
  // (the source may be the target of a failed restore).
  const ByteString names[] = {source_name, container_name, key_file_name};
  const size_t first = source_from_input ? 1 : 0;  // standard input has no name
  RunFailure failure = recordstore::ReplayCommitJournalsOf(names + first, 3 - first);
  if (recordstore::Failed(failure)) return failure;
  if (!source_from_input) failure = CheckReadableRegularFile(source_name);
  if (recordstore::Failed(failure)) return failure;
  failure = CheckOutputNames(source_name, source_from_input, container_name, key_file_name,
                             run->replace);
  if (recordstore::Failed(failure)) return failure;
  failure = OpenSource(source_name, source_from_input, run);
  if (recordstore::Failed(failure)) return failure;
  recordstore::OpenTemporaryChannel(kContainerChannel, container_name,
                                    platform::NewFileMode(kContainerMode));
  // A channel that did not open keeps why.
  if (!recordstore::ChannelOpen(kContainerChannel)) {
    assert(recordstore::Failed(recordstore::ChannelFailure(kContainerChannel)));
    return recordstore::ChannelFailure(kContainerChannel);
  }
  recordstore::OpenTemporaryChannel(kKeyFileChannel, key_file_name, kKeyFileMode);
  if (!recordstore::ChannelOpen(kKeyFileChannel)) {
    assert(recordstore::Failed(recordstore::ChannelFailure(kKeyFileChannel)));
    return recordstore::ChannelFailure(kKeyFileChannel);
  }
  return RunFailure();
}

RunFailure WriteKeyFileHeader(Encryption* run) {
  recordstore::WriteRecord(
      kKeyFileChannel, recordstore::kHeaderRecord,
      run->one_time ? recordstore::kOneTimeHeaderValue : recordstore::kHeaderValue,
      recordstore::kHeaderValueSize);
  if (!recordstore::NewSealValue(run->seal) ||
      !recordstore::StartSealMac(&run->seal_mac, run->seal)) {
    return OwnFailure(FailureKind::kWriteFailed, "seal", ByteString(),
                      "Siegel kann nicht begonnen werden");
  }
  // The seal stands before every record that damage could shift: its tag is
  // written over the zero bytes once the container is complete.
  run->seal_record_start = recordstore::ChannelPosition(kKeyFileChannel);
  recordstore::WriteRecord(kKeyFileChannel, recordstore::kSealRecord, run->seal,
                           recordstore::kSealSize);
  if (run->one_time) {
    // The blocks' keys follow as they are drawn; the length once all are.
    run->pad_record_start = recordstore::ChannelPosition(kKeyFileChannel);
    recordstore::WriteRecordHeader(kKeyFileChannel, recordstore::kPadRecord, 0);
  } else {
    if (!recordstore::DrawRandomBytes(run->primary_key, kBlockSize)) return RandomFailure();
    recordstore::WriteRecord(kKeyFileChannel, recordstore::kPrimaryKeyRecord, run->primary_key,
                             kBlockSize);
  }
  // From here on every source byte read goes into the seal, in the same pass
  // that combines it with its key.
  recordstore::SetChannelTap(kSourceChannel, &run->seal_mac);
  return WriteFailure();
}

RunFailure EncryptBlocks(Encryption* run) {
  char secondary_key[kBlockSize];
  RunFailure end = EncryptEachBlock(run, secondary_key);
  platform::WipeBytes(secondary_key, sizeof secondary_key);
  platform::WipeBytes(run->primary_key, sizeof run->primary_key);
  platform::WipeBytes(run->block, sizeof run->block);
  recordstore::SetChannelTap(kSourceChannel, nullptr);
  if (recordstore::Failed(end)) {
    platform::WipeBytes(run->seal, sizeof run->seal);
    return end;
  }
  const int64_t key_file_end = recordstore::ChannelPosition(kKeyFileChannel);
  recordstore::WriteRecord(kKeyFileChannel, recordstore::kBlockCountRecord,
                           platform::DecimalText(int64_t{run->blocks} + 1));
  recordstore::WriteRecord(kKeyFileChannel, recordstore::kLastBlockRecord,
                           platform::DecimalText(run->last_block_length));
  // The container was written from offset 0 of a new file: its length is
  // where its position stands.
  recordstore::AddContainerLengthToSealMac(&run->seal_mac, run->seal,
                                           recordstore::ChannelPosition(kContainerChannel));
  if (run->one_time) {
    // Every key byte is the source's length in all: at most kMaxBlocks
    // blocks, which a record's length holds.
    recordstore::PatchRecordLength(kKeyFileChannel, run->pad_record_start, key_file_end);
  }
  bool sealed = recordstore::FinishSealMac(&run->seal_mac, run->seal);
  if (sealed) {
    recordstore::PatchRecordValue(kKeyFileChannel, run->seal_record_start,
                                  recordstore::kSealTagOffset,
                                  run->seal + recordstore::kSealTagOffset,
                                  recordstore::kSealTagSize);
  }
  platform::WipeBytes(run->seal, sizeof run->seal);
  if (!sealed) {
    return OwnFailure(FailureKind::kWriteFailed, "seal", ByteString(),
                      "Siegel kann nicht berechnet werden");
  }
  return WriteFailure();
}

RunFailure CommitFiles(const Encryption& run) {
  // Bytes added, cut or rewritten while the blocks were read would be
  // missing or mixed in the container.
  if (recordstore::ChannelFileChanged(kSourceChannel)) {
    // One whose state cannot be read any more fails with the reason why.
    if (recordstore::Failed(recordstore::ChannelFailure(kSourceChannel))) {
      return recordstore::ChannelFailure(kSourceChannel);
    }
    return OwnFailure(FailureKind::kReadFailed, "read", run.source_name,
                      "Datei wurde beim Lesen geaendert");
  }
  // The container goes first: a key file with a valid header is what lets
  // the decrypter go ahead and overwrite the source's name, so it must never
  // stand beside a container that is not yet in place. The two renames are
  // one step for every other encrypter and decrypter of this name (see
  // CommitChannels), also when the container or the key file lies in
  // another folder: every folder of theirs is locked then. Only a crash between them leaves the new
  // container with the old key file (or none), and the source is untouched
  // then.
  return recordstore::CommitChannels({kContainerChannel, kKeyFileChannel});
}

}  // namespace encrypter
