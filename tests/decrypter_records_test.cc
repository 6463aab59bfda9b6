// The decrypter on hand-built key files and containers: records in any
// order, values shorter or longer than the bytes they restore.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "decrypter_runs.h"
#include "test_files.h"

namespace {

using testing_files::RandomBytes;
using testing_files::ReadFile;
using testing_files::RecordBytes;
using testing_files::RunResult;
using testing_files::TempFolder;
using testing_files::WriteFile;

const std::string kHead = RecordBytes("Head", "VERNAM v.1.0 Schlu");

std::string Xor(const std::string& a, const std::string& b) {
  std::string out = a;
  for (size_t j = 0; j < out.size() && j < b.size(); ++j) out[j] = static_cast<char>(a[j] ^ b[j]);
  return out;
}

// Decrypts the hand-built pair as data.bin.VNZ and data.bin.VNS; returns the
// target's bytes, "(none)" when the run did not finish.
std::string Restore(const std::string& key_file, const std::string& container) {
  TempFolder folder;
  WriteFile(folder.Path("data.bin.VNS"), key_file);
  WriteFile(folder.Path("data.bin.VNZ"), container);
  RunResult run = decrypter_runs::RunIn(folder, DECRYPTER_PATH, "data.bin.VNZ\n");
  if (run.exit_status != 0 || run.output.find("Fertig.\r\n") == std::string::npos) {
    ADD_FAILURE() << run.output;
    return "(none)";
  }
  return ReadFile(folder.Path("data.bin"));
}

TEST(DecrypterRecords, OrderOfRecordsDoesNotMatter) {
  const std::string source = RandomBytes(3 * 16384 + 500, 3);
  const std::string primary = RandomBytes(16384, 4);
  const std::string secondary = RandomBytes(500, 5);
  std::string blocks[4];
  for (int i = 0; i < 3; ++i) blocks[i] = Xor(source.substr(i * 16384, 16384), primary);
  blocks[3] = Xor(source.substr(3 * 16384), secondary);
  const std::string key_file = RecordBytes("GLB", "500") + RecordBytes("SekKey", secondary) +
                               RecordBytes("NB", "5") + kHead + RecordBytes("PriKey", primary);
  const std::string container = RecordBytes("B3", blocks[2]) + RecordBytes("B4", blocks[3]) +
                                RecordBytes("B1", blocks[0]) + RecordBytes("B2", blocks[1]);
  EXPECT_TRUE(Restore(key_file, container) == source);
}

// Byte j of a key or a record past its end is 0: every full block gives
// 16384 bytes and the final block the last block length.
struct PastEndCase {
  std::string title;
  std::string key_file;
  std::string container;
  std::string target;
};

std::vector<PastEndCase> PastEndCases() {
  const std::string primary = RandomBytes(16384, 6);
  const std::string short_block = RandomBytes(100, 7);
  const std::string final_block = RandomBytes(20, 8);
  const std::string secondary = RandomBytes(10, 9);
  const std::string full_block = RandomBytes(16384, 10);
  return {
      {"short full block",
       kHead + RecordBytes("PriKey", primary) + RecordBytes("NB", "3") + RecordBytes("GLB", "0"),
       RecordBytes("B1", short_block) + RecordBytes("B2", ""),
       Xor(short_block, primary) + primary.substr(100)},
      {"last block length beyond both values",
       kHead + RecordBytes("PriKey", primary) + RecordBytes("SekKey", secondary) +
           RecordBytes("NB", "2") + RecordBytes("GLB", "16000"),
       RecordBytes("B1", final_block),
       Xor(secondary, final_block) + final_block.substr(10) + std::string(16000 - 20, '\0')},
      {"full last block without a secondary key",
       kHead + RecordBytes("PriKey", primary) + RecordBytes("NB", " &H2") +
           RecordBytes("GLB", "16384"),
       RecordBytes("B1", Xor(full_block, primary)), full_block},
      {"last block length below 1",
       kHead + RecordBytes("PriKey", primary) + RecordBytes("NB", "3") + RecordBytes("GLB", "-5"),
       RecordBytes("B1", primary), std::string(16384, '\0')},
  };
}

class PastAnEndTest : public testing::TestWithParam<PastEndCase> {};

TEST_P(PastAnEndTest, BytesAreZero) {
  const PastEndCase& c = GetParam();
  std::string target = Restore(c.key_file, c.container);
  EXPECT_EQ(target.size(), c.target.size());
  EXPECT_TRUE(target == c.target);
}

INSTANTIATE_TEST_SUITE_P(DecrypterRecords, PastAnEndTest, testing::ValuesIn(PastEndCases()),
                         testing_files::NameFromTitle());

// Appends a record whose value is `size` zero bytes, without holding them in
// memory: the file is lengthened past the record's header.
void AppendZeroRecord(const std::string& path, const std::string& name, int32_t size) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << RecordBytes(name, size, "");
  }
  auto end = static_cast<int64_t>(std::filesystem::file_size(path));
  testing_files::ShrinkSize(path, end + size);
}

