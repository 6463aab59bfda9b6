// The one-time pad (encrypter --einmal) through the real programs: every
// block combined with key bytes of its own, the container framed as a plain
// one, the key file refused by the plain format's reading rule, and the
// decrypter restoring both kinds without being told.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decrypter/decryption.h"
#include "decrypter_runs.h"
#include "test_files.h"

namespace {

using testing_files::LastLine;
using testing_files::ParseRecords;
using testing_files::ReadFile;
using testing_files::RecordBytes;
using testing_files::RunResult;
using testing_files::StoredRecord;
using testing_files::TempFolder;
using testing_files::WriteFile;

constexpr size_t kBlock = 16384;

std::vector<std::string> Names(const std::vector<StoredRecord>& records) {
  std::vector<std::string> names;
  for (const StoredRecord& record : records) names.push_back(record.name);
  return names;
}

// The names and value lengths of a record file's records, in stored order.
std::vector<std::string> Framing(const std::string& file) {
  std::vector<std::string> framing;
  for (const StoredRecord& record : ParseRecords(file)) {
    framing.push_back(record.name + ":" + std::to_string(record.value.size()));
  }
  return framing;
}

// Restores the pair in a new folder, then checks it; returns the restore's
// last log line, and the restored bytes in *restored.
std::string Restore(const decrypter_runs::Encryption& pair, std::string* restored) {
  TempFolder folder;
  decrypter_runs::Place(folder, pair);
  const RunResult check =
      decrypter_runs::RunIn(folder, DECRYPTER_PATH, "", -1, {"--pruefen", "data.bin.VNZ"});
  const RunResult run = decrypter_runs::RunIn(folder, DECRYPTER_PATH, "data.bin.VNZ\nx\ny\n");
  EXPECT_EQ(LastLine(check.output), LastLine(run.output)) << check.output;
  *restored = testing_files::Exists(folder.Path("data.bin")) ? ReadFile(folder.Path("data.bin"))
                                                             : "(none)";
  return LastLine(run.output);
}

const size_t kSizes[] = {0, 1, kBlock - 1, kBlock, kBlock + 1, 40000, 3 * 1024 * 1024 + 5};

class RoundTripTest : public testing::TestWithParam<size_t> {};

TEST_P(RoundTripTest, TakesAKeyByteForEverySourceByte) {
  const size_t size = GetParam();
  const std::string source = testing_files::RandomBytes(size, static_cast<uint32_t>(size));
  const decrypter_runs::Encryption pad = decrypter_runs::EncryptOnce(source, {"--einmal"});
  const decrypter_runs::Encryption plain = decrypter_runs::EncryptOnce(source);
  ASSERT_FALSE(pad.key_file.empty());
  const std::vector<StoredRecord> keys = ParseRecords(pad.key_file);
  ASSERT_EQ(Names(keys), (std::vector<std::string>{"Head", "Siegel", "EinKey", "NB", "GLB"}));
  EXPECT_EQ(keys[0].value, "VERNAM v.2.0 Schlu");
  EXPECT_EQ(keys[1].value.size(), 45u);
  EXPECT_EQ(keys[2].value.size(), size);
  EXPECT_EQ(keys[3].value, ParseRecords(plain.key_file).rbegin()[1].value);  // NB
  EXPECT_EQ(keys[4].value, ParseRecords(plain.key_file).back().value);       // GLB
  // The container alone does not tell which kind made it.
  EXPECT_EQ(Framing(pad.container), Framing(plain.container));
  std::string restored;
  EXPECT_EQ(Restore(pad, &restored), "Fertig.");
  EXPECT_TRUE(restored == source);
  // Block n's key bytes are at (n - 1) * 16384 in "EinKey".
  const std::vector<StoredRecord> blocks = ParseRecords(pad.container);
  for (size_t n = 0; n < blocks.size(); ++n) {
    std::string bytes = blocks[n].value;
    for (size_t j = 0; j < bytes.size(); ++j) bytes[j] ^= keys[2].value[n * kBlock + j];
    EXPECT_TRUE(bytes == source.substr(n * kBlock, bytes.size())) << "B" << n + 1;
  }
}

// A source of `size` bytes: "Bytes<size>".
INSTANTIATE_TEST_SUITE_P(OneTimePad, RoundTripTest, testing::ValuesIn(kSizes),
                         [](const testing::TestParamInfo<size_t>& info) {
                           return "Bytes" + std::to_string(info.param);
                         });

// Of a source of eight equal blocks, the container's blocks are pairwise
// different, and two blocks XORed together look like uniform random bytes:
// not the zeros that one key shared by both would give, as the plain
// format's blocks do.
TEST(OneTimePadTest, NoTwoBlocksShareKeyBytes) {
  std::string source;
  for (int i = 0; i < 8; ++i) source += testing_files::RandomBytes(kBlock, 77);
  auto xor_statistics = [](const std::vector<StoredRecord>& blocks, size_t a, size_t b,
                           int* zeros) {
    int64_t counts[256] = {};
    for (size_t j = 0; j < kBlock; ++j) {
      ++counts[static_cast<uint8_t>(blocks[a].value[j] ^ blocks[b].value[j])];
    }
    *zeros = static_cast<int>(counts[0]);
    const double expected = static_cast<double>(kBlock) / 256;
    double chi_square = 0;
    for (int64_t count : counts) {
      const double off = static_cast<double>(count) - expected;
      chi_square += off * off / expected;
    }
    return chi_square;
  };
  const std::vector<StoredRecord> pad =
      ParseRecords(decrypter_runs::EncryptOnce(source, {"--einmal"}).container);
  const std::vector<StoredRecord> plain =
      ParseRecords(decrypter_runs::EncryptOnce(source).container);
  ASSERT_EQ(pad.size(), 8u);
  ASSERT_EQ(plain.size(), 8u);
  for (size_t a = 0; a < pad.size(); ++a) {
    for (size_t b = a + 1; b < pad.size(); ++b) {
      SCOPED_TRACE(std::string("B").append(std::to_string(a + 1)).append(" and B").append(
          std::to_string(b + 1)));
      EXPECT_NE(pad[a].value, pad[b].value);
      int zeros = 0;
      // 255 degrees of freedom: about 255 +- 23 for uniform bytes; 400 is a
      // 1-in-50-million event. About 64 zero bytes, +- 8.
      EXPECT_LT(xor_statistics(pad, a, b, &zeros), 400);
      EXPECT_LT(zeros, 128);
    }
  }
  int zeros = 0;
  xor_statistics(plain, 0, 1, &zeros);
  EXPECT_EQ(zeros, static_cast<int>(kBlock)) << "the plain format's blocks share their key";
}

// The plain format's header test refuses the one-time pad's "Head", so a
// reader that knows only the plain format never restores with it; the
// decrypter knows both. Renamed to the plain header, the key file lacks
// "PriKey" and is refused all the same.
TEST(OneTimePadTest, APlainReaderRefusesTheKeyFile) {
  const std::string pad_header = "VERNAM v.2.0 Schlu";
  EXPECT_EQ(decrypter::KindOfHeader(pad_header.data(), pad_header.size()),
            decrypter::HeaderKind::kOneTime);
  EXPECT_EQ(decrypter::KindOfHeader("VERNAM v.1.0 Schlu", 18), decrypter::HeaderKind::kPlain);
  EXPECT_EQ(decrypter::KindOfHeader("VERNAM v.2.0 schlu", 18), decrypter::HeaderKind::kNone);
  const std::string source = testing_files::RandomBytes(40000, 8);
  decrypter_runs::Encryption pair = decrypter_runs::EncryptOnce(source, {"--einmal"});
  ASSERT_EQ(pair.key_file.substr(10, 18), pad_header);
  pair.key_file.replace(10, 18, "VERNAM v.1.0 Schlu");
  std::string restored;
  EXPECT_EQ(Restore(pair, &restored), "Ungueltige Schluesseldatei!");
  EXPECT_EQ(restored, "(none)");
}

// A key file whose "EinKey" holds fewer key bytes than the blocks need is
// refused before anything is written, whether the record says so or the
// file was cut inside it.
struct ShortPadCase {
  const char* title;
  std::string (*key_file)(const std::vector<StoredRecord>& keys, const std::string& whole);
};

std::string Joined(const std::vector<StoredRecord>& records) {
  std::string file;
  for (const StoredRecord& record : records) file += RecordBytes(record.name, record.value);
  return file;
}

const ShortPadCase kShortPadCases[] = {
    {"one key byte fewer",
     [](const std::vector<StoredRecord>& keys, const std::string&) {
       std::vector<StoredRecord> shorter = keys;
       shorter[2].value.pop_back();
       return Joined(shorter);
     }},
    {"the file cut inside the key bytes",
     [](const std::vector<StoredRecord>&, const std::string& whole) {
       const size_t pad_start = 28 + 55;
       return whole.substr(0, pad_start + 10 + 20000);
     }},
    {"no key bytes",
     [](const std::vector<StoredRecord>& keys, const std::string&) {
       return Joined({keys[0], keys[1], keys[3], keys[4]});
     }},
};

class TooFewKeyBytesTest : public testing::TestWithParam<ShortPadCase> {};

TEST_P(TooFewKeyBytesTest, AreRefused) {
  const std::string source = testing_files::RandomBytes(40000, 9);
  const decrypter_runs::Encryption pair = decrypter_runs::EncryptOnce(source, {"--einmal"});
  std::vector<StoredRecord> keys = ParseRecords(pair.key_file);
  ASSERT_EQ(keys.size(), 5u);
  std::string restored;
  EXPECT_EQ(Restore({GetParam().key_file(keys, pair.key_file), pair.container}, &restored),
            "Ungueltige Schluesseldatei!");
  EXPECT_EQ(restored, "(none)");
}

INSTANTIATE_TEST_SUITE_P(OneTimePad, TooFewKeyBytesTest, testing::ValuesIn(kShortPadCases),
                         testing_files::NameFromTitle());

}  // namespace
