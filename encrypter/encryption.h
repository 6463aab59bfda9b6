// The file work of one encryption run, step by step: the source on channel 1,
// the container (temporary until committed) on channel 2, the key file
// (likewise) on channel 3. Each step returns its first failure with the
// cause, or none (kind kNone); the caller prints the line for the failure's
// kind and ends the program on any failure.
#ifndef ENCRYPTER_ENCRYPTION_H_
#define ENCRYPTER_ENCRYPTION_H_

#include <cstdint>

#include "platform/bytes.h"
#include "recordstore/record_format.h"
#include "recordstore/run_failure.h"
#include "recordstore/seal.h"

namespace encrypter {

constexpr int kSourceChannel = 1;
constexpr int kContainerChannel = 2;
constexpr int kKeyFileChannel = 3;

using recordstore::RunFailure;

// What a run carries from step to step.
struct Encryption {
  platform::ByteString source_name;
  platform::ByteString container_name;
  // Whether a container or key file named apart (-o, -k) may replace a file
  // there (--ersetzen).
  bool replace = false;
  int64_t source_size = 0;  // measured when the source was opened; 0 for a stream
  // The block read last, before it is combined with its key.
  char block[recordstore::kBlockSize] = {};
  int32_t blocks = 0;       // container records written so far
  int32_t last_block_length = 0;
  // A one-time pad (--einmal): every block its own key bytes, appended to
  // the key file's "EinKey", written from pad_record_start, whose length is
  // set at the end. Otherwise the primary key for every full
  // block.
  bool one_time = false;
  int64_t pad_record_start = 0;
  char primary_key[recordstore::kBlockSize] = {};
  // The seal's value, its tag filled in when the last block was read, and
  // the MAC that every byte read from the source goes into; where the seal's
  // record starts in the key file, its tag written there at the end.
  char seal[recordstore::kSealSize] = {};
  int64_t seal_record_start = 0;
  recordstore::SealMac seal_mac;
};

// The source name that stands for standard input.
constexpr char kStandardInputName[] = "-";

// The container's name: the source name plus ".VNZ".
platform::ByteString ContainerName(const platform::ByteString& source_name);
// The key file's name beside the container: the source name plus ".VNS".
platform::ByteString KeyFileName(const platform::ByteString& source_name);
// The key file's name beside a container named apart: its name with ".VNZ"
// at the end replaced by ".VNS", or with ".VNS" added when it ends otherwise.
platform::ByteString KeyFileNameBeside(const platform::ByteString& container_name);

// First puts back the old files that a failed commit left hidden beside
// the source's, the container's or the key file's name
// (ReplayCommitJournalsOf; its failure is returned). Then opens the source
// read-only and measures it (`source_from_input`: standard input, read as a
// stream, its size unknown), then the temporary container (0666 less the
// umask) beside `container_name` and the temporary key file (0600) beside
// `key_file_name`, each in any folder. Returns no failure; kSourceUnreadable
// (no name, missing, not a regular file, or not readable) or
// kSourceTooLarge (more than kMaxBlocks blocks) before anything is created;
// kWriteFailed, before the source is read, when anything but nothing or a
// regular file stands at the container's or the key file's name, when two
// of the three names are one file (by name or identity), when a file stands
// at a container or key file name other than the pair's own
// (ContainerName(source_name), KeyFileName(source_name); none for standard
// input) and run->replace is false, or when a temporary file cannot be
// created.
RunFailure OpenFiles(const platform::ByteString& source_name, bool source_from_input,
                     const platform::ByteString& container_name,
                     const platform::ByteString& key_file_name, Encryption* run);

// Writes "Head", "Siegel" (a new seal whose tag is filled in by
// EncryptBlocks) and "PriKey" (a primary key freshly drawn from the strong
// random source of crypto_library.h, kept in `run`) to the key file and
// starts the seal's MAC over the source's bytes; for a one-time pad the
// one-time header value and the start of "EinKey" instead of "PriKey".
// Returns no failure or kWriteFailed (also when the key or the seal cannot
// be made).
RunFailure WriteKeyFileHeader(Encryption* run);

// Encrypts the source block by block into container records, up to the end
// of its bytes (not to the size measured: a file of /proc or a stream has
// more), a final short block with its own secondary key (drawn like the
// primary key but apart from it, and written to the key file first); for a
// one-time pad every block with key bytes of its own, drawn alike and
// appended to "EinKey" before its container record; then
// writes "NB" (blocks + 1) and "GLB" (last block length) to the key file,
// ends the seal's MAC with the container's length and writes its tag into
// "Siegel", and wipes the keys. Shows the progress line of progress.h while the
// blocks go. Returns no failure, kReadFailed (a read failed),
// kSourceTooLarge (more than kMaxBlocks blocks) or kWriteFailed.
RunFailure EncryptBlocks(Encryption* run);

// Flushes, fsyncs and renames the container, then the key file, over their
// final names, as one step (see CommitChannels), under the locks of both
// folders. Returns no failure; kReadFailed when the source's size or
// modification time changed since it was opened (nothing replaced);
// kWriteFailed with both temporary files removed and the final names as
// they were, or after a failed fsync of a folder.
RunFailure CommitFiles(const Encryption& run);

}  // namespace encrypter

#endif  // ENCRYPTER_ENCRYPTION_H_
