#include "recordstore/seal.h"

#include <gcrypt.h>

#include "recordstore/crypto_library.h"
#include "recordstore/record_format.h"

namespace recordstore {

namespace {

// Ends the MAC without a result; nothing when none is being computed.
void DropSealMac(SealMac* mac) {
  if (mac->handle != nullptr) gcry_mac_close(mac->handle);
  mac->handle = nullptr;
}

}  // namespace

SealMac::~SealMac() { DropSealMac(this); }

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
  const auto bits = static_cast<uint64_t>(container_length);
  for (int i = 0; i < kSealLengthSize; ++i) length[i] = static_cast<char>(bits >> (8 * i));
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
