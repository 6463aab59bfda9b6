// Damaged framing of a key file through the real decrypter: every flipped
// header byte, cut and appended tail of a sealed key file (the seal right
// after "Head", and last as the first seal version put it), and the names,
// primary key length and cut ends of an unsealed one, either restore the
// exact source or end with an error line and the older target untouched
// (same bytes, same mode). Key files and containers written over longer ones
// keep the old bytes behind their last record, and still restore where no
// seal binds the container's length.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "decrypter_runs.h"
#include "seal_pairs.h"
#include "test_files.h"

namespace {

using testing_files::LastLine;
using testing_files::ReadFile;
using testing_files::RecordBytes;
using testing_files::RunResult;
using testing_files::TempFolder;
using testing_files::WriteFile;

constexpr char kOldTarget[] = "an older target";
constexpr int kOldMode = 0640;
constexpr size_t kHeaderSize = 10;
constexpr size_t kSealRecordSize = kHeaderSize + 45;
const char* const kErrorLines[] = {"Ungueltige Schluesseldatei!",
                                   "Container und Schluesseldatei passen nicht zusammen!",
                                   "Container ist beschaedigt!"};

// The offsets at which the records of a record file start.
std::vector<size_t> RecordStarts(const std::string& file) {
  std::vector<size_t> starts;
  size_t at = 0;
  for (const testing_files::StoredRecord& record : testing_files::ParseRecords(file)) {
    starts.push_back(at);
    at += kHeaderSize + record.value.size();
  }
  return starts;
}

enum class End { kRestored, kRefused };

// Decrypts the pair beside an older target. Either the source is restored
// exactly after "Fertig.", or the run ends with an error line, exit 1, the
// older target as it was; nothing else is left in the folder.
End Decrypt(const std::string& key_file, const std::string& container,
            const std::string& source) {
  TempFolder folder;
  WriteFile(folder.Path("data.bin.VNS"), key_file);
  WriteFile(folder.Path("data.bin.VNZ"), container);
  WriteFile(folder.Path("data.bin"), kOldTarget);
  chmod(folder.Path("data.bin").c_str(), kOldMode);
  // The older target has other bytes: replaced with consent.
  const RunResult run =
      decrypter_runs::RunIn(folder, DECRYPTER_PATH, "data.bin.VNZ\n", -1, {"--ersetzen"});
  EXPECT_EQ(folder.List(), (std::vector<std::string>{"data.bin", "data.bin.VNS", "data.bin.VNZ"}));
  const std::string last_line = LastLine(run.output);
  if (last_line == "Fertig.") {
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_TRUE(ReadFile(folder.Path("data.bin")) == source) << "wrong bytes after Fertig.";
    return End::kRestored;
  }
  bool error_line = false;
  for (const char* line : kErrorLines) error_line = error_line || last_line == line;
  EXPECT_TRUE(error_line) << run.output;
  EXPECT_EQ(run.exit_status, 1) << run.output;
  EXPECT_EQ(ReadFile(folder.Path("data.bin")), kOldTarget);
  EXPECT_EQ(testing_files::FileMode(folder.Path("data.bin")), kOldMode);
  return End::kRefused;
}

std::string Flipped(std::string bytes, size_t offset, unsigned char mask) {
  bytes[offset] = static_cast<char>(bytes[offset] ^ mask);
  return bytes;
}

const unsigned char kMasks[] = {0x01, 0x20, 0x80, 0xFF};

class KeyFileFramingTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Full blocks B1 and B2 and a final block of 7232 bytes: every record
    // of the key file is there.
    // pair_ holds the first seal version's key file, written_ the
    // encrypter's own.
    source_ = new std::string(testing_files::RandomBytes(40000, 19));
    written_ = new decrypter_runs::Encryption(decrypter_runs::EncryptOnce(*source_));
    pair_ = new decrypter_runs::Encryption(*written_);
    pair_->key_file = seal_pairs::AsVersion1(written_->key_file, *source_);
  }
  static void TearDownTestSuite() {
    delete source_;
    delete pair_;
    delete written_;
  }
  static std::string* source_;
  static decrypter_runs::Encryption* pair_;
  static decrypter_runs::Encryption* written_;
};

std::string* KeyFileFramingTest::source_ = nullptr;
decrypter_runs::Encryption* KeyFileFramingTest::pair_ = nullptr;
decrypter_runs::Encryption* KeyFileFramingTest::written_ = nullptr;

// With the seal right after "Head", every cut is refused: what is left of
// the file lacks a record that every run needs, or the seal.
TEST_F(KeyFileFramingTest, SealedFirstKeyFileCutAnywhereIsRefused) {
  const std::string& key_file = written_->key_file;
  ASSERT_EQ(seal_pairs::SealStart(key_file), 28u);
  ASSERT_EQ(Decrypt(key_file, written_->container, *source_), End::kRestored);
  for (size_t size = 0; size < key_file.size(); ++size) {
    if (size > 28 + kSealRecordSize + 12 && size < key_file.size() - 40 && size % 1499 != 0) {
      continue;
    }
    SCOPED_TRACE("cut to " + std::to_string(size));
    EXPECT_EQ(Decrypt(key_file.substr(0, size), written_->container, *source_), End::kRefused);
  }
}

