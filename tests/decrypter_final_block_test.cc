// The final block's lookup: tried where the encrypter puts the final block,
// it must come to what a lookup from the start of the container finds, and
// the restored bytes must be those of the plain run of lookups by name.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "decrypter/decryption.h"
#include "recordstore/channels.h"
#include "recordstore/records.h"
#include "seal_pairs.h"
#include "test_files.h"

namespace decrypter {
namespace {

using testing_files::RandomBytes;
using testing_files::ReadFile;
using testing_files::RecordBytes;
using testing_files::TempFolder;
using testing_files::WriteFile;

constexpr int kReferenceChannel = 4;
constexpr int32_t kLastLength = 500;
constexpr int32_t kBlockCount = 4;  // B1 and B2 full, B3 the final block

const std::string kPrimary = RandomBytes(16384, 21);
const std::string kSecondary = RandomBytes(kLastLength, 22);
const std::string kKeys = RecordBytes("PriKey", kPrimary) + RecordBytes("SekKey", kSecondary) +
                          RecordBytes("NB", std::to_string(kBlockCount)) +
                          RecordBytes("GLB", std::to_string(kLastLength));
const std::string kKeyFile = RecordBytes("Head", "VERNAM v.1.0 Schlu") + kKeys;

std::string Block(uint32_t seed) { return RandomBytes(16384, seed); }

std::string BlockName(int number) {
  std::string name = "B";
  name += std::to_string(number);
  return name;
}

// The restored bytes as the run of lookups by name gives them: the final
// block looked up from the start, then every full block from where the
// lookup before stopped; bytes past a value's end are 0.
std::string ReferenceRestore(const std::string& container) {
  std::string target;
  recordstore::OpenChannel(kReferenceChannel, container, recordstore::OpenPolicy::kReadOnly);
  EXPECT_TRUE(recordstore::ChannelOpen(kReferenceChannel));
  recordstore::RecordValue final_block =
      recordstore::ReadRecord(kReferenceChannel, BlockName(kBlockCount - 1));
  for (int i = 1; i <= kBlockCount - 2; ++i) {
    recordstore::RecordValue block =
        recordstore::ReadRecord(kReferenceChannel, BlockName(i));
    for (int j = 1; j <= 16384; ++j) {
      target += static_cast<char>(recordstore::ByteAt(block, j) ^ static_cast<uint8_t>(kPrimary[j - 1]));
    }
  }
  for (int j = 1; j <= kLastLength; ++j) {
    target += static_cast<char>(recordstore::ByteAt(final_block, j) ^
                                static_cast<uint8_t>(kSecondary[j - 1]));
  }
  recordstore::CloseAllChannels();
  return target;
}

// The decrypter's steps on the container; the target's bytes, or "" when a
// step failed (its end in *failed_end).
struct Restoration {
  std::string target;
  recordstore::FailureKind failed_end = recordstore::FailureKind::kNone;
  int64_t fetched_by_first_lookup = 0;
};

Restoration RestoreFrom(const TempFolder& folder, const std::string& container,
                        const std::string& key_file = kKeyFile) {
  Restoration result;
  WriteFile(folder.Path("key"), key_file);
  auto run = std::make_unique<Decryption>();
  recordstore::RunFailure end = OpenPair(container, folder.Path("key"), run.get());
  if (!recordstore::Failed(end)) end = ReadKeys(folder.Path("target"), run.get());
  result.fetched_by_first_lookup = recordstore::ChannelBytesFetched(kContainerChannel);
  if (!recordstore::Failed(end)) end = Restore(run.get());
  if (!recordstore::Failed(end)) end = Commit(run.get());
  if (!recordstore::Failed(end)) {
    result.target = ReadFile(folder.Path("target"));
  } else {
    CloseFiles(run.get());
  }
  result.failed_end = end.kind;
  return result;
}

TEST(DecrypterFinalBlock, FirstLookupReadsOneNameAndLength) {
  TempFolder folder;
  const std::string container = folder.Path("container");
  WriteFile(container, RecordBytes("B1", Block(1)) + RecordBytes("B2", Block(2)) +
                           RecordBytes("B3", RandomBytes(kLastLength, 3)));
  Restoration restored = RestoreFrom(folder, container);
  EXPECT_EQ(restored.fetched_by_first_lookup, 10);
  EXPECT_TRUE(restored.target == ReferenceRestore(container));
}

// Containers where a record named like the final block stands where the
// encrypter puts it, but the lookup from the start finds another, or where
// the records before it are not in line.
struct PlaceCase {
  std::string title;
  std::string container;
};

std::vector<PlaceCase> PlaceCases() {
  const std::string b1 = Block(1);
  const std::string b2 = Block(2);
  const std::string last = RandomBytes(kLastLength, 3);
  const std::string decoy = Block(4);
  return {
      {"in place",
       RecordBytes("B1", b1) + RecordBytes("B2", b2) + RecordBytes("B3", last)},
      {"an earlier record bears its name",
       RecordBytes("B1", b1) + RecordBytes("B3", decoy) + RecordBytes("B3", last) +
           RecordBytes("B2", b2)},
      {"the record before it holds it in its value, the real one follows",
       RecordBytes("B1", b1) + RecordBytes("B2", b2 + RecordBytes("B3", decoy)) +
           RecordBytes("B3", last)},
      {"a record after it bears the first block's name",
       RecordBytes("B1", b1) + RecordBytes("B2", b2) + RecordBytes("B3", last) +
           RecordBytes("B1", decoy)},
      {"out of order",
       RecordBytes("B3", last) + RecordBytes("B1", b1) + RecordBytes("B2", b2)},
      {"a short and a long full block, in line up to it",
       RecordBytes("B1", b1.substr(0, 100)) + RecordBytes("B2", b2 + decoy.substr(0, 16284)) +
           RecordBytes("B3", last)},
  };
}

class FinalBlockPlaceTest : public testing::TestWithParam<PlaceCase> {};

TEST_P(FinalBlockPlaceTest, GivesTheBytesOfTheLookupFromTheStart) {
  const PlaceCase& c = GetParam();
  TempFolder folder;
  const std::string container = folder.Path("container");
  WriteFile(container, c.container);
  const std::string expected = ReferenceRestore(container);
  ASSERT_EQ(expected.size(), 2u * 16384 + kLastLength);
  Restoration restored = RestoreFrom(folder, container);
  EXPECT_EQ(restored.failed_end, recordstore::FailureKind::kNone);
  EXPECT_TRUE(restored.target == expected);
}

INSTANTIATE_TEST_SUITE_P(DecrypterFinalBlock, FinalBlockPlaceTest, testing::ValuesIn(PlaceCases()),
                         testing_files::NameFromTitle());

// A final block's name only inside another record's value: no lookup from the
// start finds it, and the container is damaged.
TEST(DecrypterFinalBlock, NameInsideAValueIsNoRecord) {
  TempFolder folder;
  const std::string container = folder.Path("container");
  WriteFile(container, RecordBytes("B1", Block(1)) +
                           RecordBytes("B2", Block(2) + RecordBytes("B3", Block(4))));
  Restoration restored = RestoreFrom(folder, container);
  EXPECT_EQ(restored.failed_end, recordstore::FailureKind::kContainerDamaged);
  EXPECT_EQ(restored.target, "");
  EXPECT_FALSE(testing_files::Exists(folder.Path("target")));
}

// A sealed pair where the guessed final block is disproved after the first
// full block was restored: the pass starts again, the seal's MAC with it,
// and the seal vouches for the bytes of the second pass alone.
TEST(DecrypterFinalBlock, TheSealsMacStartsAgainWithThePass) {
  TempFolder folder;
  const std::string container = folder.Path("container");
  WriteFile(container, RecordBytes("B1", Block(1)) + RecordBytes("B3", Block(4)) +
                           RecordBytes("B3", RandomBytes(kLastLength, 3)) +
                           RecordBytes("B2", Block(2)));
  const std::string expected = ReferenceRestore(container);
  const std::string key = RandomBytes(16, 31);
  const std::string nonce = RandomBytes(12, 32);
  WriteFile(folder.Path("tagged"), expected + seal_pairs::LengthBytes(ReadFile(container).size()));
  const std::string tag =
      seal_pairs::FromHex(seal_pairs::OpensslGmac(key, nonce, folder.Path("tagged")));
  ASSERT_EQ(tag.size(), 16u);
  const std::string seal = std::string(1, '\x02') + key + nonce + tag;
  Restoration restored =
      RestoreFrom(folder, container,
                  RecordBytes("Head", "VERNAM v.1.0 Schlu") + RecordBytes("Siegel", seal) + kKeys);
  EXPECT_EQ(restored.failed_end, recordstore::FailureKind::kNone);
  EXPECT_TRUE(restored.target == expected);
}

}  // namespace
}  // namespace decrypter
