// Sealed pairs for the decrypter's tests: the seal's tag as an independent
// implementation (the openssl command) computes it, and a key file rebuilt
// as the encrypters of the first seal version wrote it (the seal last, its
// tag over the source alone), so that both versions are read by the tests.
#ifndef TESTS_SEAL_PAIRS_H_
#define TESTS_SEAL_PAIRS_H_

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "test_files.h"

namespace seal_pairs {

constexpr size_t kSealRecordSize = 10 + 45;

inline std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex.push_back(kDigits[c >> 4]);
    hex.push_back(kDigits[c & 15]);
  }
  return hex;
}

// What the openssl command prints for the GMAC of `path`, in lower case.
inline std::string OpensslGmac(const std::string& key, const std::string& nonce,
                               const std::string& path) {
  std::string command = "openssl mac -cipher AES-128-GCM -macopt hexkey:" + Hex(key) +
                        " -macopt hexiv:" + Hex(nonce) + " -in '" + path + "' GMAC 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "(openssl did not start)";
  std::string out;
  char piece[256];
  size_t n;
  while ((n = fread(piece, 1, sizeof piece, pipe)) > 0) out.append(piece, n);
  pclose(pipe);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  for (char& c : out) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return out;
}

inline std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// The 8 bytes little-endian that a version 2 tag takes after the source.
inline std::string LengthBytes(uint64_t length) {
  std::string bytes;
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>(length >> (8 * i)));
  return bytes;
}

// The records joined back into a record file.
inline std::string Join(const std::vector<testing_files::StoredRecord>& records) {
  std::string file;
  for (const testing_files::StoredRecord& record : records) {
    file += testing_files::RecordBytes(record.name, record.value);
  }
  return file;
}

// The offset of the "Siegel" record in a well-formed key file.
inline size_t SealStart(const std::string& key_file) {
  size_t at = 0;
  for (const testing_files::StoredRecord& record : testing_files::ParseRecords(key_file)) {
    if (record.name == "Siegel") return at;
    at += 10 + record.value.size();
  }
  return std::string::npos;
}

// The key file without its "Siegel" record.
inline std::string Unsealed(const std::string& key_file) {
  std::vector<testing_files::StoredRecord> records = testing_files::ParseRecords(key_file);
  std::vector<testing_files::StoredRecord> kept;
  for (const testing_files::StoredRecord& record : records) {
    if (record.name != "Siegel") kept.push_back(record);
  }
  return Join(kept);
}

// The key file as an encrypter of seal version 1 wrote it for `source`: the
// other records in their order, then the seal with version 1, the same key
// and nonce, and the tag over the source's bytes alone. Empty when openssl
// gives no tag.
inline std::string AsVersion1(const std::string& key_file, const std::string& source) {
  std::vector<testing_files::StoredRecord> records = testing_files::ParseRecords(key_file);
  std::vector<testing_files::StoredRecord> kept;
  std::string seal;
  for (const testing_files::StoredRecord& record : records) {
    if (record.name == "Siegel") {
      seal = record.value;
    } else {
      kept.push_back(record);
    }
  }
  if (seal.size() != 45) return "";
  testing_files::TempFolder folder;
  testing_files::WriteFile(folder.Path("source"), source);
  const std::string tag = FromHex(OpensslGmac(seal.substr(1, 16), seal.substr(17, 12),
                                              folder.Path("source")));
  if (tag.size() != 16) return "";
  seal[0] = 1;
  seal.replace(29, 16, tag);
  kept.push_back({"Siegel", seal});
  return Join(kept);
}

}  // namespace seal_pairs

#endif  // TESTS_SEAL_PAIRS_H_
