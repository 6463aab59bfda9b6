// Channels: open policies, transfers at the end of a file, the end test,
// buffering against a plain model, temporary files. On every system; what
// needs POSIX (permissions, the file-size limit) is in channels_posix_test.cc.
#include "recordstore/channels.h"
#include "recordstore/pair_commit.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "file_helpers.h"

namespace recordstore {
namespace {

using testing_files::Exists;
using testing_files::RandomBytes;
using testing_files::ReadFile;
using testing_files::TempFolder;
using testing_files::WriteFile;

// Tests the channel layer by its effects on real files: each test opens numbered channels on files
// in a fresh temporary folder, drives reads, writes, moves, integer and transfer calls, then
// checks positions, recorded failures and the bytes left on disk. The fixture's TearDown closes
// every channel, so channel state opened in one test does not reach the next. Open policies are
// table-driven through PolicyCase. Buffered I/O and transfers are replayed step by step on a plain
// std::string model, and the file must match it after closing. Channels that are not open, or
// whose number is refused, are checked to do nothing.
class ChannelsTest : public ::testing::Test {
 protected:
  // Runs even when an assertion ends a test early, so each test starts with no channel open and
  // nothing still buffered.
  void TearDown() override { CloseAllChannels(); }
  TempFolder folder;
};

// One row per policy and starting state: what opening does, then what happens after writing "AB"
// at position 0 and reading 4 bytes back from position 0.
struct PolicyCase {
  const char* label;
  OpenPolicy policy;
  std::optional<std::string> before;  // none: the file is missing
  bool opens;
  // An empty string means no failure is expected; EXPECT_STREQ compares it with the operation the
  // channel recorded.
  const char* failure;                // the channel's operation that failed, if any,
                                      // after writing "AB" at position 0
  std::optional<std::string> after;   // the file after closing; none: missing
  std::string read;                   // 4 bytes read at position 0 after writing
};

// Reads below the file's end return its bytes and the rest is zero-filled: "update missing" reads
// "AB\0\0". A channel that never opened leaves "...." untouched. Under truncation the read gives
// four zero bytes although "AB" was written.
const PolicyCase kPolicyCases[] = {
    {"update missing", OpenPolicy::kUpdateOrCreate, std::nullopt, true, "", "AB",
     std::string("AB\0\0", 4)},
    {"update existing", OpenPolicy::kUpdateOrCreate, "012345", true, "", "AB2345", "AB23"},
    {"read-only missing", OpenPolicy::kReadOnly, std::nullopt, false, "open", std::nullopt,
     "...."},
    {"read-only existing", OpenPolicy::kReadOnly, "012345", true, "write", "012345", "0123"},
    {"truncate missing", OpenPolicy::kWriteWithTruncation, std::nullopt, true, "", "AB",
     std::string(4, '\0')},
    {"truncate existing", OpenPolicy::kWriteWithTruncation, "012345", true, "", "AB",
     std::string(4, '\0')},
};

class OpenPolicyTest : public ChannelsTest, public testing::WithParamInterface<PolicyCase> {};

TEST_P(OpenPolicyTest, OnAnExistingOrMissingFile) {
  const PolicyCase& c = GetParam();
  std::string name = folder.Path(c.label);
  if (c.before) WriteFile(name, *c.before);
  OpenChannel(1, name, c.policy);
  ASSERT_EQ(ChannelOpen(1), c.opens);
  if (c.opens) {
    // The size expected right after opening: 0 under truncation, otherwise the old content's
    // length, 0 when missing. For "update existing" that is 6.
    int64_t kept = c.policy == OpenPolicy::kWriteWithTruncation ? 0 : c.before.value_or("").size();
    EXPECT_EQ(ReadFile(name).size(), static_cast<size_t>(kept));
    EXPECT_EQ(ChannelSize(1), kept);
    EXPECT_EQ(ChannelPosition(1), 0);
    // Right after opening, the position is 0, so the end test is true only when the opening size
    // is 0.
    EXPECT_EQ(AtEnd(1), kept == 0);
  }
  // Also done when the open failed or the channel is read-only, to see which operation, if any,
  // the channel records as failed.
  WriteBytes(1, "AB");
  EXPECT_STREQ(ChannelFailure(1).cause.operation, c.failure);
  SetChannelPosition(1, 0);
  std::string read = "....";
  ReadBytes(1, read.data(), read.size());
  EXPECT_EQ(read, c.read);
  // Closing reports false only for the failed write; the failed open in "read-only missing" does
  // not make closing fail.
  EXPECT_EQ(CloseAllChannels(), std::string(c.failure) != "write");
  EXPECT_EQ(Exists(name), c.after.has_value());
  if (c.after) {
    EXPECT_EQ(ReadFile(name), *c.after);
  }
}

// Each instance is named from its label.
INSTANTIATE_TEST_SUITE_P(Channels, OpenPolicyTest, testing::ValuesIn(kPolicyCases),
                         [](const testing::TestParamInfo<PolicyCase>& info) {
                           return testing_files::CaseName(info.param.label);
                         });

TEST_F(ChannelsTest, ReadsPastTheEndZeroFillAndAdvanceByWhatIsThere) {
  std::string name = folder.Path("data");
  std::string bytes = RandomBytes(300000);
  WriteFile(name, bytes);
  OpenChannel(1, name, OpenPolicy::kReadOnly);
  ASSERT_TRUE(ChannelOpen(1));
  struct Case {
    int64_t from;
    size_t size;
  };
  // Within the read-ahead, across its end, larger than it, and past the end.
  const Case cases[] = {{0, 10}, {299900, 16384}, {1000, 299500}, {299998, 4}, {400000, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    SetChannelPosition(1, c.from);
    std::string read(c.size, 'x');
    ReadBytes(1, read.data(), read.size());
    // The bytes actually in the file from c.from on. For {299900, 16384} that is 100, so 16284
    // zero bytes follow and the position ends at 300000, not 316284.
    size_t there = c.from >= 300000 ? 0 : std::min(c.size, static_cast<size_t>(300000 - c.from));
    std::string expected = bytes.substr(std::min<size_t>(c.from, bytes.size()), there);
    expected.resize(c.size, '\0');
    EXPECT_EQ(read, expected);
    EXPECT_EQ(ChannelPosition(1), c.from + static_cast<int64_t>(there));
    // The end test looks at where the request ends, not at how much was read: {299998, 4} is at
    // the end, {0, 10} is not.
    EXPECT_EQ(AtEnd(1), c.from + c.size >= 300000);
  }
  // Missing high-order bytes of an integer are 0.
  SetChannelPosition(1, 299998);
  // Only two bytes remain, so they form the low half of the little-endian value and the high half
  // is 0.
  EXPECT_EQ(ReadInt32(1),
            static_cast<uint8_t>(bytes[299998]) | static_cast<uint8_t>(bytes[299999]) << 8);
  // A zero-length read with a null buffer moves nothing and records no failure.
  ReadBytes(1, nullptr, 0);  // nothing to read, nothing to fail
  EXPECT_EQ(ChannelPosition(1), 300000);
  EXPECT_FALSE(recordstore::Failed(ChannelFailure(1)));
}

TEST_F(ChannelsTest, IntegersAreLittleEndianAndTheEndTestKeepsTheOpeningSize) {
  std::string name = folder.Path("ints");
  WriteFile(name, "abcd");
  OpenChannel(1, name, OpenPolicy::kUpdateOrCreate);
  ASSERT_TRUE(ChannelOpen(1));
  char first[3];
  // Three of the four bytes of "abcd": not yet at the end.
  ReadBytes(1, first, 3);
  EXPECT_FALSE(AtEnd(1));
  ReadBytes(1, first, 1);
  EXPECT_TRUE(AtEnd(1));  // reached, no failed read needed
  // Writing at position 4 extends the file to 12 bytes.
  WriteInt32(1, -2);
  WriteInt32(1, 0x01020304);
  EXPECT_EQ(ChannelSize(1), 12);
  SetChannelPosition(1, 0);
  EXPECT_FALSE(AtEnd(1));
  SetChannelPosition(1, 6);
  // Position 6 is inside the 12-byte file but past the 4 bytes present at opening, so the end test
  // holds.
  EXPECT_TRUE(AtEnd(1));  // writes after opening do not move the limit
  SetChannelPosition(1, 4);
  EXPECT_EQ(ReadInt32(1), -2);
  // After reading the integer at 4 the position is 8; the negative position is ignored.
  SetChannelPosition(1, -1);  // no such position: it stays where it is
  EXPECT_EQ(ChannelPosition(1), 8);
  EXPECT_FALSE(recordstore::Failed(ChannelFailure(1)));
  EXPECT_TRUE(CloseAllChannels());
  // -2 is stored as fe ff ff ff and 0x01020304 as 04 03 02 01.
  EXPECT_EQ(ReadFile(name), std::string("abcd\xfe\xff\xff\xff\x04\x03\x02\x01", 12));
}

// Random writes, reads and moves of every size against a plain string.
TEST_F(ChannelsTest, BufferedTransfersMatchAPlainModel) {
  std::string name = folder.Path("model");
  std::string model = RandomBytes(100000, 7);
  WriteFile(name, model);
  OpenChannel(1, name, OpenPolicy::kUpdateOrCreate);
  ASSERT_TRUE(ChannelOpen(1));
  // A fixed seed makes every run the same, so the step number in a failure message reproduces it.
  std::mt19937 random(42);
  // Up to beyond the channel's buffer (1 MiB), which such writes bypass.
  const size_t sizes[] = {1, 4, 10, 16394, 70000, 262144, 400000, 1048576, 1200000};
  int64_t position = 0;
  for (int step = 0; step < 400; ++step) {
    // Subtracting 0 or 1 also covers the sizes just below each listed size; 1 - 1 gives 0, which
    // is raised to 1.
    size_t size = sizes[random() % 9] - (random() % 2);
    if (size == 0) size = 1;
    switch (random() % 4) {
      case 0: {
        // Positions reach up to 1000 bytes past the model's end, so reads run past the end and
        // writes leave gaps.
        position = random() % (model.size() + 1000);
        SetChannelPosition(1, position);
        break;
      }
      case 1: {
        std::string read(size, 'x');
        ReadBytes(1, read.data(), size);
        // The position advances only by the bytes present, as on the channel; the shortfall reads
        // as zeros.
        std::string expected = position < static_cast<int64_t>(model.size())
                                   ? model.substr(position, size)
                                   : std::string();
        position += expected.size();
        expected.resize(size, '\0');
        ASSERT_EQ(read, expected) << "step " << step;
        break;
      }
      default: {
        std::string bytes = RandomBytes(size, step);
        WriteBytes(1, bytes);
        // A write past the end fills the gap with zeros, as the file does.
        if (model.size() < position + size) model.resize(position + size, '\0');
        model.replace(position, size, bytes);
        position += size;
        break;
      }
    }
    ASSERT_EQ(ChannelPosition(1), position);
  }
  EXPECT_EQ(ChannelSize(1), static_cast<int64_t>(model.size()));
  EXPECT_TRUE(CloseAllChannels());
  EXPECT_TRUE(ReadFile(name) == model);
}

// A transfer is a read combined with the key, then a write of the result: sizes in
// and beyond one buffer, reads running past the end of the source, writes
// continuing a run or starting elsewhere.
TEST_F(ChannelsTest, TransfersAreAReadWithKeyThenAWrite) {
  const std::string source = RandomBytes(300000, 8);
  // 1.2 MB of key covers the largest step, since every transfer uses the key from its first byte.
  const std::string key = RandomBytes(1200000, 9);
  WriteFile(folder.Path("source"), source);
  OpenChannel(1, folder.Path("source"), OpenPolicy::kReadOnly);
  ASSERT_TRUE(ChannelOpen(1));
  OpenChannel(2, folder.Path("out"), OpenPolicy::kUpdateOrCreate);
  ASSERT_TRUE(ChannelOpen(2));
  struct Step {
    int64_t from;  // source position
    int64_t to;    // destination position
    size_t size;
  };
  // {299990, 540681, 20} finds only 10 source bytes: the source stops at 300000 while the
  // destination still advances 20. {310000, 540701, 5} reads nothing and writes 5 key bytes, each
  // XORed with a zero byte.
  const Step steps[] = {{0, 0, 10},         {10, 10, 16384},      {16394, 16394, 262143},
                        {0, 278537, 262144}, {299990, 540681, 20}, {310000, 540701, 5},
                        {5, 100, 300000},    {0, 300100, 1},       {7, 300101, 1200000}};
  std::string model;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.size);
    SetChannelPosition(1, step.from);
    SetChannelPosition(2, step.to);
    TransferXorBytes(1, 2, key.data(), step.size);
    std::string expected = step.from < static_cast<int64_t>(source.size())
                               ? source.substr(step.from, step.size)
                               : std::string();
    EXPECT_EQ(ChannelPosition(1), step.from + static_cast<int64_t>(expected.size()));
    EXPECT_EQ(ChannelPosition(2), step.to + static_cast<int64_t>(step.size));
    expected.resize(step.size, '\0');
    // The key is applied from index 0 for each transfer, not continued from the previous one.
    for (size_t j = 0; j < step.size; ++j) expected[j] = static_cast<char>(expected[j] ^ key[j]);
    if (model.size() < step.to + step.size) model.resize(step.to + step.size, '\0');
    model.replace(step.to, step.size, expected);
  }
  EXPECT_TRUE(CloseAllChannels());
  EXPECT_TRUE(ReadFile(folder.Path("out")) == model);
}

TEST_F(ChannelsTest, TransfersThatCannotWrite) {
  WriteFile(folder.Path("source"), "abcdef");
  OpenChannel(1, folder.Path("source"), OpenPolicy::kReadOnly);
  ASSERT_TRUE(ChannelOpen(1));
  OpenChannel(2, folder.Path("source"), OpenPolicy::kReadOnly);
  ASSERT_TRUE(ChannelOpen(2));
  // An all-zero key leaves the bytes as they were.
  const char key[4] = {};
  // To a read-only channel: the read happens, the write fails.
  TransferXorBytes(1, 2, key, 4);
  // The source advances by 4 even though the write to the second channel failed.
  EXPECT_EQ(ChannelPosition(1), 4);
  EXPECT_EQ(ChannelFailure(2).kind, recordstore::FailureKind::kWriteFailed);
  EXPECT_STREQ(ChannelFailure(2).cause.operation, "write");
  EXPECT_EQ(ChannelFailure(2).cause.file, folder.Path("source"));
  EXPECT_FALSE(recordstore::Failed(ChannelFailure(1)));
  // Not open, or the same channel: nothing moves.
  TransferXorBytes(1, 3, key, 2);
  TransferXorBytes(3, 1, key, 2);
  TransferXorBytes(1, 1, key, 2);
  EXPECT_EQ(ChannelPosition(1), 4);
  EXPECT_FALSE(recordstore::Failed(ChannelFailure(1)));
  EXPECT_EQ(ReadFile(folder.Path("source")), "abcdef");
}

TEST_F(ChannelsTest, EveryOperationOnAChannelThatIsNotOpenDoesNothing) {
  std::string missing = folder.Path("missing");
  OpenChannel(7, missing, OpenPolicy::kReadOnly);
  ASSERT_FALSE(ChannelOpen(7));
  // The failed open keeps its cause (ENOENT is ERROR_FILE_NOT_FOUND on Windows too).
  EXPECT_EQ(ChannelFailure(7).kind, recordstore::FailureKind::kReadFailed);
  EXPECT_STREQ(ChannelFailure(7).cause.operation, "open");
  EXPECT_EQ(ChannelFailure(7).cause.file, missing);
  EXPECT_EQ(ChannelFailure(7).cause.system_error, ENOENT);
  // -1 and 254 are never opened here, 7 failed to open, and 0 and 255 are refused even on open, as
  // the loop below shows.
  for (int channel : {-1, 0, 3, 7, 254, 255}) {
    SCOPED_TRACE(channel);
    WriteBytes(channel, "abc");
    WriteInt32(channel, 5);
    std::string destination = "....";
    ReadBytes(channel, destination.data(), 4);
    EXPECT_EQ(destination, "....");
    EXPECT_EQ(ReadInt32(channel), 0);
    SetChannelPosition(channel, 10);
    EXPECT_EQ(ChannelPosition(channel), 0);
    EXPECT_EQ(ChannelSize(channel), 0);
    EXPECT_TRUE(AtEnd(channel));
    EXPECT_EQ(SkipBytes(channel, 10), 0);
    EXPECT_FALSE(ChannelOpen(channel));
    EXPECT_FALSE(DiscardChannel(channel));
    // Committing a set that holds a channel that is not open is reported as a failure.
    EXPECT_TRUE(recordstore::Failed(CommitChannels({channel})));
  }
  EXPECT_FALSE(Exists(missing));
  for (int channel : {0, 255}) {
    OpenChannel(channel, folder.Path("x"), OpenPolicy::kUpdateOrCreate);
    EXPECT_FALSE(ChannelOpen(channel));
  }
  // A refused channel number creates no file.
  EXPECT_FALSE(Exists(folder.Path("x")));
  EXPECT_TRUE(CloseAllChannels());
}

TEST_F(ChannelsTest, OpeningAnOpenChannelLeavesItAsItWas) {
  WriteFile(folder.Path("first"), "first");
  OpenChannel(1, folder.Path("first"), OpenPolicy::kReadOnly);
  ASSERT_TRUE(ChannelOpen(1));
  char byte;
  ReadBytes(1, &byte, 1);
  // Opening an open channel is ignored: it keeps the first file, position 1 and size 5, and
  // "second" is never created.
  OpenChannel(1, folder.Path("second"), OpenPolicy::kUpdateOrCreate);
  EXPECT_TRUE(ChannelOpen(1));
  EXPECT_EQ(ChannelPosition(1), 1);
  EXPECT_EQ(ChannelSize(1), 5);
  EXPECT_FALSE(Exists(folder.Path("second")));
}

}  // namespace
}  // namespace recordstore
