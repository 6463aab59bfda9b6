// Integers as the record files store them: `size` bytes, least significant
// first, two's complement for signed values.
#ifndef RECORDSTORE_LITTLE_ENDIAN_H_
#define RECORDSTORE_LITTLE_ENDIAN_H_

#include <cstdint>

namespace recordstore {

// Writes the low `size` bytes of `value` (at most 8) to `bytes`.
inline void EncodeLittleEndian(uint64_t value, char* bytes, int size) {
  for (int i = 0; i < size; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The value of `size` bytes (at most 8) stored least significant first.
inline uint64_t DecodeLittleEndian(const char* bytes, int size) {
  uint64_t value = 0;
  for (int i = 0; i < size; ++i) {
    value |= static_cast<uint64_t>(static_cast<uint8_t>(bytes[i])) << (8 * i);
  }
  return value;
}

}  // namespace recordstore

#endif  // RECORDSTORE_LITTLE_ENDIAN_H_
