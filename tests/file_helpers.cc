/*
 * Implements the test helpers: folders with random names made under TMPDIR or the system temporary
 * directory and removed with their contents on destruction, sorted folder listings, whole-file
 * reads and writes, byte mutators, seeded random bytes, a parser and builder for records (a 6-byte
 * blank-padded name, a 4-byte little-endian length, then the value), and builders of parameterised
 * case names. Listing, existence checks and cleanup report filesystem errors through error codes,
 * never exceptions; writes, mutators and malformed records throw runtime_error.
 */
#include "file_helpers.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace testing_files {

namespace fs = std::filesystem;

static std::string TemporaryBase() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset and falls back to the system's temporary directory.
  if (base != nullptr && *base != '\0') return base;
  return fs::temp_directory_path().string();
}

TempFolder::TempFolder() : TempFolder(TemporaryBase()) {}

TempFolder::TempFolder(const std::string& base) {
  std::random_device seed;
  std::mt19937 generator(seed());
  const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  // create_directory returns false when the name already exists, so a clash just draws another
  // name; after 100 failed tries the constructor throws.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = "vernam-test-";
    for (int i = 0; i < 8; ++i) name += kLetters[generator() % 36];
    std::error_code error;
    if (fs::create_directory(fs::path(base) / name, error)) {
      path = base + "/" + name;
      return;
    }
  }
  throw std::runtime_error("cannot make a folder under " + base);
}

TempFolder::~TempFolder() {
  std::error_code error;
  // The error_code overload keeps the destructor from throwing; a folder that cannot be removed is
  // left behind.
  fs::remove_all(path, error);
}

std::vector<std::string> TempFolder::List() const { return ListFolder(path); }

std::vector<std::string> ListFolder(const std::string& path) {
  std::vector<std::string> names;
  std::error_code error;
  // With the error_code overload, a folder that cannot be read yields no entries, so the list is
  // empty.
  for (const fs::directory_entry& entry : fs::directory_iterator(path, error)) {
    names.push_back(entry.path().filename().string());
  }
  // Sorted so that listings compare equal whatever order the directory returns.
  std::sort(names.begin(), names.end());
  return names;
}

bool Exists(const std::string& path) {
  std::error_code error;
  // symlink_status, so a dangling symbolic link still counts as existing.
  return fs::exists(fs::symlink_status(path, error));
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

void SetByte(const std::string& path, int64_t offset, uint8_t value) {
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  file.seekp(offset);
  file.put(static_cast<char>(value));
  file.flush();
  // A failed open, seek, put or flush leaves the stream failed, and any of them throws here.
  if (!file) throw std::runtime_error("SetByte " + path);
}

void ShrinkSize(const std::string& path, int64_t size) {
  std::error_code error;
  fs::resize_file(path, static_cast<uintmax_t>(size), error);
  if (error) throw std::runtime_error("ShrinkSize " + path);
}

std::string RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  // Only the low byte of each 32-bit draw is kept; the same seed always gives the same bytes.
  for (char& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
  return bytes;
}

std::vector<StoredRecord> ParseRecords(const std::string& file_bytes) {
  std::vector<StoredRecord> records;
  size_t at = 0;
  while (at < file_bytes.size()) {
    // Fewer than 10 bytes left after a record cannot hold a header and throw.
    if (file_bytes.size() - at < 10) throw std::runtime_error("record header cut short");
    std::string name = file_bytes.substr(at, 6);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    uint32_t length = 0;
    // Little-endian: the byte at offset 9 is shifted in first; bytes 0A 40 00 00 give 0x400A =
    // 16394.
    for (int i = 3; i >= 0; --i) {
      length = (length << 8) | static_cast<uint8_t>(file_bytes[at + 6 + static_cast<size_t>(i)]);
    }
    at += 10;
    // Compared against the bytes left rather than adding to `at`, so a huge length cannot
    // overflow.
    if (length > file_bytes.size() - at) throw std::runtime_error("record value cut short");
    records.push_back({name, file_bytes.substr(at, length)});
    at += length;
  }
  return records;
}

std::string RecordBytes(const std::string& name, int32_t length, const std::string& value) {
  std::string bytes = name;
  if (bytes.size() < 6) bytes.resize(6, ' ');
  uint32_t field = static_cast<uint32_t>(length);
  // Least significant byte first; a negative length is stored as its two's-complement bytes.
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((field >> (8 * i)) & 0xFF));
  return bytes + value;
}

std::string LastLine(const std::string& output) {
  size_t end = output.size();
  // For "a\r\nb\r\n" the final line end is dropped (end 4), the previous "\r\n" is found at 1, and
  // "b" is returned.
  if (end >= 2 && output.compare(end - 2, 2, "\r\n") == 0) end -= 2;
  const size_t start = end < 2 ? std::string::npos : output.rfind("\r\n", end - 2);
  const size_t from = start == std::string::npos ? 0 : start + 2;
  return output.substr(from, end - from);
}

std::string CaseName(const std::string& title) {
  std::string name;
  bool word_start = true;
  for (char c : title) {
    const bool letter_or_digit = std::isalnum(static_cast<unsigned char>(c)) != 0;
    if (letter_or_digit) {
      name.push_back(word_start ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
                                : c);
    }
    // Any byte that is not a letter or digit starts a new word, so "-k" gives "K".
    word_start = !letter_or_digit;
  }
  return name;
}

std::string SpelledName(const std::string& text) {
  if (text.empty()) return "Empty";
  // A 50-byte text gives its first 8 bytes spelled, "Of50BytesEndingIn", then its last 8 spelled.
  if (text.size() > 40) {
    return SpelledName(text.substr(0, 8)) + "Of" + std::to_string(text.size()) +
           "BytesEndingIn" + SpelledName(text.substr(text.size() - 8));
  }
  static const char* const kSpelled[][2] = {
      {" ", "Blank"}, {"-", "Dash"}, {"=", "Eq"},   {".", "Dot"}, {"/", "Slash"},
      {"&", "Amp"},   {"+", "Plus"}, {",", "Comma"}, {"\"", "Quote"}, {"'", "Apos"},
      {"\t", "Tab"}, {"\n", "Lf"}, {"\v", "Vt"}, {"\f", "Ff"}, {"\r", "Cr"},
  };
  std::string name;
  for (char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c)) != 0) {
      name.push_back(c);
      continue;
    }
    const char* spelled = nullptr;
    for (const auto& pair : kSpelled) {
      if (c == pair[0][0]) spelled = pair[1];
    }
    if (spelled != nullptr) {
      name += spelled;
    } else {
      // Bytes without a spelling become X and two uppercase hex digits, so byte 0x1B gives "X1B".
      static const char kDigits[] = "0123456789ABCDEF";
      const auto byte = static_cast<unsigned char>(c);
      name += std::string("X") + kDigits[byte >> 4] + kDigits[byte & 15];
    }
  }
  return name;
}

}  // namespace testing_files
