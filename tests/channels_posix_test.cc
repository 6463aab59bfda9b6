// Channels on POSIX: permission bits and links at the commit, files that
// cannot be written, writes lost past the file-size limit, temporary files
// without a name.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "recordstore/channels.h"
#include "recordstore/pair_commit.h"
#include "test_files.h"

namespace recordstore {
namespace {

using testing_files::FileMode;
using testing_files::RandomBytes;
using testing_files::ReadFile;
using testing_files::TempFolder;
using testing_files::WriteFile;

class ChannelsTest : public ::testing::Test {
 protected:
  void TearDown() override { CloseAllChannels(); }
  TempFolder folder;
};

// Lowers the file-size limit for this process (SIGXFSZ ignored, so a write
// beyond it is short and then fails with EFBIG, also for root); restores it.
struct FileSizeLimit {
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved);
    old_handler = signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = saved;
    lowered.rlim_cur = bytes;
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &lowered), 0);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, old_handler);
  }
  rlimit saved;
  void (*old_handler)(int);
};

// Update-or-create on an existing file that cannot be opened for writing
// falls back to reading it; the file is never emptied. Permission checks do
// not hold for root, so the child drops to an ordinary user first.
TEST_F(ChannelsTest, UpdateOrCreateNeverEmptiesAnUnwritableFile) {
  std::string name = folder.Path("locked");
  WriteFile(name, "kept bytes");
  ASSERT_EQ(chmod(name.c_str(), 0444), 0);
  ASSERT_EQ(chmod(folder.path.c_str(), 0755), 0);
  EXPECT_EXIT(
      {
        if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) std::_Exit(10);
        OpenChannel(1, name, OpenPolicy::kUpdateOrCreate);
        if (!ChannelOpen(1)) std::_Exit(11);
        WriteBytes(1, "XY");
        if (!recordstore::Failed(ChannelFailure(1))) std::_Exit(12);
        SetChannelPosition(1, 0);
        std::string read(4, '.');
        ReadBytes(1, read.data(), read.size());
        if (read != "kept") std::_Exit(13);
        std::_Exit(CloseAllChannels() ? 14 : 0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(ReadFile(name), "kept bytes");

  // A folder under the name: its size cannot be measured, so the channel
  // stays not open, and nothing is created, cut or removed.
  std::string folder_name = folder.Path("a folder");
  ASSERT_EQ(mkdir(folder_name.c_str(), 0755), 0);
  WriteFile(folder_name + "/inside", "x");
  OpenChannel(2, folder_name, OpenPolicy::kUpdateOrCreate);
  EXPECT_FALSE(ChannelOpen(2));
  EXPECT_STREQ(ChannelFailure(2).cause.operation, "size");
  EXPECT_TRUE(AtEnd(2));
  EXPECT_EQ(ReadFile(folder_name + "/inside"), "x");
}

TEST_F(ChannelsTest, AWriteBeyondTheFileSizeLimitIsReported) {
  std::string small = folder.Path("small");
  std::string large = folder.Path("large");
  std::string bytes = RandomBytes(1 << 20);
  {
    FileSizeLimit limit(100000);
    // Buffered: the loss shows when the buffer is written out.
    OpenChannel(1, small, OpenPolicy::kWriteWithTruncation);
    ASSERT_TRUE(ChannelOpen(1));
    WriteBytes(1, bytes.data(), 150000);
    EXPECT_FALSE(recordstore::Failed(ChannelFailure(1)));
    // Larger than the buffer: the write itself is short.
    OpenChannel(2, large, OpenPolicy::kWriteWithTruncation);
    ASSERT_TRUE(ChannelOpen(2));
    WriteBytes(2, bytes);
    EXPECT_EQ(ChannelPosition(2), 100000);
    EXPECT_EQ(ChannelFailure(2).cause.system_error, EFBIG);
    EXPECT_EQ(ChannelFailure(2).cause.file, large);
    // Whole buffers written in the background: the loss shows at a later write.
    OpenChannel(3, folder.Path("runs"), OpenPolicy::kWriteWithTruncation);
    ASSERT_TRUE(ChannelOpen(3));
    bool reported = false;
    for (int i = 0; i < 200; ++i) {
      WriteBytes(3, bytes.data(), 16394);
      reported = reported || recordstore::Failed(ChannelFailure(3));
    }
    EXPECT_TRUE(reported);
    // Found by the writing thread: its error code comes back with it.
    EXPECT_EQ(ChannelFailure(3).cause.system_error, EFBIG);
    EXPECT_STREQ(ChannelFailure(3).cause.operation, "write");
    EXPECT_FALSE(CloseAllChannels());
  }
  std::string runs;
  while (runs.size() < 100000) runs += bytes.substr(0, 16394);
  EXPECT_TRUE(ReadFile(folder.Path("runs")) == runs.substr(0, 100000));
  EXPECT_EQ(ReadFile(large), bytes.substr(0, 100000));
  EXPECT_LE(ReadFile(small).size(), 100000u);
  // A clean run afterwards reports success again.
  OpenChannel(1, small, OpenPolicy::kWriteWithTruncation);
  ASSERT_TRUE(ChannelOpen(1));
  WriteBytes(1, bytes);
  EXPECT_TRUE(CloseAllChannels());
  EXPECT_TRUE(ReadFile(small) == bytes);
}

TEST_F(ChannelsTest, CommitReplacesTheFinalFilesWithTheGivenMode) {
  std::string key = folder.Path("key");
  std::string other = folder.Path("other");
  WriteFile(key, "old key");
  WriteFile(other, "old other");
  ASSERT_EQ(chmod(other.c_str(), 0644), 0);
  OpenTemporaryChannel(1, key, 0600);
  ASSERT_TRUE(ChannelOpen(1));
  OpenTemporaryChannel(2, other, 0640);
  ASSERT_TRUE(ChannelOpen(2));
  OpenTemporaryChannel(2, other, 0640);  // open already: left as it was
  WriteBytes(1, "new key");
  WriteBytes(2, "new other");
  EXPECT_EQ(ReadFile(key), "old key");  // nothing shows before the commit
  EXPECT_FALSE(recordstore::Failed(CommitChannels({1, 2})));
  EXPECT_TRUE(AtEnd(1));
  EXPECT_EQ(ReadFile(key), "new key");
  EXPECT_EQ(FileMode(key), 0600);
  EXPECT_EQ(ReadFile(other), "new other");
  EXPECT_EQ(FileMode(other), 0640);
  EXPECT_EQ(folder.List(), (std::vector<std::string>{"key", "other"}));
}

// A link at a final name is no file to replace: the whole set is refused,
// the link and every other final file stay, and no temporary file is left.
TEST_F(ChannelsTest, CommitRefusesALinkAtAFinalName) {
  std::string key = folder.Path("key");
  std::string link = folder.Path("link");
  std::string target = folder.Path("target");
  WriteFile(key, "old key");
  WriteFile(target, "target");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  OpenTemporaryChannel(1, key, 0600);
  ASSERT_TRUE(ChannelOpen(1));
  OpenTemporaryChannel(2, link, 0640);
  ASSERT_TRUE(ChannelOpen(2));
  WriteBytes(1, "new key");
  WriteBytes(2, "new link");
  recordstore::RunFailure failure = CommitChannels({1, 2});
  EXPECT_TRUE(recordstore::Failed(failure));
  EXPECT_EQ(failure.cause.file, link);
  EXPECT_EQ(ReadFile(key), "old key");
  EXPECT_EQ(ReadFile(target), "target");
  struct stat st;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(folder.List(), (std::vector<std::string>{"key", "link", "target"}));
}

TEST_F(ChannelsTest, AFailedCommitLeavesTheFinalFilesAsTheyWere) {
  std::string first = folder.Path("first");
  std::string second = folder.Path("second");
  WriteFile(first, "first before");
  OpenTemporaryChannel(1, first, 0644);
  ASSERT_TRUE(ChannelOpen(1));
  OpenTemporaryChannel(2, second, 0644);
  ASSERT_TRUE(ChannelOpen(2));
  WriteBytes(1, "first after");
  {
    FileSizeLimit limit(1000);
    WriteBytes(2, RandomBytes(5000));  // buffered; fails at the commit
    const recordstore::RunFailure failure = CommitChannels({1, 2});
    EXPECT_EQ(failure.kind, recordstore::FailureKind::kWriteFailed);
    EXPECT_EQ(failure.cause.file, second);
    EXPECT_EQ(failure.cause.system_error, EFBIG);
  }
  EXPECT_TRUE(AtEnd(1));
  EXPECT_EQ(ReadFile(first), "first before");
  EXPECT_EQ(folder.List(), std::vector<std::string>{"first"});
}

TEST_F(ChannelsTest, DiscardAndCloseRemoveUncommittedTemporaryFiles) {
  std::string final_name = folder.Path("final");
  WriteFile(final_name, "final");
  OpenTemporaryChannel(1, final_name, 0644);
  ASSERT_TRUE(ChannelOpen(1));
  WriteBytes(1, "discarded");
  // Unnamed until the commit: nothing to see in the folder, nothing to
  // remove after a kill.
  EXPECT_EQ(folder.List(), std::vector<std::string>{"final"});
  EXPECT_TRUE(DiscardChannel(1));
  EXPECT_EQ(folder.List(), std::vector<std::string>{"final"});
  OpenTemporaryChannel(1, final_name, 0644);
  ASSERT_TRUE(ChannelOpen(1));
  WriteBytes(1, "left open");
  EXPECT_FALSE(CloseAllChannels());  // never reached the final name
  EXPECT_EQ(folder.List(), std::vector<std::string>{"final"});
  EXPECT_EQ(ReadFile(final_name), "final");
  OpenTemporaryChannel(1, folder.Path("no folder/x"), 0644);
  EXPECT_FALSE(ChannelOpen(1));
  EXPECT_STREQ(ChannelFailure(1).cause.operation, "create");
}

}  // namespace
}  // namespace recordstore
