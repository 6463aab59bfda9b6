// The sealed pair through the real programs: the decrypter restores only
// what the key file's seal vouches for, and mends what it can for pairs
// without one; --pruefen ends as the restore would and writes nothing; the
// key file and the target where the options of both programs name them.
// Also the seal's tag against an independent implementation.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "decrypter_runs.h"
#include "seal_pairs.h"
#include "test_files.h"

namespace {

using testing_files::ParseRecords;
using testing_files::ReadFile;
using testing_files::RunResult;
using testing_files::SetByte;
using testing_files::ShrinkSize;
using testing_files::TempFolder;
using testing_files::WriteFile;

constexpr char kMismatch[] = "Container und Schluesseldatei passen nicht zusammen!";
constexpr char kUnsealed[] = "Schluesseldatei hat kein Siegel!";
constexpr char kOldTarget[] = "old target";
constexpr char kNotChecked[] = "decrypter: data.bin.VNS: kein Siegel, die Bytes sind ungeprueft\n";

// Offsets in the pair of a 40000-byte source: blocks B1, B2 (full) and B3
// (7232 bytes); key file "Head" (28 bytes), "Siegel" (55), "PriKey",
// "SekKey", "NB", "GLB".
constexpr int64_t kContainerSize = 40000 + 3 * 10;
constexpr int64_t kSealValue = 28 + 10;
constexpr int64_t kPrimaryKeyValue = 28 + 55 + 10;
constexpr int64_t kSecondaryKeyValue = kPrimaryKeyValue + 16384 + 10;

std::string LastLine(const std::string& output) {
  size_t end = output.rfind("\r\n");
  if (end == std::string::npos) return output;
  size_t start = output.rfind("\r\n", end - 1);
  return output.substr(start == std::string::npos ? 0 : start + 2,
                       end - (start == std::string::npos ? 0 : start + 2));
}

void FlipByte(const std::string& path, int64_t offset) {
  std::string bytes = ReadFile(path);
  SetByte(path, offset, static_cast<uint8_t>(bytes.at(static_cast<size_t>(offset)) ^ 0x20));
}

TEST(SealTest, OnlyWhatTheSealVouchesForIsRestored) {
  const std::string source = testing_files::RandomBytes(40000, 12);
  const decrypter_runs::Encryption pair = decrypter_runs::EncryptOnce(source);
  ASSERT_FALSE(pair.key_file.empty());
  const decrypter_runs::Encryption later_pair = decrypter_runs::EncryptOnce(source);
  const decrypter_runs::Encryption empty_pair = decrypter_runs::EncryptOnce("");
  ASSERT_FALSE(later_pair.key_file.empty());
  ASSERT_FALSE(empty_pair.key_file.empty());
  ASSERT_EQ(static_cast<int64_t>(pair.container.size()), kContainerSize);

  struct Case {
    std::string name;
    std::function<void(const TempFolder&)> spoil;
    int exit_status;
    std::string last_line;  // the target is restored after "Fertig.", else as it was
    const char* check_line = nullptr;  // a check's last line when not last_line (status 1)
  };
  auto key_file = [](const TempFolder& f) { return f.Path("data.bin.VNS"); };
  auto container = [](const TempFolder& f) { return f.Path("data.bin.VNZ"); };
  auto unseal = [key_file](const TempFolder& f) {
    WriteFile(key_file(f), seal_pairs::Unsealed(ReadFile(key_file(f))));
  };
  const Case cases[] = {
      {"a good pair", [](const TempFolder&) {}, 0, "Fertig."},
      {"the key file of another run of the same source",
       [&](const TempFolder& f) { WriteFile(key_file(f), later_pair.key_file); }, 1, kMismatch},
      {"the key file of an empty source",
       [&](const TempFolder& f) { WriteFile(key_file(f), empty_pair.key_file); }, 1, kMismatch},
      {"the key file of an empty source, the container of another",
       [&](const TempFolder& f) {
         WriteFile(key_file(f), empty_pair.key_file);
         WriteFile(container(f), later_pair.container);
       },
       1, kMismatch},
      {"the container with bytes appended",
       [&](const TempFolder& f) { WriteFile(container(f), pair.container + "B9"); }, 1,
       kMismatch},
      {"a byte flipped in a block value",
       [&](const TempFolder& f) { FlipByte(container(f), 16394 + 10 + 5000); }, 1, kMismatch},
      {"a byte flipped in the primary key",
       [&](const TempFolder& f) { FlipByte(key_file(f), kPrimaryKeyValue + 777); }, 1,
       kMismatch},
      {"a byte flipped in the secondary key",
       [&](const TempFolder& f) { FlipByte(key_file(f), kSecondaryKeyValue + 7000); }, 1,
       kMismatch},
      {"a byte flipped in the seal's tag",
       [&](const TempFolder& f) { FlipByte(key_file(f), kSealValue + 44); }, 1, kMismatch},
      {"a byte flipped in the seal's version",
       [&](const TempFolder& f) { FlipByte(key_file(f), kSealValue); }, 1, kMismatch},
      {"the container cut inside its last record",
       [&](const TempFolder& f) { ShrinkSize(container(f), kContainerSize - 100); }, 1,
       "Container ist beschaedigt!"},
      {"the key file cut inside the primary key",
       [&](const TempFolder& f) { ShrinkSize(key_file(f), kPrimaryKeyValue + 9000); }, 1,
       "Ungueltige Schluesseldatei!"},
      {"a pair without a seal", unseal, 0, "Fertig.", kUnsealed},
      {"a pair without a seal, the container cut inside its last record",
       [&](const TempFolder& f) {
         unseal(f);
         ShrinkSize(container(f), kContainerSize - 1);
       },
       1, "Container ist beschaedigt!", kUnsealed},
      {"a pair without a seal, the key file cut inside the secondary key",
       [&](const TempFolder& f) {
         std::string bytes;
         for (const testing_files::StoredRecord& r : ParseRecords(ReadFile(key_file(f)))) {
           if (r.name != "SekKey" && r.name != "Siegel") {
             bytes += testing_files::RecordBytes(r.name, r.value);
           }
         }
         // "SekKey" last, its end missing.
         WriteFile(key_file(f), bytes + testing_files::RecordBytes(
                                            "SekKey", 7232, std::string(7000, 'k')));
       },
       1, "Ungueltige Schluesseldatei!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    decrypter_runs::Place(folder, pair);
    WriteFile(folder.Path("data.bin"), kOldTarget);
    c.spoil(folder);
    // A check first: it ends as the restore would, and the folder stays as it is.
    const std::string container_before = ReadFile(container(folder));
    const std::string key_file_before = ReadFile(key_file(folder));
    RunResult check = decrypter_runs::RunIn(folder, DECRYPTER_PATH, "", -1, {"--pruefen",
                                                                          "data.bin.VNZ"});
    EXPECT_EQ(check.exit_status, c.check_line ? 1 : c.exit_status) << check.output;
    EXPECT_EQ(LastLine(check.output), c.check_line ? c.check_line : c.last_line);
    EXPECT_EQ(check.output.find("Fertig.") == std::string::npos,
              LastLine(check.output) != "Fertig.");
    EXPECT_TRUE(ReadFile(folder.Path("data.bin")) == kOldTarget);
    EXPECT_TRUE(ReadFile(container(folder)) == container_before);
    EXPECT_TRUE(ReadFile(key_file(folder)) == key_file_before);
    EXPECT_EQ(folder.List(),
              (std::vector<std::string>{"data.bin", "data.bin.VNS", "data.bin.VNZ"}));
    RunResult run =
        decrypter_runs::RunIn(folder, DECRYPTER_PATH, "data.bin.VNZ\nx\ny\n", -1, {"--ersetzen"});
    EXPECT_EQ(run.exit_status, c.exit_status) << run.output;
    EXPECT_EQ(LastLine(run.output), c.last_line);
    if (c.last_line == "Fertig.") {
      EXPECT_TRUE(ReadFile(folder.Path("data.bin")) == source);
      // A restore that no seal vouched for says so.
      EXPECT_EQ(run.error, c.check_line == kUnsealed ? kNotChecked : "");
    } else {
      EXPECT_TRUE(ReadFile(folder.Path("data.bin")) == kOldTarget);
    }
    EXPECT_EQ(folder.List(),
              (std::vector<std::string>{"data.bin", "data.bin.VNS", "data.bin.VNZ"}));
  }
}

// The tag equals what an independent implementation computes from the
// seal's key and nonce over the source and then the container's length;
// key and nonce are new each run. The seal stands right after "Head".
TEST(SealTest, TagIsTheGmacOfTheSourceAndTheContainersLength) {
  std::string nonces;
  for (size_t size : {size_t{0}, size_t{40000}}) {
    SCOPED_TRACE(size);
    TempFolder folder;
    ASSERT_TRUE(decrypter_runs::Encrypt(folder, testing_files::RandomBytes(size, 5)));
    const std::string container = ReadFile(folder.Path("data.bin.VNZ"));
    WriteFile(folder.Path("sealed"), testing_files::RandomBytes(size, 5) +
                                         seal_pairs::LengthBytes(container.size()));
    std::vector<testing_files::StoredRecord> records =
        ParseRecords(ReadFile(folder.Path("data.bin.VNS")));
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records[0].name, "Head");
    ASSERT_EQ(records[1].name, "Siegel");
    const std::string& seal = records[1].value;
    ASSERT_EQ(seal.size(), 45u);
    EXPECT_EQ(seal[0], 2);
    EXPECT_EQ(seal_pairs::OpensslGmac(seal.substr(1, 16), seal.substr(17, 12),
                                      folder.Path("sealed")),
              seal_pairs::Hex(seal.substr(29, 16)));
    nonces += seal.substr(1, 28);
  }
  EXPECT_NE(nonces.substr(0, 28), nonces.substr(28));
}

// --ungeprueft takes the bytes where the seal refuses them: the target is
// written, the log ends with the seal's line, one cause line says what was
// written, and the status is 3. A key file whose framing is damaged is
// still refused, and a good pair ends as without the option.
TEST(SealTest, UncheckedRestoresWhatTheSealRefuses) {
  const std::string source = testing_files::RandomBytes(40000, 16);
  const decrypter_runs::Encryption pair = decrypter_runs::EncryptOnce(source);
  ASSERT_FALSE(pair.key_file.empty());
  const std::string version1 = seal_pairs::AsVersion1(pair.key_file, source);
  ASSERT_FALSE(version1.empty());
  std::string one_byte_off = source;
  one_byte_off[16384 + 5000] = static_cast<char>(one_byte_off[16384 + 5000] ^ 0x20);
  std::string glb_emptied = version1;  // "GLB"'s length 4 -> 0 hides the seal behind it
  const size_t glb_length = version1.size() - seal_pairs::kSealRecordSize - 4 - 4;
  ASSERT_EQ(glb_emptied[glb_length], 4);
  glb_emptied[glb_length] = 0;
  struct Case {
    const char* title;
    std::string key_file;
    std::string container;
    int exit_status;
    std::string last_line;
    std::string restored;  // "" when the old target must stay
  };
  std::string flipped_container = pair.container;
  const size_t flipped_at = 16394 + 10 + 5000;
  flipped_container[flipped_at] = static_cast<char>(flipped_container[flipped_at] ^ 0x20);
  std::string bad_version = pair.key_file;
  bad_version[kSealValue] = 7;
  const Case cases[] = {
      {"a good pair", pair.key_file, pair.container, 0, "Fertig.", source},
      {"a byte flipped in the container", pair.key_file, flipped_container, 3, kMismatch,
       one_byte_off},
      {"a seal of an unknown version", bad_version, pair.container, 3, kMismatch, source},
      {"a seal hidden by damage before it", glb_emptied, pair.container, 3,
       "Ungueltige Schluesseldatei!", source.substr(0, 32768)},
      {"the key file cut inside the primary key", pair.key_file.substr(0, 5000), pair.container,
       1, "Ungueltige Schluesseldatei!", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    TempFolder folder;
    WriteFile(folder.Path("data.bin.VNS"), c.key_file);
    WriteFile(folder.Path("data.bin.VNZ"), c.container);
    WriteFile(folder.Path("data.bin"), kOldTarget);
    RunResult run = decrypter_runs::RunIn(folder, DECRYPTER_PATH, "", -1,
                                          {"--ungeprueft", "--ersetzen", "data.bin.VNZ"});
    EXPECT_EQ(run.exit_status, c.exit_status) << run.output << run.error;
    EXPECT_EQ(LastLine(run.output), c.last_line);
    const std::string expected = c.restored.empty() ? kOldTarget : c.restored;
    EXPECT_TRUE(ReadFile(folder.Path("data.bin")) == expected);
    if (c.exit_status == 3) {
      EXPECT_EQ(run.error.rfind("decrypter: data.bin: ungeprueft geschrieben", 0), 0u) << run.error;
      EXPECT_EQ(std::count(run.error.begin(), run.error.end(), '\n'), 1) << run.error;
    }
    EXPECT_EQ(folder.List(),
              (std::vector<std::string>{"data.bin", "data.bin.VNS", "data.bin.VNZ"}));
  }
  // Without the option the same pairs are refused (the table above).
  TempFolder folder;
  WriteFile(folder.Path("data.bin.VNS"), glb_emptied);
  WriteFile(folder.Path("data.bin.VNZ"), pair.container);
  for (const char* option : {"", "--pruefen"}) {
    std::vector<std::string> arguments = {"data.bin.VNZ"};
    if (*option != 0) arguments.insert(arguments.begin(), option);
    RunResult run = decrypter_runs::RunIn(folder, DECRYPTER_PATH, "", -1, arguments);
    EXPECT_EQ(run.exit_status, 1) << option;
    EXPECT_EQ(LastLine(run.output), "Ungueltige Schluesseldatei!") << option;
  }
  EXPECT_FALSE(testing_files::Exists(folder.Path("data.bin")));
}

// -k and -o name the key file and the target: the target is written where
// asked and the file beside the container stays as it was; the log shows
// the names used. Combined with --pruefen, the key file apart is checked.
TEST(SealTest, OptionsNameTheKeyFileAndTheTarget) {
  const std::string source = testing_files::RandomBytes(40000, 14);
  const decrypter_runs::Encryption pair = decrypter_runs::EncryptOnce(source);
  ASSERT_FALSE(pair.key_file.empty());
  TempFolder folder, stick;
  WriteFile(folder.Path("data.bin.VNZ"), pair.container);
  WriteFile(folder.Path("data.bin"), kOldTarget);
  WriteFile(stick.Path("x.VNS"), pair.key_file);
  const std::string keys = stick.Path("x.VNS");
  const std::vector<std::string> after_check = {"data.bin", "data.bin.VNZ"};
  const std::vector<std::string> after_restore = {"data.bin", "data.bin.VNZ", "neu.bin"};
  struct Case {
    std::vector<std::string> arguments;
    std::string log;  // the names' lines
    const std::vector<std::string>* files;
  };
  const Case cases[] = {
      {{"--pruefen", "-k", keys, "data.bin.VNZ"}, "data.bin\r\ndata.bin\r\n" + keys,
       &after_check},
      {{"-k", keys, "-o", "neu.bin", "data.bin.VNZ"}, "neu.bin\r\nneu.bin\r\n" + keys,
       &after_restore},
      {{"--ziel", "neu.bin", "--schluessel", keys, "data.bin.VNZ"},
       "neu.bin\r\nneu.bin\r\n" + keys, &after_restore},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    RunResult run = decrypter_runs::RunIn(folder, DECRYPTER_PATH, "", -1, c.arguments);
    EXPECT_EQ(run.exit_status, 0) << run.output;
    EXPECT_NE(run.output.find("====\r\n" + c.log + "\r\nOeffne Dateien...\r\n"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(LastLine(run.output), "Fertig.");
    EXPECT_EQ(folder.List(), *c.files);
    EXPECT_TRUE(ReadFile(folder.Path("data.bin")) == kOldTarget);
    if (c.files == &after_restore) {
      EXPECT_TRUE(ReadFile(folder.Path("neu.bin")) == source);
      EXPECT_EQ(testing_files::FileMode(folder.Path("neu.bin")), 0600);
      ASSERT_EQ(std::remove(folder.Path("neu.bin").c_str()), 0);
    }
    EXPECT_EQ(stick.List(), (std::vector<std::string>{"x.VNS"}));
    EXPECT_TRUE(ReadFile(keys) == pair.key_file);
  }
  // Without -k the key file beside the container is looked for, and is missing.
  RunResult run = decrypter_runs::RunIn(folder, DECRYPTER_PATH, "", -1,
                                        {"--pruefen", "data.bin.VNZ"});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(LastLine(run.output), "Ungueltige Schluesseldatei!");
}

// The encrypter's -k writes the key file where it names (another folder,
// another file system, the container's folder by a second path) and
// nothing beside the container; the log shows the names written, and the
// decrypter's -k restores the source from the two. A key file that would
// take the container's or the source's name is refused before anything is
// written.
TEST(SealTest, TheEncryptersKeyFileWhereItIsNamed) {
  const std::string source = testing_files::RandomBytes(40000, 15);
  TempFolder disk_keys, other_keys("/dev/shm");
  struct stat disk, other;
  const bool other_device = stat(disk_keys.path.c_str(), &disk) == 0 &&
                            stat(other_keys.path.c_str(), &other) == 0 &&
                            disk.st_dev != other.st_dev;
  struct Case {
    const char* title;
    std::vector<std::string> arguments;
    std::string input;  // the typed answer when no name is given
    std::string key_file;  // as given; relative ones in the run's folder
    const char* refused = nullptr;  // the cause when the run must fail
  };
  const Case cases[] = {
      {"another folder", {"-k", disk_keys.Path("x.VNS"), "data.bin"}, "",
       disk_keys.Path("x.VNS")},
      {"another folder, the name typed", {"--schluessel", disk_keys.Path("geheim")}, "data.bin\n",
       disk_keys.Path("geheim")},
      {"another file system", {"-k", other_keys.Path("x.VNS"), "data.bin"}, "",
       other_keys.Path("x.VNS")},
      {"the container's folder by a second path", {"-k", "hier/x.VNS", "data.bin"}, "",
       "hier/x.VNS"},
      {"the container's name", {"-k", "./data.bin.VNZ", "data.bin"}, "", "./data.bin.VNZ",
       "derselbe Name wie der Container"},
      {"the source's name", {"-k", "hier/data.bin", "data.bin"}, "", "hier/data.bin",
       "derselbe Name wie die Quelldatei"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    if (c.key_file.rfind("/dev/shm/", 0) == 0 && !other_device) {
      std::cout << "(not run here: " << c.title << ": /dev/shm is on the same device)\n";
      continue;
    }
    TempFolder folder;
    WriteFile(folder.Path("data.bin"), source);
    WriteFile(folder.Path("data.bin.VNZ"), "an older container");
    ASSERT_EQ(symlink(".", folder.Path("hier").c_str()), 0);
    const std::string key_path = c.key_file[0] == '/' ? c.key_file : folder.Path(c.key_file);
    if (c.refused == nullptr) WriteFile(key_path, "an older key file");
    const std::string old_key_file = c.refused == nullptr ? ReadFile(key_path) : "";
    // An older key file there is replaced with consent.
    std::vector<std::string> arguments = c.arguments;
    if (c.refused == nullptr) arguments.insert(arguments.begin(), "--ersetzen");
    RunResult run = decrypter_runs::RunIn(folder, ENCRYPTER_PATH, c.input, -1, arguments);
    if (c.refused != nullptr) {
      EXPECT_EQ(run.exit_status, 1) << run.output;
      EXPECT_EQ(LastLine(run.output), "Fehler beim Schreiben!");
      EXPECT_EQ(run.error, "encrypter: " + c.key_file + ": " + c.refused + "\n");
      EXPECT_TRUE(ReadFile(folder.Path("data.bin")) == source);
      EXPECT_TRUE(ReadFile(folder.Path("data.bin.VNZ")) == "an older container");
      EXPECT_EQ(folder.List(), (std::vector<std::string>{"data.bin", "data.bin.VNZ", "hier"}));
      continue;
    }
    EXPECT_EQ(run.exit_status, 0) << run.output << run.error;
    EXPECT_NE(run.output.find("====\r\ndata.bin.VNZ\r\n" + c.key_file +
                              "\r\nOeffne Dateien...\r\n"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(LastLine(run.output), "Fertig.");
    EXPECT_EQ(testing_files::FileMode(key_path), 0600);
    EXPECT_TRUE(ReadFile(key_path) != old_key_file);
    std::vector<std::string> names = {"data.bin", "data.bin.VNZ", "hier"};
    if (c.key_file[0] != '/') names.push_back("x.VNS");
    EXPECT_EQ(folder.List(), names);
    ASSERT_EQ(std::remove(folder.Path("data.bin").c_str()), 0);
    RunResult restore = decrypter_runs::RunIn(folder, DECRYPTER_PATH, "", -1,
                                              {"-k", c.key_file, "data.bin.VNZ"});
    EXPECT_EQ(restore.exit_status, 0) << restore.output;
    EXPECT_TRUE(ReadFile(folder.Path("data.bin")) == source);
    if (c.key_file[0] == '/') {
      ASSERT_EQ(std::remove(key_path.c_str()), 0);
    }
  }
  EXPECT_EQ(disk_keys.List(), std::vector<std::string>{});
  EXPECT_EQ(other_keys.List(), std::vector<std::string>{});
}

// A replaced target keeps its permission bits, whatever the umask; a new
// one is the owner's alone.
TEST(SealTest, TargetPermissions) {
  const decrypter_runs::Encryption pair =
      decrypter_runs::EncryptOnce(testing_files::RandomBytes(100, 3));
  ASSERT_FALSE(pair.key_file.empty());
  const mode_t old_mask = umask(022);
  for (int mode : {-1, 0644, 0640, 0604, 0600, 0660}) {
    SCOPED_TRACE(mode);
    TempFolder folder;
    decrypter_runs::Place(folder, pair);
    if (mode >= 0) {
      WriteFile(folder.Path("data.bin"), kOldTarget);
      ASSERT_EQ(chmod(folder.Path("data.bin").c_str(), static_cast<mode_t>(mode)), 0);
    }
    RunResult run =
        decrypter_runs::RunIn(folder, DECRYPTER_PATH, "data.bin.VNZ\n", -1, {"--ersetzen"});
    EXPECT_EQ(run.exit_status, 0) << run.output;
    EXPECT_EQ(testing_files::FileMode(folder.Path("data.bin")), mode >= 0 ? mode : 0600);
  }
  umask(old_mask);
}

}  // namespace
