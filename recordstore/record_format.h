// Layout of the record files (key file and container) and the record sets the
// two programs exchange through them.
//
// A record file is records back to back, no header, no gap, no end marker:
//
//   offset 0   6 bytes  name, blank-padded (a longer name is cut to 6 bytes)
//   offset 6   4 bytes  length L, signed 32-bit, little-endian
//   offset 10  L bytes  value (zero bytes included)
//
// A file cut short is read as far as it goes: a value missing its end reads
// as its stored length with the missing bytes 0; a length field missing its
// high-order bytes takes them as 0; a name missing its end takes zero bytes
// and L = 0. A length of 0 or below gives an empty value and consumes nothing.
#ifndef RECORDSTORE_RECORD_FORMAT_H_
#define RECORDSTORE_RECORD_FORMAT_H_

#include <cstdint>

namespace recordstore {

constexpr int kRecordNameSize = 6;
constexpr int kRecordLengthSize = 4;
constexpr int kRecordHeaderSize = kRecordNameSize + kRecordLengthSize;
constexpr char kNamePadding = ' ';

// Sources are cut into blocks of this size; every full block uses the
// primary key, a final short block its own secondary key.
constexpr int kBlockSize = 16384;
// Block records are "B1" to "B99999": six bytes of name hold no more.
constexpr int kMaxBlocks = 99999;
// The cause line for a file beyond that limit.
constexpr char kTooManyBlocks[] =
    "mehr als ein Container fasst (hoechstens 99999 Bloecke, 1638383616 Bytes)";

constexpr char kContainerSuffix[] = ".VNZ";
constexpr char kKeyFileSuffix[] = ".VNS";
constexpr int kSuffixSize = 4;

// Key file records. The encrypter writes "Head", "Siegel", "PriKey", then
// "SekKey" (only for a final short block), "NB" and "GLB"; readers find them
// by name, in any order.
constexpr char kHeaderRecord[] = "Head";
constexpr char kHeaderValue[] = "VERNAM v.1.0 Schlu";  // 18 bytes, no terminator stored
constexpr int kHeaderValueSize = 18;
// A one-time pad's key file (encrypter --einmal): "Head" holds this value
// instead, which a reader of the plain format refuses, then "Siegel", then
// "EinKey", the key bytes of every block back to back, as many as the
// source has (block n's at offset (n - 1) * kBlockSize; a record length
// holds the largest source), then "NB" and "GLB". No "PriKey", no "SekKey":
// no key byte is used twice.
constexpr char kOneTimeHeaderValue[] = "VERNAM v.2.0 Schlu";  // 18 bytes
constexpr char kPadRecord[] = "EinKey";
constexpr char kPrimaryKeyRecord[] = "PriKey";
constexpr char kSecondaryKeyRecord[] = "SekKey";
constexpr char kBlockCountRecord[] = "NB";       // decimal text: container blocks + 1
constexpr char kLastBlockRecord[] = "GLB";       // decimal text: last block length
// The seal: a MAC that binds the pair, kept in the key file's "Siegel"
// record, which a reader that looks up only the records above never meets.
// Its value, kSealSize bytes:
//   byte 0       version
//   bytes 1-16   the AES-128 key
//   bytes 17-28  the 96-bit nonce
//   bytes 29-44  the AES-128-GMAC tag
// Version 2, written by the encrypter right after "Head": the tag is over
// every byte of the source, in order, and then the container's length in
// bytes as 8 bytes little-endian. Damage to the framing after the seal ends
// the walk before the records every run needs, so it cannot hide the seal.
// Version 1, written last by earlier encrypters: the tag is over the
// source's bytes alone. Still read.
constexpr char kSealRecord[] = "Siegel";
constexpr int kSealSize = 45;
constexpr char kSealVersion1 = 1;
constexpr char kSealVersion2 = 2;
constexpr char kSealVersion = kSealVersion2;  // what the encrypter writes
constexpr int kSealKeyOffset = 1;
constexpr int kSealKeySize = 16;
constexpr int kSealNonceOffset = 17;
constexpr int kSealNonceSize = 12;
constexpr int kSealTagOffset = 29;
constexpr int kSealTagSize = 16;
constexpr int kSealLengthSize = 8;  // the container's length, version 2
// Container records: "B" followed by the decimal block number.
constexpr char kBlockRecordPrefix[] = "B";

}  // namespace recordstore

#endif  // RECORDSTORE_RECORD_FORMAT_H_
