// The sealed pair through the real programs: the decrypter restores only
// what the key file's seal vouches for, and mends what it can for pairs
// without one; --pruefen ends as the restore would and writes nothing; the
// key file and the target where the options of both programs name them.
// Also the seal's tag
// against an independent implementation.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "decrypter_runs.h"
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
constexpr size_t kSealRecordSize = 10 + 45;

// Offsets in the pair of a 40000-byte source: blocks B1, B2 (full) and B3
// (7232 bytes); key file "Head" (28 bytes), "PriKey", "SekKey", "NB", "GLB",
// "Siegel".
constexpr int64_t kContainerSize = 40000 + 3 * 10;
constexpr int64_t kPrimaryKeyValue = 28 + 10;
constexpr int64_t kSecondaryKeyValue = 28 + 10 + 16384 + 10;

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

int64_t SizeOf(const std::string& path) { return static_cast<int64_t>(ReadFile(path).size()); }

TEST(SealTest, OnlyWhatTheSealVouchesForIsRestored) {
  const std::string source = testing_files::RandomBytes(40000, 12);
  const decrypter_runs::Encryption pair = decrypter_runs::EncryptOnce(source);
  ASSERT_FALSE(pair.key_file.empty());
  // The keys are drawn from a seed that changes once a second: a later run
  // with other keys.
  decrypter_runs::Encryption later_pair;
  for (int tries = 0; tries < 30; ++tries) {
    later_pair = decrypter_runs::EncryptOnce(source);
    ASSERT_FALSE(later_pair.key_file.empty());
    if (later_pair.key_file.compare(0, 28 + 10 + 16384, pair.key_file, 0, 28 + 10 + 16384) != 0) {
      break;
    }
    usleep(100 * 1000);
  }
  ASSERT_TRUE(later_pair.key_file.substr(0, 28 + 10 + 16384) !=
              pair.key_file.substr(0, 28 + 10 + 16384));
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
    ShrinkSize(key_file(f), SizeOf(key_file(f)) - kSealRecordSize);
  };
  const Case cases[] = {
      {"a good pair", [](const TempFolder&) {}, 0, "Fertig."},
      {"the key file of another run of the same source",
       [&](const TempFolder& f) { WriteFile(key_file(f), later_pair.key_file); }, 1, kMismatch},
      {"a byte flipped in a block value",
       [&](const TempFolder& f) { FlipByte(container(f), 16394 + 10 + 5000); }, 1, kMismatch},
      {"a byte flipped in the primary key",
       [&](const TempFolder& f) { FlipByte(key_file(f), kPrimaryKeyValue + 777); }, 1,
       kMismatch},
      {"a byte flipped in the secondary key",
       [&](const TempFolder& f) { FlipByte(key_file(f), kSecondaryKeyValue + 7000); }, 1,
       kMismatch},
      {"a byte flipped in the seal's tag",
       [&](const TempFolder& f) { FlipByte(key_file(f), SizeOf(key_file(f)) - 1); }, 1,
       kMismatch},
      {"a byte flipped in the seal's version",
       [&](const TempFolder& f) { FlipByte(key_file(f), SizeOf(key_file(f)) - 45); }, 1,
       kMismatch},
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
    } else {
      EXPECT_TRUE(ReadFile(folder.Path("data.bin")) == kOldTarget);
    }
    EXPECT_EQ(folder.List(),
              (std::vector<std::string>{"data.bin", "data.bin.VNS", "data.bin.VNZ"}));
  }
}

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char byte : bytes) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

// What the openssl command prints for the GMAC of `path`, in lower case.
std::string OpensslGmac(const std::string& key, const std::string& nonce,
                        const std::string& path) {
  std::string command = "openssl mac -cipher AES-128-GCM -macopt hexkey:" + Hex(key) +
                        " -macopt hexiv:" + Hex(nonce) + " -in '" + path + "' GMAC 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "(openssl did not start)";
  std::string out;
  char piece[256];
  size_t n;
  while ((n = fread(piece, 1, sizeof piece, pipe)) > 0) out.append(piece, n);
  pclose(pipe);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  for (char& c : out) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return out;
}

// The tag equals what an independent implementation computes from the
// seal's key and nonce over the source; key and nonce are new each run.
TEST(SealTest, TagIsTheGmacOfTheSource) {
  std::string nonces;
  for (size_t size : {size_t{0}, size_t{40000}}) {
    SCOPED_TRACE(size);
    TempFolder folder;
    ASSERT_TRUE(decrypter_runs::Encrypt(folder, testing_files::RandomBytes(size, 5)));
    WriteFile(folder.Path("source"), testing_files::RandomBytes(size, 5));
    std::vector<testing_files::StoredRecord> records =
        ParseRecords(ReadFile(folder.Path("data.bin.VNS")));
    ASSERT_EQ(records.back().name, "Siegel");
    const std::string& seal = records.back().value;
    ASSERT_EQ(seal.size(), 45u);
    EXPECT_EQ(seal[0], 1);
    EXPECT_EQ(OpensslGmac(seal.substr(1, 16), seal.substr(17, 12), folder.Path("source")),
              Hex(seal.substr(29, 16)));
    nonces += seal.substr(1, 28);
  }
  EXPECT_NE(nonces.substr(0, 28), nonces.substr(28));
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
