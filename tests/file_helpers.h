// Test helpers for every system: a fresh temporary folder, whole-file reads
// and writes, byte mutators, random bytes, the records of a record file and
// the last line of a program's log.
#ifndef TESTS_FILE_HELPERS_H_
#define TESTS_FILE_HELPERS_H_

#include <cstdint>
#include <string>
#include <vector>

namespace testing_files {

// A new empty folder under $TMPDIR (or /tmp), removed with its contents by the
// destructor.
struct TempFolder {
  TempFolder();
  // The same under `base` (for example /dev/shm for large files).
  explicit TempFolder(const std::string& base);
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  std::string Path(const std::string& name) const { return path + "/" + name; }
  // Names of the entries in the folder, sorted.
  std::vector<std::string> List() const;
  std::string path;
};

// Names of the entries in a folder, sorted; none when it cannot be read.
std::vector<std::string> ListFolder(const std::string& path);
bool Exists(const std::string& path);
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
// Mutators: set one byte, cut a file to `size` bytes.
void SetByte(const std::string& path, int64_t offset, uint8_t value);
void ShrinkSize(const std::string& path, int64_t size);
// A parameterised case's name from its title: its letters and digits, each
// word begun with a capital ("encrypter -k, disk full" gives
// "EncrypterKDiskFull").
std::string CaseName(const std::string& title);
// A parameterised case's name from a text that is no title (an argument, a
// stored value): letters and digits as they are, every other byte spelled
// ("-k a.VNZ" gives "DashkBlankaDotVNZ"), "Empty" for none; a text over 40
// bytes by its first 8, its size and its last 8.
std::string SpelledName(const std::string& text);
// The name generator for INSTANTIATE_TEST_SUITE_P over cases that have a
// `title`: the case's name is CaseName(title).
struct NameFromTitle {
  template <typename ParamInfo>
  std::string operator()(const ParamInfo& info) const {
    return CaseName(info.param.title);
  }
};

// The last line of a program's output, whose lines end in "\r\n": the text
// after the last line end, or the line before it when the output ends
// there; the whole output when it has no line end.
std::string LastLine(const std::string& output);

// `size` random bytes from a fixed seed.
std::string RandomBytes(size_t size, uint32_t seed = 1);

// The records of a record file, in stored order: name with its padding
// blanks removed, and value. Fails the calling test on a malformed file.
struct StoredRecord {
  std::string name;
  std::string value;
};
std::vector<StoredRecord> ParseRecords(const std::string& file_bytes);
// The bytes of one record: `name` blank-padded to 6 bytes (longer names kept
// whole), then `length` little-endian, then `value`; hostile files may give a
// length that differs from the value's.
std::string RecordBytes(const std::string& name, int32_t length, const std::string& value);
inline std::string RecordBytes(const std::string& name, const std::string& value) {
  return RecordBytes(name, static_cast<int32_t>(value.size()), value);
}

}  // namespace testing_files

#endif  // TESTS_FILE_HELPERS_H_
