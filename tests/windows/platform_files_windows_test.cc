// Files on Windows: UTF-8 names as UTF-16 names, the owner-only security
// descriptor of secret files, positioned transfers, temporary files removed
// while open, a commit that the system refuses, the folder's lock and its
// identity.
#include <windows.h>
// After windows.h, which they build on.
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "file_helpers.h"
#include "platform/platform.h"
#include "recordstore/channels.h"
#include "recordstore/pair_commit.h"

namespace platform {
namespace {

using testing_files::ReadFile;
using testing_files::TempFolder;
using testing_files::WriteFile;

std::wstring Wide(const std::string& utf8) {
  int size = static_cast<int>(utf8.size());
  int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length);
  return wide;
}

// The access each ACE of a file's DACL allows, by its SID in text; an entry
// "no DACL" when there is none, which allows everyone everything.
struct Allowed {
  std::string sid;
  DWORD mask;
};

std::string SidText(PSID sid) {
  LPSTR text = nullptr;
  if (!ConvertSidToStringSidA(sid, &text)) return "?";
  std::string result = text;
  LocalFree(text);
  return result;
}

std::string UserSid() {
  HANDLE token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return "?";
  alignas(TOKEN_USER) unsigned char user[256];
  DWORD size = 0;
  bool have = GetTokenInformation(token, TokenUser, user, sizeof user, &size) != 0;
  CloseHandle(token);
  return have ? SidText(reinterpret_cast<TOKEN_USER*>(user)->User.Sid) : "?";
}

std::vector<Allowed> AllowedBy(const std::string& name) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(Wide(name).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return {{"unreadable", 0}};
  }
  std::vector<Allowed> allowed;
  if (dacl == nullptr) allowed.push_back({"no DACL", GENERIC_ALL});
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) continue;
    auto* entry = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    if (entry->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    allowed.push_back({SidText(reinterpret_cast<PSID>(&entry->SidStart)), entry->Mask});
  }
  LocalFree(descriptor);
  return allowed;
}

