#include "recordstore/seal.h"

#include <gcrypt.h>

#include "recordstore/record_format.h"

namespace recordstore {

namespace {

// The library is made ready once, before its first use. Nothing here keeps
// secrets in its secure memory: the seal's key lives as long as the run.
bool LibraryReady() {
  static const bool ready = [] {
    if (gcry_check_version(GCRYPT_VERSION) == nullptr) return false;
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
  return ready;
}

}  // namespace

bool NewSealValue(char* value) {
  if (!LibraryReady()) return false;
  value[0] = kSealVersion;
  gcry_randomize(value + kSealKeyOffset, kSealKeySize, GCRY_STRONG_RANDOM);
  gcry_randomize(value + kSealNonceOffset, kSealNonceSize, GCRY_STRONG_RANDOM);
  for (int i = 0; i < kSealTagSize; ++i) value[kSealTagOffset + i] = 0;
  return true;
}

bool StartSealMac(SealMac* mac, const char* value) {
  mac->handle = nullptr;
  if (value[0] != kSealVersion || !LibraryReady()) return false;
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

void AddToSealMac(void* context, const char* bytes, size_t size) {
  SealMac* mac = static_cast<SealMac*>(context);
  if (mac->handle != nullptr && size > 0) gcry_mac_write(mac->handle, bytes, size);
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

void DropSealMac(SealMac* mac) {
  if (mac->handle != nullptr) gcry_mac_close(mac->handle);
  mac->handle = nullptr;
}

}  // namespace recordstore