// Values far longer than the bytes they restore are read a block at a time:
// the run's peak memory does not grow with them.
TEST(DecrypterRecords, MemoryDoesNotGrowWithStoredLengths) {
  const int32_t kHuge = 64 << 20;
  TempFolder folder;
  const std::string key_file = folder.Path("data.bin.VNS");
  const std::string container = folder.Path("data.bin.VNZ");
  WriteFile(key_file, kHead + RecordBytes("NB", "3") + RecordBytes("GLB", "100"));
  AppendZeroRecord(key_file, "PriKey", kHuge);
  AppendZeroRecord(key_file, "SekKey", kHuge);
  WriteFile(container, "");
  AppendZeroRecord(container, "B1", kHuge);
  AppendZeroRecord(container, "B2", kHuge);
  RunResult run = decrypter_runs::RunIn(folder, DECRYPTER_PATH, "data.bin.VNZ\n");
  EXPECT_TRUE(ReadFile(folder.Path("data.bin")) == std::string(16384 + 100, '\0'));
  // The same program rejecting an empty key file, for comparison.
  TempFolder empty;
  WriteFile(empty.Path("data.bin.VNS"), "");
  RunResult baseline = decrypter_runs::RunIn(empty, DECRYPTER_PATH, "data.bin.VNZ\n");
  EXPECT_LT(run.peak_rss_kib, baseline.peak_rss_kib + 16 * 1024);
}

// Restores `blocks` empty block records, in reverse order or in order,
// behind `filler` empty records of another name, each block the key itself
// (99,999 blocks: a target of 1.6 GB). Returns the milliseconds the run took.
int64_t RestoreEmptyBlocks(bool reverse, int blocks = 99999, int filler = 0) {
  TempFolder folder(std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp");
  const std::string key = RandomBytes(16384);
  WriteFile(folder.Path("data.bin.VNS"), kHead + RecordBytes("PriKey", key) +
                                             RecordBytes("NB", std::to_string(blocks + 1)) +
                                             RecordBytes("GLB", "0"));
  std::string container;
  for (int i = 0; i < filler; ++i) container += RecordBytes("B", "");
  for (int i = 1; i <= blocks; ++i) {
    std::string name = "B";
    name += std::to_string(reverse ? blocks + 1 - i : i);
    container += RecordBytes(name, "");
  }
  WriteFile(folder.Path("data.bin.VNZ"), container);
  const int64_t start = testing_files::NowMs();
  RunResult run = decrypter_runs::RunIn(folder, DECRYPTER_PATH, "data.bin.VNZ\n");
  const int64_t elapsed = testing_files::NowMs() - start;
  EXPECT_EQ(run.exit_status, 0) << run.output;
#if !defined(__SANITIZE_ADDRESS__)
  // The index of the blocks included (the sanitizer's own memory would count too).
  EXPECT_LE(run.peak_rss_kib, 8 * 1024);
#endif
  const std::string target = folder.Path("data.bin");
  EXPECT_EQ(std::filesystem::file_size(target), uint64_t{16384} * (blocks - 1));
  std::ifstream in(target, std::ios::binary);
  std::string block(16384, '\0');
  for (int64_t at : {int64_t{0}, int64_t{16384} * (blocks / 2), int64_t{16384} * (blocks - 2)}) {
    in.seekg(at);
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    EXPECT_TRUE(block == key) << "at " << at;
  }
  return elapsed;
}

// Lookups stay near linear whatever the order of the records: with the
// records in reverse order every lookup finds its record behind all that
// follow it, yet the run takes about as long as with the records in order
// (about a second here, most of it writing the target), not the minutes of
// a pass over the container per lookup.
TEST(DecrypterRecords, RecordsInReverseOrderRestoreInNearLinearTime) {
  const int64_t in_order = RestoreEmptyBlocks(false);
  const int64_t reverse = RestoreEmptyBlocks(true);
  EXPECT_LT(reverse, 2 * in_order + 1000) << "in order: " << in_order << " ms";
}

// So they do behind any number of other records: 2000 blocks behind 200,001
// records, where a pass over the container per lookup would take minutes.
TEST(DecrypterRecords, BlocksBehindManyRecordsRestoreInNearLinearTime) {
  const int64_t in_order = RestoreEmptyBlocks(false, 2000, 200001);
  const int64_t reverse = RestoreEmptyBlocks(true, 2000, 200001);
  EXPECT_LT(reverse, 2 * in_order + 1000) << "in order: " << in_order << " ms";
}

}  // namespace
