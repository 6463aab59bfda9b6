// What the programs promise about the files they touch: the key file is only
// ever readable by its owner, a restored target only when it replaces
// anything but the user's own file, no output replaces a symbolic link or
// is written through one, and the inputs are only ever read.
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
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

TEST(SecurityTest, KeyFileIsOwnerOnlyWhetherNewOrReplaced) {
  for (bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "over a key file of mode 0644" : "new");
    TempFolder folder;
    WriteFile(folder.Path("data.bin"), RandomBytes(20000));
    if (replaced) {
      WriteFile(folder.Path("data.bin.VNS"), "an older key file");
      ASSERT_EQ(chmod(folder.Path("data.bin.VNS").c_str(), 0644), 0);
    }
    RunResult result = RunIn(ENCRYPTER_PATH, kEncrypterInput, folder);
    ASSERT_EQ(result.exit_status, 0) << result.output << result.error;
    EXPECT_EQ(FileMode(folder.Path("data.bin.VNS")), 0600);
  }
}

// A symbolic link at an output's name is no file of the user's to replace:
// the run is refused, the link and the file it points to stay as they were.
TEST(SecurityTest, OutputsRefuseSymbolicLinksAndLeaveTheirTargets) {
  struct LinkCase {
    const char* program;
    const char* link;
  };
  const LinkCase cases[] = {
      {ENCRYPTER_PATH, "data.bin.VNZ"},
      {ENCRYPTER_PATH, "data.bin.VNS"},
      {DECRYPTER_PATH, "data.bin"},
  };
  for (const LinkCase& link_case : cases) {
    SCOPED_TRACE(link_case.link);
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
}

// A restored target keeps the bits of the file it replaces only when that
// is a regular file of the user's own with one name; in place of another
// user's file, or of a file with a second name (which another user may have
// made in a sticky folder, to borrow its bits), it is readable by its owner
// alone, and the other name keeps its file.
TEST(SecurityTest, ARestoredTargetKeepsOnlyItsOwnBits) {
  enum class AtTarget { kOwnFile, kForeignInSticky, kSecondName };
  struct TargetCase {
    const char* title;
    AtTarget at_target;
    int expected_mode;
  };
  const TargetCase cases[] = {
      {"the user's own file of mode 0640", AtTarget::kOwnFile, 0640},
      {"another user's file of mode 0666 in a sticky folder", AtTarget::kForeignInSticky, 0600},
      {"a second name of the user's own file of mode 0666", AtTarget::kSecondName, 0600},
  };
  for (const TargetCase& target_case : cases) {
    SCOPED_TRACE(target_case.title);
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
        // Root in a shared folder where another user planted the name.
        if (geteuid() != 0) {
          std::cout << "(not run here: " << target_case.title << ")\n";
          continue;
        }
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
}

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
