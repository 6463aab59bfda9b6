#include "recordstore/seal.h"

#include <gcrypt.h>

#include <algorithm>
#include <cstring>

#include "recordstore/channels.h"
#include "recordstore/crypto_library.h"
#include "recordstore/little_endian.h"
#include "recordstore/record_format.h"

namespace recordstore {

namespace {

// Ends the MAC without a result; nothing when none is being computed.
void DropSealMac(SealMac* mac) {
  if (mac->handle != nullptr) gcry_mac_close(mac->handle);
  mac->handle = nullptr;
}


// True when a seal's bytes begin at bytes[at] of the `size` bytes: its name
// in any letter case, or its length followed by a known version byte. A
// pattern must lie whole in them.
bool SealBytesAt(const char* bytes, size_t size, size_t at) {
  static const char kName[] = "SIEGEL";  // the seal's name in capitals
  constexpr size_t kNameSize = sizeof kName - 1;
  const char first = bytes[at];
  if ((first == 'S' || first == 's') && at + kNameSize <= size) {
    size_t i = 1;
    while (i < kNameSize && (bytes[at + i] & ~0x20) == kName[i]) ++i;
    if (i == kNameSize) return true;
  }
  if (first != kSealSize || at + kRecordLengthSize + 1 > size) return false;
  return DecodeLittleEndian(bytes + at, kRecordLengthSize) == kSealSize &&
         KnownSealVersion(bytes + at + kRecordLengthSize);
}

}  // namespace

SealMac::~SealMac() { DropSealMac(this); }

bool LooksLikeSeal(int channel, const RecordPlace& place) {
  if (place.length != kSealSize || ValueCutShort(channel, place)) return false;
  char version = 0;
  ReadValueBytes(channel, place, 0, &version, 1);
  return KnownSealVersion(&version);
}

bool HoldsSealBytes(int channel) {
  constexpr size_t kPiece = 1 << 16;
  constexpr size_t kOverlap = kRecordNameSize;  // more than a pattern's length less 1
  static char piece[kPiece + kOverlap];
  size_t held = 0;  // bytes carried over from the piece before
  SetChannelPosition(channel, 0);
  bool found = false;
  for (;;) {
    const int64_t more = BytesHeld(channel, kPiece);
    if (more <= 0 || Failed(ChannelFailure(channel))) break;
    ReadBytes(channel, piece + held, static_cast<size_t>(more));
    const size_t size = held + static_cast<size_t>(more);
    const bool last = more < static_cast<int64_t>(kPiece);
    // A pattern that begins in the overlap is looked at with the next
    // piece, whole.
    const size_t looked_at = last ? size : size - std::min(size, kOverlap);
    for (size_t at = 0; at < looked_at && !found; ++at) found = SealBytesAt(piece, size, at);
    if (found || last) break;
    std::memmove(piece, piece + looked_at, size - looked_at);
    held = size - looked_at;
  }
  SetChannelPosition(channel, 0);
  return found;
}

bool NewSealValue(char* value) {
  value[0] = kSealVersion;
  if (!DrawRandomBytes(value + kSealKeyOffset, kSealKeySize) ||
      !DrawRandomBytes(value + kSealNonceOffset, kSealNonceSize)) {
    return false;
  }
  for (int i = 0; i < kSealTagSize; ++i) value[kSealTagOffset + i] = 0;
  return true;
}

bool KnownSealVersion(const char* value) {
  return value[0] == kSealVersion1 || value[0] == kSealVersion2;
}

bool StartSealMac(SealMac* mac, const char* value) {
  DropSealMac(mac);
  if (!KnownSealVersion(value) || !CryptoLibraryReady()) return false;
  gcry_mac_hd_t handle = nullptr;
  if (gcry_mac_open(&handle, GCRY_MAC_GMAC_AES, 0, nullptr) != 0) return false;
  if (gcry_mac_setkey(handle, value + kSealKeyOffset, kSealKeySize) != 0 ||
      gcry_mac_setiv(handle, value + kSealNonceOffset, kSealNonceSize) != 0) {
    gcry_mac_close(handle);
    return false;
  }
  mac->handle = handle;
  return true;
}

void AddToSealMac(SealMac* mac, const char* bytes, size_t size) {
  if (mac->handle == nullptr || size == 0) return;
  if (gcry_mac_write(mac->handle, bytes, size) != 0) DropSealMac(mac);
}

void AddContainerLengthToSealMac(SealMac* mac, const char* value, int64_t container_length) {
  if (value[0] == kSealVersion1) return;
  char length[kSealLengthSize];
  EncodeLittleEndian(static_cast<uint64_t>(container_length), length, kSealLengthSize);
  AddToSealMac(mac, length, sizeof length);
}

bool FinishSealMac(SealMac* mac, char* value) {
  if (mac->handle == nullptr) return false;
  size_t size = kSealTagSize;
  bool done = gcry_mac_read(mac->handle, value + kSealTagOffset, &size) == 0 &&
              size == kSealTagSize;
  DropSealMac(mac);
  return done;
}

bool SealMacMatches(SealMac* mac, const char* value) {
  if (mac->handle == nullptr) return false;
  bool equal = gcry_mac_verify(mac->handle, value + kSealTagOffset, kSealTagSize) == 0;
  DropSealMac(mac);
  return equal;
}

}  // namespace recordstore
