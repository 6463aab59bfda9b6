// What the programs promise about the files they touch: the key file is only
// ever readable by its owner, a restored target only when it replaces
// anything but the user's own file (a replaced one keeps its bits whatever
// the umask), no output replaces a symbolic link or is written through one,
// and the inputs are only ever read.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "test_files.h"

namespace {

using testing_files::FileMode;
using testing_files::RandomBytes;
using testing_files::ReadFile;
using testing_files::RunOptions;
using testing_files::RunProgram;
using testing_files::RunResult;
using testing_files::TempFolder;
using testing_files::WriteFile;

constexpr int kNobody = 65534;
constexpr char kEncrypterInput[] = "data.bin\n";
constexpr char kDecrypterInput[] = "data.bin.VNZ\nx\ny\n";

RunResult RunIn(const char* program, const std::string& input, const TempFolder& folder,
              int user = -1) {
  RunOptions options;
  options.folder = folder.path;
  options.user = user;
  return RunProgram(program, input, options);
}

bool IsSymbolicLink(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The key file is the owner's alone, whether new or over an older one
// that others could read.
struct KeyFileCase {
  const char* title;
  bool replaced;
};
const KeyFileCase kKeyFileCases[] = {
    {"new", false},
    {"over a key file of mode 0644", true},
};

class KeyFileModeTest : public testing::TestWithParam<KeyFileCase> {};

TEST_P(KeyFileModeTest, IsOwnerOnly) {
  TempFolder folder;
  WriteFile(folder.Path("data.bin"), RandomBytes(20000));
  if (GetParam().replaced) {
    WriteFile(folder.Path("data.bin.VNS"), "an older key file");
    ASSERT_EQ(chmod(folder.Path("data.bin.VNS").c_str(), 0644), 0);
  }
  RunResult result = RunIn(ENCRYPTER_PATH, kEncrypterInput, folder);
  ASSERT_EQ(result.exit_status, 0) << result.output << result.error;
  EXPECT_EQ(FileMode(folder.Path("data.bin.VNS")), 0600);
}

INSTANTIATE_TEST_SUITE_P(Security, KeyFileModeTest, testing::ValuesIn(kKeyFileCases),
                         testing_files::NameFromTitle());

// A symbolic link at an output's name is no file of the user's to replace:
// the run is refused, the link and the file it points to stay as they were.
struct LinkCase {
  const char* title;
  const char* program;
  const char* link;
};
const LinkCase kLinkCases[] = {
    {"encrypter, the container", ENCRYPTER_PATH, "data.bin.VNZ"},
    {"encrypter, the key file", ENCRYPTER_PATH, "data.bin.VNS"},
    {"decrypter, the target", DECRYPTER_PATH, "data.bin"},
};

class SymbolicLinkAtAnOutputTest : public testing::TestWithParam<LinkCase> {};

TEST_P(SymbolicLinkAtAnOutputTest, IsRefusedAndLeftWithItsTarget) {
  const LinkCase& link_case = GetParam();
  TempFolder folder;
  const std::string source = RandomBytes(20000);
  WriteFile(folder.Path("data.bin"), source);
  const bool decrypting = std::string(link_case.program) == DECRYPTER_PATH;
  if (decrypting) {
    ASSERT_EQ(RunIn(ENCRYPTER_PATH, kEncrypterInput, folder).exit_status, 0);
    ASSERT_EQ(unlink(folder.Path("data.bin").c_str()), 0);
  }
  WriteFile(folder.Path("victim"), "must stay as it is");
  ASSERT_EQ(symlink("victim", folder.Path(link_case.link).c_str()), 0);
  RunResult result =
      RunIn(link_case.program, decrypting ? kDecrypterInput : kEncrypterInput, folder);
  EXPECT_EQ(result.exit_status, 1) << result.output << result.error;
  EXPECT_NE(result.error.find("symbolischer Link"), std::string::npos) << result.error;
  EXPECT_TRUE(IsSymbolicLink(folder.Path(link_case.link)));
  EXPECT_EQ(ReadFile(folder.Path("victim")), "must stay as it is");
}

INSTANTIATE_TEST_SUITE_P(Security, SymbolicLinkAtAnOutputTest, testing::ValuesIn(kLinkCases),
                         testing_files::NameFromTitle());

// A restored target keeps the bits of the file it replaces only when that
// is a regular file of the user's own with one name; in place of another
// user's file, or of a file with a second name (which another user may have
// made in a sticky folder, to borrow its bits), it is readable by its owner
// alone, and the other name keeps its file.
enum class AtTarget { kOwnFile, kForeignInSticky, kSecondName };
struct TargetCase {
  const char* title;
  AtTarget at_target;
  int expected_mode;
};
const TargetCase kTargetCases[] = {
    {"the user's own file of mode 0640", AtTarget::kOwnFile, 0640},
    {"another user's file of mode 0666 in a sticky folder", AtTarget::kForeignInSticky, 0600},
    {"a second name of the user's own file of mode 0666", AtTarget::kSecondName, 0600},
};

class RestoredTargetBitsTest : public testing::TestWithParam<TargetCase> {};

TEST_P(RestoredTargetBitsTest, AreItsOwnOnly) {
  const TargetCase& target_case = GetParam();
  // Root in a shared folder where another user planted the name.
  if (target_case.at_target == AtTarget::kForeignInSticky && geteuid() != 0) {
    GTEST_SKIP() << "plants another user's file: needs root";
  }
  TempFolder folder;
  const std::string source = RandomBytes(20000);
  WriteFile(folder.Path("data.bin"), source);
  ASSERT_EQ(RunIn(ENCRYPTER_PATH, kEncrypterInput, folder).exit_status, 0);
  switch (target_case.at_target) {
    case AtTarget::kOwnFile:
      WriteFile(folder.Path("data.bin"), "an older target");
      ASSERT_EQ(chmod(folder.Path("data.bin").c_str(), 0640), 0);
      break;
    case AtTarget::kForeignInSticky:
      WriteFile(folder.Path("data.bin"), "planted");
      ASSERT_EQ(chmod(folder.Path("data.bin").c_str(), 0666), 0);
      ASSERT_EQ(chown(folder.Path("data.bin").c_str(), kNobody, kNobody), 0);
      ASSERT_EQ(chmod(folder.path.c_str(), 01777), 0);
      break;
    case AtTarget::kSecondName:
      ASSERT_EQ(unlink(folder.Path("data.bin").c_str()), 0);
      WriteFile(folder.Path("victim"), "must stay as it is");
      ASSERT_EQ(chmod(folder.Path("victim").c_str(), 0666), 0);
      ASSERT_EQ(chmod(folder.path.c_str(), 01777), 0);
      ASSERT_EQ(link(folder.Path("victim").c_str(), folder.Path("data.bin").c_str()), 0);
      break;
  }
  // The file there has other bytes: replaced only with consent.
  RunOptions options;
  options.folder = folder.path;
  options.arguments = {"--ersetzen"};
  RunResult result = RunProgram(DECRYPTER_PATH, kDecrypterInput, options);
  ASSERT_EQ(result.exit_status, 0) << result.output << result.error;
  EXPECT_FALSE(IsSymbolicLink(folder.Path("data.bin")));
  EXPECT_EQ(FileMode(folder.Path("data.bin")), target_case.expected_mode);
  EXPECT_TRUE(ReadFile(folder.Path("data.bin")) == source);
  if (target_case.at_target == AtTarget::kSecondName) {
    EXPECT_EQ(ReadFile(folder.Path("victim")), "must stay as it is");
    EXPECT_EQ(FileMode(folder.Path("victim")), 0666);
  }
}

INSTANTIATE_TEST_SUITE_P(Security, RestoredTargetBitsTest, testing::ValuesIn(kTargetCases),
                         testing_files::NameFromTitle());

// A replaced target keeps its permission bits, whatever the umask; a new
// one is the owner's alone.
struct ModeCase {
  const char* title;
  int mode;  // the older target's, -1 for none
};
const ModeCase kModeCases[] = {
    {"new", -1},       {"over mode 0644", 0644}, {"over mode 0640", 0640},
    {"over mode 0604", 0604}, {"over mode 0600", 0600}, {"over mode 0660", 0660},
};

class TargetModeTest : public testing::TestWithParam<ModeCase> {};

TEST_P(TargetModeTest, IsKeptWhateverTheUmask) {
  const int mode = GetParam().mode;
  TempFolder folder;
  WriteFile(folder.Path("data.bin"), RandomBytes(100, 3));
  ASSERT_EQ(RunIn(ENCRYPTER_PATH, kEncrypterInput, folder).exit_status, 0);
  ASSERT_EQ(unlink(folder.Path("data.bin").c_str()), 0);
  if (mode >= 0) {
    WriteFile(folder.Path("data.bin"), "an older target");
    ASSERT_EQ(chmod(folder.Path("data.bin").c_str(), static_cast<mode_t>(mode)), 0);
  }
  const mode_t old_mask = umask(022);
  RunOptions options;
  options.folder = folder.path;
  options.arguments = {"--ersetzen"};
  RunResult result = RunProgram(DECRYPTER_PATH, kDecrypterInput, options);
  umask(old_mask);
  EXPECT_EQ(result.exit_status, 0) << result.output;
  EXPECT_EQ(FileMode(folder.Path("data.bin")), mode >= 0 ? mode : 0600);
}

INSTANTIATE_TEST_SUITE_P(Security, TargetModeTest, testing::ValuesIn(kModeCases),
                         testing_files::NameFromTitle());

// Read-only inputs (0444) are enough, and stay as they were. Root may write
// to any file, so as root the programs run as an unprivileged user.
TEST(SecurityTest, InputsAreOnlyRead) {
  TempFolder folder;
  const int user = geteuid() == 0 ? kNobody : -1;
  ASSERT_EQ(chmod(folder.path.c_str(), 0777), 0);
  const std::string source = RandomBytes(40000);
  WriteFile(folder.Path("data.bin"), source);
  ASSERT_EQ(chmod(folder.Path("data.bin").c_str(), 0444), 0);
  RunResult encrypted = RunIn(ENCRYPTER_PATH, kEncrypterInput, folder, user);
  ASSERT_EQ(encrypted.exit_status, 0) << encrypted.output << encrypted.error;
  EXPECT_TRUE(ReadFile(folder.Path("data.bin")) == source);
  EXPECT_EQ(FileMode(folder.Path("data.bin")), 0444);

  const std::string container = ReadFile(folder.Path("data.bin.VNZ"));
  const std::string key_file = ReadFile(folder.Path("data.bin.VNS"));
  ASSERT_EQ(unlink(folder.Path("data.bin").c_str()), 0);
  ASSERT_EQ(chmod(folder.Path("data.bin.VNZ").c_str(), 0444), 0);
  ASSERT_EQ(chmod(folder.Path("data.bin.VNS").c_str(), 0444), 0);
  RunResult decrypted = RunIn(DECRYPTER_PATH, kDecrypterInput, folder, user);
  ASSERT_EQ(decrypted.exit_status, 0) << decrypted.output << decrypted.error;
  EXPECT_TRUE(ReadFile(folder.Path("data.bin")) == source);
  EXPECT_TRUE(ReadFile(folder.Path("data.bin.VNZ")) == container);
  EXPECT_TRUE(ReadFile(folder.Path("data.bin.VNS")) == key_file);
}

}  // namespace