// True when the user has full access and nobody else any, the system's own
// account aside (which Wine adds).
bool OwnersAlone(const std::string& name) {
  const std::string kLocalSystem = "S-1-5-18";
  bool user_full = false;
  for (const Allowed& entry : AllowedBy(name)) {
    if (entry.sid == UserSid()) {
      user_full = user_full || (entry.mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS;
    } else if (entry.sid != kLocalSystem) {
      ADD_FAILURE() << name << " allows " << entry.sid << " access " << entry.mask;
      return false;
    }
  }
  return user_full;
}

class WindowsFilesTest : public ::testing::Test {
 protected:
  void TearDown() override { recordstore::CloseAllChannels(); }
  TempFolder folder;
};

TEST_F(WindowsFilesTest, SecretFilesAreTheOwnersAlone) {
  ByteString key_name;
  FileHandle key = CreateTemporaryFile(folder.Path("data.VNS"), 0600, &key_name);
  ASSERT_NE(key, kNoFile);
  CloseFile(key);
  EXPECT_TRUE(OwnersAlone(key_name));
  FileHandle new_key = OpenFile(folder.Path("new.VNS"), FileAccess::kReadWriteNew, 0600);
  ASSERT_NE(new_key, kNoFile);
  CloseFile(new_key);
  EXPECT_TRUE(OwnersAlone(folder.Path("new.VNS")));
}

TEST_F(WindowsFilesTest, NamesAreUtf8AndReachTheFileSystemAsUtf16) {
  const std::string name = "Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac \xf0\x9f\x98\x80.bin";
  FileHandle file = OpenFile(folder.Path(name), FileAccess::kReadWriteNew);
  ASSERT_NE(file, kNoFile);
  EXPECT_EQ(WriteFileAt(file, "abc", 3, 0), 3);
  CloseFile(file);
  EXPECT_NE(GetFileAttributesW(Wide(folder.Path(name)).c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(folder.List(), std::vector<std::string>{name});
  // No valid UTF-8, a zero byte, nothing: no file.
  for (const std::string& bad : {folder.Path("bad\xff"), folder.Path(std::string("a\0b", 3)),
                                 std::string()}) {
    EXPECT_EQ(OpenFile(bad, FileAccess::kReadWriteNew), kNoFile);
  }
  EXPECT_EQ(folder.List(), std::vector<std::string>{name});
}

TEST_F(WindowsFilesTest, TransfersArePositionedAndTheEndIsNoFailure) {
  FileHandle file = OpenFile(folder.Path("f"), FileAccess::kReadWriteNew);
  ASSERT_NE(file, kNoFile);
  EXPECT_EQ(WriteFileAt(file, "xyz", 3, 5), 3);
  EXPECT_EQ(FileSize(file), 8);
  EXPECT_TRUE(IsRegularFile(file));
  char bytes[16] = {};
  EXPECT_EQ(ReadFileAt(file, bytes, sizeof bytes, 0), 8);
  EXPECT_EQ(std::string(bytes, 8), std::string("\0\0\0\0\0xyz", 8));
  EXPECT_EQ(ReadFileAt(file, bytes, 4, 100), 0);
  EXPECT_TRUE(SyncFile(file));
  EXPECT_TRUE(CloseFile(file));
  // Truncating keeps nothing; read-only refuses writes.
  FileHandle cut = OpenFile(folder.Path("f"), FileAccess::kWriteTruncate);
  ASSERT_NE(cut, kNoFile);
  EXPECT_EQ(FileSize(cut), 0);
  CloseFile(cut);
  FileHandle read_only = OpenFile(folder.Path("f"), FileAccess::kReadOnly);
  ASSERT_NE(read_only, kNoFile);
  EXPECT_EQ(WriteFileAt(read_only, "a", 1, 0), 0);
  CloseFile(read_only);
  EXPECT_EQ(OpenFile(folder.Path("f"), FileAccess::kReadWriteNew), kNoFile);
}

TEST_F(WindowsFilesTest, AnOpenTemporaryFileCanBeRemoved) {
  ByteString name;
  FileHandle file = CreateTemporaryFile(folder.Path("target"), 0600, &name);
  ASSERT_NE(file, kNoFile);
  EXPECT_EQ(name.substr(0, folder.path.size()), folder.path);
  // What the console control handler does while the run still holds it.
  EXPECT_TRUE(RemoveFile(name));
  CloseFile(file);
  EXPECT_TRUE(folder.List().empty());
}

// Windows has no unnamed files: the temporary file has a name beside the
// final one until it is discarded, closed or committed.
TEST_F(WindowsFilesTest, DiscardAndCloseRemoveTheNamedTemporaryFiles) {
  std::string final_name = folder.Path("final");
  WriteFile(final_name, "final");
  recordstore::OpenTemporaryChannel(1, final_name, 0644);
  ASSERT_TRUE(recordstore::ChannelOpen(1));
  recordstore::WriteBytes(1, "discarded");
  std::vector<std::string> names = folder.List();
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0].substr(0, 10), ".final.tmp");
  EXPECT_TRUE(recordstore::DiscardChannel(1));
  EXPECT_EQ(folder.List(), std::vector<std::string>{"final"});
  recordstore::OpenTemporaryChannel(1, final_name, 0644);
  ASSERT_TRUE(recordstore::ChannelOpen(1));
  recordstore::WriteBytes(1, "left open");
  EXPECT_FALSE(recordstore::CloseAllChannels());
  EXPECT_EQ(folder.List(), std::vector<std::string>{"final"});
  EXPECT_EQ(ReadFile(final_name), "final");
}

TEST_F(WindowsFilesTest, ACommitTheSystemRefusesLeavesTheFinalFilesAsTheyWere) {
  std::string first = folder.Path("first");
  std::string second = folder.Path("second");
  WriteFile(first, "first before");
  WriteFile(second, "second before");
  recordstore::OpenTemporaryChannel(1, first, 0644);
  ASSERT_TRUE(recordstore::ChannelOpen(1));
  recordstore::OpenTemporaryChannel(2, second, 0644);
  ASSERT_TRUE(recordstore::ChannelOpen(2));
  recordstore::WriteBytes(1, "first after");
  recordstore::WriteBytes(2, "second after");
  // Held open without sharing by another program: it cannot be replaced.
  HANDLE held = CreateFileW(Wide(first).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(recordstore::Failed(recordstore::CommitChannels({1, 2})));
  CloseHandle(held);
  EXPECT_EQ(ReadFile(first), "first before");
  EXPECT_EQ(ReadFile(second), "second before");
  EXPECT_EQ(folder.List(), (std::vector<std::string>{"first", "second"}));
  // Once it is free, a commit replaces both.
  recordstore::OpenTemporaryChannel(1, first, 0644);
  ASSERT_TRUE(recordstore::ChannelOpen(1));
  recordstore::OpenTemporaryChannel(2, second, 0644);
  ASSERT_TRUE(recordstore::ChannelOpen(2));
  recordstore::WriteBytes(1, "first after");
  recordstore::WriteBytes(2, "second after");
  EXPECT_FALSE(recordstore::Failed(recordstore::CommitChannels({1, 2})));
  EXPECT_EQ(ReadFile(first), "first after");
  EXPECT_EQ(ReadFile(second), "second after");
  EXPECT_EQ(folder.List(), (std::vector<std::string>{"first", "second"}));
}

// Hidden names that a commit clears: those of its final name that no one
// holds open, and not a kept one, one still open or another name's.
TEST_F(WindowsFilesTest, LeftTemporaryNamesGoUnlessHeld) {
  const std::vector<std::string> names = {".pair.VNZ.tmpabc123", ".pair.VNZ.tmpkept01",
                                          ".pair.VNZ.tmpheld01", ".pair.VNS.tmpabc123",
                                          ".pair.VNZ.tmplonger1"};
  for (const std::string& name : names) WriteFile(folder.Path(name), "left");
  HANDLE held = CreateFileW(Wide(folder.Path(".pair.VNZ.tmpheld01")).c_str(),
                            GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // A name in the current folder, as the programs mostly have them.
  wchar_t current[MAX_PATH];
  ASSERT_NE(GetCurrentDirectoryW(MAX_PATH, current), 0u);
  ASSERT_TRUE(SetCurrentDirectoryW(Wide(folder.path).c_str()));
  const ByteString kept = ".pair.VNZ.tmpkept01";
  RemoveLeftTemporaryNames("pair.VNZ", &kept, 1);
  SetCurrentDirectoryW(current);
  CloseHandle(held);
  EXPECT_EQ(folder.List(), (std::vector<std::string>{".pair.VNS.tmpabc123",
                                                     ".pair.VNZ.tmpheld01", ".pair.VNZ.tmpkept01",
                                                     ".pair.VNZ.tmplonger1"}));
}

// The folder's lock as two programs take it; a thread stands for the other
// program, since the lock's mutexes belong to the thread that took them.
// Held shared, it lets other shared holders in and keeps an exclusive one
// out, which gives up after the bounded wait; the folder's name in another
// case is the same folder.
TEST_F(WindowsFilesTest, AFolderLockHeldSharedKeepsAnExclusiveOneOut) {
  const std::string name = folder.Path("pair.VNS");
  std::string upper = name;
  CharUpperBuffA(upper.data(), static_cast<DWORD>(upper.size() - 8));
  HANDLE taken = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  bool other_locked = false;
  std::thread other([&] {
    FileHandle lock = kNoFile;
    other_locked = LockFolderOf(name, false, &lock) && lock != kNoFile;
    SetEvent(taken);
    WaitForSingleObject(release, INFINITE);
    UnlockFolder(lock);
  });
  WaitForSingleObject(taken, INFINITE);
  EXPECT_TRUE(other_locked);
  FileHandle lock = kNoFile;
  const ULONGLONG start = GetTickCount64();
  EXPECT_FALSE(LockFolderOf(upper, true, &lock));
  EXPECT_GE(GetTickCount64() - start, static_cast<ULONGLONG>(kFolderLockWaitMs) - 50);
  EXPECT_EQ(lock, kNoFile);
  ASSERT_TRUE(LockFolderOf(upper, false, &lock));
  EXPECT_NE(lock, kNoFile);
  UnlockFolder(lock);
  SetEvent(release);
  other.join();
  ASSERT_TRUE(LockFolderOf(name, true, &lock));
  EXPECT_NE(lock, kNoFile);
  UnlockFolder(lock);
  CloseHandle(taken);
  CloseHandle(release);
}

// One folder by two paths (another letter case, "\\.\\" in between, the
// other separator) is one folder: one identity, hence one lock, and the same
// entry for names that differ only in letter case. Another folder is not.
TEST_F(WindowsFilesTest, OneFolderByTwoPathsIsOneFolder) {
  TempFolder other;
  std::string upper = folder.path;
  CharUpperBuffA(upper.data(), static_cast<DWORD>(upper.size()));
  FolderIdentity first, second, third;
  ASSERT_TRUE(ReadFolderIdentity(folder.Path("pair.VNS"), &first));
  ASSERT_TRUE(ReadFolderIdentity(upper + "\\.\\PAIR.VNZ", &second));
  ASSERT_TRUE(ReadFolderIdentity(other.Path("pair.VNS"), &third));
  EXPECT_TRUE(first.device == second.device && first.inode == second.inode);
  EXPECT_FALSE(first.device == third.device && first.inode == third.inode);
  EXPECT_FALSE(ReadFolderIdentity(folder.Path("missing\\pair.VNS"), &third));
  EXPECT_TRUE(SameEntry(folder.Path("pair.VNS"), upper + "\\.\\Pair.vns"));
  EXPECT_FALSE(SameEntry(folder.Path("pair.VNS"), upper + "\\pair.VNZ"));
  EXPECT_FALSE(SameEntry(folder.Path("pair.VNS"), other.Path("pair.VNS")));
}

// Out of memory is told with the system's own code: an errno (ENOMEM, 12)
// would read as ERROR_INVALID_ACCESS here.
TEST(WindowsErrorsTest, OutOfMemoryHasTheSystemsOwnWords) {
  EXPECT_EQ(kOutOfMemoryError, static_cast<int>(ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_NE(SystemErrorText(kOutOfMemoryError), SystemErrorText(ERROR_INVALID_ACCESS));
}

// A stamp that cannot be read is a failure with its error, never a stamp.
TEST(WindowsErrorsTest, AStampThatCannotBeReadFailsWithItsError) {
  FileStamp stamp;
  EXPECT_FALSE(ReadFileStamp(kNoFile, &stamp));
  EXPECT_EQ(LastSystemError(), static_cast<int>(ERROR_INVALID_HANDLE));
}

}  // namespace
}  // namespace platform
