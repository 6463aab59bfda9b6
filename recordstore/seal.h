// The seal of a pair: a MAC over the source's bytes and (from version 2 on)
// the container's length, kept in the key file's "Siegel" record (layout in
// record_format.h). The encrypter takes every byte it reads into the MAC
// and stores the tag; the decrypter takes every byte it restores and
// compares before the target gets its name.
#ifndef RECORDSTORE_SEAL_H_
#define RECORDSTORE_SEAL_H_

#include <cstddef>
#include <cstdint>

#include "recordstore/records.h"

struct gcry_mac_handle;

namespace recordstore {

// A MAC being computed; `handle` is null when none is. The library's handle
// is released when the MAC is finished, started anew or goes out of scope.
struct SealMac {
  gcry_mac_handle* handle = nullptr;

  SealMac() = default;
  SealMac(const SealMac&) = delete;
  SealMac& operator=(const SealMac&) = delete;
  ~SealMac();
};

// Fills `value` (kSealSize bytes) with a new seal's version, a fresh key and
// a fresh nonce from a cryptographic random source; the tag bytes are 0.
// Returns false when the cryptographic library cannot be used.
bool NewSealValue(char* value);

// True when `value` (kSealSize bytes) is of a version this program reads.
bool KnownSealVersion(const char* value);

// True for a whole record of kSealSize bytes whose first value byte is a
// known version: a seal, whatever its name says.
bool LooksLikeSeal(int channel, const RecordPlace& place);

// Searches the channel's whole file for a seal's bytes: the name "Siegel"
// in any letter case, or a record length of kSealSize followed by a known
// version byte. Leaves the position at 0. Where a walk over the records did
// not reach them, damage before the seal hid it. A failed read shows in
// ChannelFailure and ends the search.
bool HoldsSealBytes(int channel);

// Starts the MAC with the key and nonce of `value` (kSealSize bytes), any
// MAC that `mac` held dropped first. Returns false when `value` is of
// another version or the library fails; `mac` holds nothing then.
bool StartSealMac(SealMac* mac, const char* value);

// Takes `size` more bytes into the MAC; what a channel's tap calls
// (channels.h). Does nothing when no MAC is being computed. When the library
// fails to take them, the MAC is dropped: finishing or comparing it fails.
void AddToSealMac(SealMac* mac, const char* bytes, size_t size);

// Takes the container's length into the MAC, after the last source byte,
// where the seal's version binds it (version 2: 8 bytes little-endian);
// nothing for version 1.
void AddContainerLengthToSealMac(SealMac* mac, const char* value, int64_t container_length);

// Ends the MAC and writes its tag into `value`. Returns false when no MAC
// was being computed or the library failed.
bool FinishSealMac(SealMac* mac, char* value);

// Ends the MAC and compares its tag with the one in `value`, in constant
// time. Returns true only when they are equal.
bool SealMacMatches(SealMac* mac, const char* value);

}  // namespace recordstore

#endif  // RECORDSTORE_SEAL_H_