TEST_F(KeyFileFramingTest, SealedKeyFileFlippedCutAndAppended) {
  const std::string& key_file = pair_->key_file;
  ASSERT_EQ(testing_files::ParseRecords(key_file).size(), 6u);
  ASSERT_EQ(Decrypt(key_file, pair_->container, *source_), End::kRestored);
  // A flip in each byte of each record header.
  for (size_t start : RecordStarts(key_file)) {
    for (size_t offset = start; offset < start + kHeaderSize; ++offset) {
      for (unsigned char mask : kMasks) {
        SCOPED_TRACE("byte " + std::to_string(offset) + " ^ " + std::to_string(mask));
        Decrypt(Flipped(key_file, offset, mask), pair_->container, *source_);
      }
    }
  }
  // Cut at every offset outside the two keys' values, at a few inside them.
  const size_t primary_value = 28 + kHeaderSize;
  const size_t secondary_end = primary_value + 16384 + kHeaderSize + 7232;
  for (size_t size = 0; size < key_file.size(); ++size) {
    if (size > primary_value + 1 && size < secondary_end - 1 && size % 1499 != 0) continue;
    SCOPED_TRACE("cut to " + std::to_string(size));
    const End end = Decrypt(key_file.substr(0, size), pair_->container, *source_);
    // Only without the seal's record, or with less of it than its name, the
    // rest still restores.
    const size_t seal_start = key_file.size() - kSealRecordSize;
    EXPECT_EQ(end, size < seal_start || size >= seal_start + 6 ? End::kRefused : End::kRestored);
  }
  // Bytes appended: behind the last record they are no record of the file.
  for (const std::string& tail :
       {std::string(1, 'S'), std::string("NB   \0\x02\0\0\0", 10), RecordBytes("NB", "7"),
        RecordBytes("GLB", 99, "1"), RecordBytes("Siegel", -1, "")}) {
    SCOPED_TRACE("appended " + std::to_string(tail.size()) + " bytes");
    Decrypt(key_file + tail, pair_->container, *source_);
  }
}

// A seal whose name was damaged is still the seal: the restored bytes are
// checked against it. So a damaged container is not restored behind it.
TEST_F(KeyFileFramingTest, ASealUnderADamagedNameStillChecks) {
  for (const decrypter_runs::Encryption* pair : {pair_, written_}) {
    const std::string& key_file = pair->key_file;
    const size_t seal_start = seal_pairs::SealStart(key_file);
    for (size_t offset = seal_start; offset < seal_start + 6; ++offset) {
      SCOPED_TRACE(offset);
      const std::string damaged = Flipped(key_file, offset, 0x01);
      EXPECT_EQ(Decrypt(damaged, pair->container, *source_), End::kRestored);
      EXPECT_EQ(Decrypt(damaged, Flipped(pair->container, 20000, 0x04), *source_),
                End::kRefused);
    }
  }
}

// Without a seal: flips in the names of "PriKey", "NB" and "GLB" and in the
// primary key's length, and the file's end cut off byte by byte.
TEST_F(KeyFileFramingTest, UnsealedKeyFileDamaged) {
  const std::string key_file = pair_->key_file.substr(0, pair_->key_file.size() - kSealRecordSize);
  ASSERT_EQ(Decrypt(key_file, pair_->container, *source_), End::kRestored);
  const std::vector<testing_files::StoredRecord> records = testing_files::ParseRecords(key_file);
  const std::vector<size_t> starts = RecordStarts(key_file);
  for (size_t i = 0; i < records.size(); ++i) {
    const std::string& name = records[i].name;
    if (name != "PriKey" && name != "NB" && name != "GLB") continue;
    const size_t end = starts[i] + (name == "PriKey" ? kHeaderSize : 6);
    for (size_t offset = starts[i]; offset < end; ++offset) {
      for (unsigned char mask : kMasks) {
        SCOPED_TRACE(name + ": byte " + std::to_string(offset) + " ^ " + std::to_string(mask));
        Decrypt(Flipped(key_file, offset, mask), pair_->container, *source_);
      }
    }
  }
  // The primary key's length one more or one less than its value.
  for (int32_t length : {16383, 16385}) {
    SCOPED_TRACE(length);
    std::string damaged = key_file;
    damaged.replace(28 + 6, 4, RecordBytes("", length, "").substr(6));
    EXPECT_EQ(Decrypt(damaged, pair_->container, *source_), End::kRefused);
  }
  for (size_t cut = 1; cut <= 40; ++cut) {
    SCOPED_TRACE("cut by " + std::to_string(cut));
    EXPECT_EQ(Decrypt(key_file.substr(0, key_file.size() - cut), pair_->container, *source_),
              End::kRefused);
  }
}

// A writer that never shortens a file, writing a pair over a longer pair,
// leaves the old bytes behind the new records. The pair still restores,
// unsealed or sealed by the first version; the second version binds the
// container's exact length, so there the longer container is refused.
TEST_F(KeyFileFramingTest, PairWrittenOverALongerOneRestores) {
  const decrypter_runs::Encryption longer =
      decrypter_runs::EncryptOnce(testing_files::RandomBytes(60000, 23));
  ASSERT_GT(longer.key_file.size(), pair_->key_file.size());
  ASSERT_GT(longer.container.size(), pair_->container.size());
  auto over = [](const std::string& file, const std::string& old) {
    return file + old.substr(file.size());
  };
  auto unseal = [](const std::string& key_file) {
    return key_file.substr(0, key_file.size() - kSealRecordSize);
  };
  const std::string container = over(pair_->container, longer.container);
  const std::string longer_version1 =
      seal_pairs::AsVersion1(longer.key_file, testing_files::RandomBytes(60000, 23));
  EXPECT_EQ(Decrypt(over(pair_->key_file, longer_version1), container, *source_),
            End::kRestored);
  EXPECT_EQ(Decrypt(over(unseal(pair_->key_file), unseal(longer_version1)), container, *source_),
            End::kRestored);
  EXPECT_EQ(Decrypt(over(written_->key_file, longer.key_file), container, *source_),
            End::kRefused);
  EXPECT_EQ(Decrypt(written_->key_file, container, *source_), End::kRefused);
}

}  // namespace
