// -k and -o through the real programs: the encrypter writes the key file
// where -k names it, the decrypter reads it from there and writes the target
// where -o names it; the files beside the container stay as they were and
// the log shows the names used.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "decrypter_runs.h"
#include "test_files.h"

namespace {

using testing_files::LastLine;
using testing_files::ReadFile;
using testing_files::RunResult;
using testing_files::TempFolder;
using testing_files::WriteFile;

constexpr char kOldTarget[] = "old target";

// The decrypter's options; the key file lies in a folder of its own
// ("stick"), "neu.bin" is -o's target.
struct DecrypterCase {
  const char* title;
  std::vector<std::string> arguments;  // "KEYS" stands for the key file's path
  bool restores;                       // else it only checks
};

const DecrypterCase kDecrypterCases[] = {
    {"a check with -k", {"--pruefen", "-k", "KEYS", "data.bin.VNZ"}, false},
    {"a restore with -k and -o", {"-k", "KEYS", "-o", "neu.bin", "data.bin.VNZ"}, true},
    {"a restore with --schluessel and --ziel",
     {"--ziel", "neu.bin", "--schluessel", "KEYS", "data.bin.VNZ"}, true},
};

// -k and -o name the key file and the target: the target is written where
// asked and the file beside the container stays as it was; the log shows
// the names used. Combined with --pruefen, the key file apart is checked.
class DecrypterKeyFileOptionTest : public testing::TestWithParam<DecrypterCase> {};

TEST_P(DecrypterKeyFileOptionTest, NamesTheKeyFileAndTheTarget) {
  const DecrypterCase& c = GetParam();
  const std::string source = testing_files::RandomBytes(40000, 14);
  const decrypter_runs::Encryption pair = decrypter_runs::EncryptOnce(source);
  ASSERT_FALSE(pair.key_file.empty());
  TempFolder folder, stick;
  WriteFile(folder.Path("data.bin.VNZ"), pair.container);
  WriteFile(folder.Path("data.bin"), kOldTarget);
  const std::string keys = stick.Path("x.VNS");
  WriteFile(keys, pair.key_file);
  std::vector<std::string> arguments = c.arguments;
  for (std::string& argument : arguments) {
    if (argument == "KEYS") argument = keys;
  }
  RunResult run = decrypter_runs::RunIn(folder, DECRYPTER_PATH, "", -1, arguments);
  EXPECT_EQ(run.exit_status, 0) << run.output;
  const std::string target = c.restores ? "neu.bin" : "data.bin";
  EXPECT_NE(run.output.find("====\r\n" + target + "\r\n" + target + "\r\n" + keys +
                            "\r\nOeffne Dateien...\r\n"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(LastLine(run.output), "Fertig.");
  std::vector<std::string> files = {"data.bin", "data.bin.VNZ"};
  if (c.restores) files.push_back("neu.bin");
  EXPECT_EQ(folder.List(), files);
  EXPECT_TRUE(ReadFile(folder.Path("data.bin")) == kOldTarget);
  if (c.restores) {
    EXPECT_TRUE(ReadFile(folder.Path("neu.bin")) == source);
    EXPECT_EQ(testing_files::FileMode(folder.Path("neu.bin")), 0600);
  }
  EXPECT_EQ(stick.List(), (std::vector<std::string>{"x.VNS"}));
  EXPECT_TRUE(ReadFile(keys) == pair.key_file);
}

INSTANTIATE_TEST_SUITE_P(KeyFileOption, DecrypterKeyFileOptionTest,
                         testing::ValuesIn(kDecrypterCases), testing_files::NameFromTitle());

// Without -k the key file beside the container is looked for, and is missing.
TEST(KeyFileOptionTest, WithoutItTheKeyFileBesideTheContainerIsRead) {
  const decrypter_runs::Encryption pair =
      decrypter_runs::EncryptOnce(testing_files::RandomBytes(40000, 14));
  ASSERT_FALSE(pair.key_file.empty());
  TempFolder folder;
  WriteFile(folder.Path("data.bin.VNZ"), pair.container);
  RunResult run =
      decrypter_runs::RunIn(folder, DECRYPTER_PATH, "", -1, {"--pruefen", "data.bin.VNZ"});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(LastLine(run.output), "Ungueltige Schluesseldatei!");
}

// Where the encrypter's -k puts the key file.
enum class KeyFolder {
  kDisk,      // a folder of its own on the test folder's file system
  kOther,     // a folder of its own on /dev/shm
  kRunFolder  // the name relative to the run's folder, where "hier" leads back
};

struct EncrypterCase {
  const char* title;
  const char* option;  // "-k" or "--schluessel"
  KeyFolder folder;
  const char* name;
  bool typed = false;  // the source's name typed, not given as an argument
  const char* refused = nullptr;  // the cause when the run must fail
};

const EncrypterCase kEncrypterCases[] = {
    {"another folder", "-k", KeyFolder::kDisk, "x.VNS"},
    {"another folder, the name typed", "--schluessel", KeyFolder::kDisk, "geheim", true},
    {"another file system", "-k", KeyFolder::kOther, "x.VNS"},
    {"the container's folder by a second path", "-k", KeyFolder::kRunFolder, "hier/x.VNS"},
    {"the container's name", "-k", KeyFolder::kRunFolder, "./data.bin.VNZ", false,
     "derselbe Name wie der Container"},
    {"the source's name", "-k", KeyFolder::kRunFolder, "hier/data.bin", false,
     "derselbe Name wie die Quelldatei"},
};

// The encrypter's -k writes the key file where it names (another folder,
// another file system, the container's folder by a second path) and
// nothing beside the container; the log shows the names written, and the
// decrypter's -k restores the source from the two. A key file that would
// take the container's or the source's name is refused before anything is
// written.
class EncrypterKeyFileOptionTest : public testing::TestWithParam<EncrypterCase> {};

// Runs the case's encryption in `folder`; an older container and key file
// there are replaced with consent.
RunResult Encrypt(const EncrypterCase& c, const TempFolder& folder, const std::string& key_file) {
  std::vector<std::string> arguments = {c.option, key_file};
  if (!c.typed) arguments.push_back("data.bin");
  if (c.refused == nullptr) arguments.insert(arguments.begin(), "--ersetzen");
  return decrypter_runs::RunIn(folder, ENCRYPTER_PATH, c.typed ? "data.bin\n" : "", -1,
                               arguments);
}

TEST_P(EncrypterKeyFileOptionTest, WritesTheKeyFileWhereItIsNamed) {
  const EncrypterCase& c = GetParam();
  const std::string source = testing_files::RandomBytes(40000, 15);
  TempFolder folder, disk_keys, shm_keys("/dev/shm");
  const TempFolder& keys = c.folder == KeyFolder::kOther ? shm_keys : disk_keys;
  struct stat disk, other;
  if (c.folder == KeyFolder::kOther &&
      (stat(folder.path.c_str(), &disk) != 0 || stat(shm_keys.path.c_str(), &other) != 0 ||
       disk.st_dev == other.st_dev)) {
    GTEST_SKIP() << "/dev/shm is on the test folder's device";
  }
  const std::string key_file = c.folder == KeyFolder::kRunFolder ? c.name : keys.Path(c.name);
  const std::string key_path = c.folder == KeyFolder::kRunFolder ? folder.Path(c.name) : key_file;
  WriteFile(folder.Path("data.bin"), source);
  WriteFile(folder.Path("data.bin.VNZ"), "an older container");
  ASSERT_EQ(symlink(".", folder.Path("hier").c_str()), 0);
  if (c.refused == nullptr) WriteFile(key_path, "an older key file");
  RunResult run = Encrypt(c, folder, key_file);
  if (c.refused != nullptr) {
    EXPECT_EQ(run.exit_status, 1) << run.output;
    EXPECT_EQ(LastLine(run.output), "Fehler beim Schreiben!");
    EXPECT_EQ(run.error, "encrypter: " + key_file + ": " + c.refused + "\n");
    EXPECT_TRUE(ReadFile(folder.Path("data.bin")) == source);
    EXPECT_TRUE(ReadFile(folder.Path("data.bin.VNZ")) == "an older container");
    EXPECT_EQ(folder.List(), (std::vector<std::string>{"data.bin", "data.bin.VNZ", "hier"}));
    return;
  }
  EXPECT_EQ(run.exit_status, 0) << run.output << run.error;
  EXPECT_NE(run.output.find("====\r\ndata.bin.VNZ\r\n" + key_file + "\r\nOeffne Dateien...\r\n"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(LastLine(run.output), "Fertig.");
  EXPECT_EQ(testing_files::FileMode(key_path), 0600);
  EXPECT_TRUE(ReadFile(key_path) != "an older key file");
  std::vector<std::string> names = {"data.bin", "data.bin.VNZ", "hier"};
  if (c.folder == KeyFolder::kRunFolder) names.push_back("x.VNS");
  EXPECT_EQ(folder.List(), names);
  ASSERT_EQ(std::remove(folder.Path("data.bin").c_str()), 0);
  RunResult restore =
      decrypter_runs::RunIn(folder, DECRYPTER_PATH, "", -1, {"-k", key_file, "data.bin.VNZ"});
  EXPECT_EQ(restore.exit_status, 0) << restore.output;
  EXPECT_TRUE(ReadFile(folder.Path("data.bin")) == source);
  if (c.folder != KeyFolder::kRunFolder) {
    EXPECT_EQ(keys.List(), std::vector<std::string>{c.name});
  }
}

INSTANTIATE_TEST_SUITE_P(KeyFileOption, EncrypterKeyFileOptionTest,
                         testing::ValuesIn(kEncrypterCases), testing_files::NameFromTitle());

}  // namespace
