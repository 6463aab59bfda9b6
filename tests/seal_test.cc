// The sealed pair through the real programs: the decrypter restores only
// what the key file's seal vouches for, and mends what it can for pairs
// without one; --pruefen ends as the restore would and writes nothing;
// --ungeprueft takes what the seal refuses. Also the seal's tag against an
// independent implementation.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "decrypter_runs.h"
#include "seal_pairs.h"
#include "test_files.h"

namespace {

using decrypter_runs::Encryption;
using testing_files::LastLine;
using testing_files::ParseRecords;
using testing_files::ReadFile;
using testing_files::RunResult;
using testing_files::SetByte;
using testing_files::ShrinkSize;
using testing_files::TempFolder;
using testing_files::WriteFile;

constexpr char kMismatch[] = "Container und Schluesseldatei passen nicht zusammen!";
constexpr char kUnsealed[] = "Schluesseldatei hat kein Siegel!";
constexpr char kRejected[] = "Ungueltige Schluesseldatei!";
constexpr char kDamaged[] = "Container ist beschaedigt!";
constexpr char kOldTarget[] = "old target";
constexpr char kNotChecked[] = "decrypter: data.bin.VNS: kein Siegel, die Bytes sind ungeprueft\n";

// Offsets in the pair of a 40000-byte source: blocks B1, B2 (full) and B3
// (7232 bytes); key file "Head" (28 bytes), "Siegel" (55), "PriKey",
// "SekKey", "NB", "GLB".
constexpr int64_t kContainerSize = 40000 + 3 * 10;
constexpr int64_t kSealValue = 28 + 10;
constexpr int64_t kPrimaryKeyValue = 28 + 55 + 10;
constexpr int64_t kSecondaryKeyValue = kPrimaryKeyValue + 16384 + 10;
constexpr int64_t kFlippedBlockByte = 16394 + 10 + 5000;  // in B2's value

// The pairs the cases spoil, made once: that of a 40000-byte source, that
// of a later run of the same source (other keys) and that of an empty source.
struct Pairs {
  std::string source;
  Encryption pair, later_pair, empty_pair;
};

const Pairs& MadePairs() {
  static const Pairs pairs = [] {
    Pairs made;
    made.source = testing_files::RandomBytes(40000, 12);
    made.pair = decrypter_runs::EncryptOnce(made.source);
    made.later_pair = decrypter_runs::EncryptOnce(made.source);
    made.empty_pair = decrypter_runs::EncryptOnce("");
    return made;
  }();
  return pairs;
}

// Fails the calling test unless every pair was made.
void ExpectPairsMade(const Pairs& pairs) {
  ASSERT_FALSE(pairs.pair.key_file.empty());
  ASSERT_FALSE(pairs.later_pair.key_file.empty());
  ASSERT_FALSE(pairs.empty_pair.key_file.empty());
  ASSERT_EQ(static_cast<int64_t>(pairs.pair.container.size()), kContainerSize);
}

std::string KeyFile(const TempFolder& folder) { return folder.Path("data.bin.VNS"); }
std::string Container(const TempFolder& folder) { return folder.Path("data.bin.VNZ"); }

void FlipByte(const std::string& path, int64_t offset) {
  std::string bytes = ReadFile(path);
  SetByte(path, offset, static_cast<uint8_t>(bytes.at(static_cast<size_t>(offset)) ^ 0x20));
}

void Unseal(const TempFolder& folder) {
  WriteFile(KeyFile(folder), seal_pairs::Unsealed(ReadFile(KeyFile(folder))));
}

// "SekKey" last in an unsealed key file, its end missing.
void CutSecondaryKey(const TempFolder& folder) {
  std::string bytes;
  for (const testing_files::StoredRecord& r : ParseRecords(ReadFile(KeyFile(folder)))) {
    if (r.name != "SekKey" && r.name != "Siegel") {
      bytes += testing_files::RecordBytes(r.name, r.value);
    }
  }
  WriteFile(KeyFile(folder),
            bytes + testing_files::RecordBytes("SekKey", 7232, std::string(7000, 'k')));
}

struct SealCase {
  const char* title;
  void (*spoil)(const TempFolder&, const Pairs&);  // spoils the placed pair
  int exit_status;
  const char* last_line;  // the target is restored after "Fertig.", else as it was
  const char* check_line = nullptr;  // a check's last line when not last_line (status 1)
};

const SealCase kSealCases[] = {
    {"a good pair", [](const TempFolder&, const Pairs&) {}, 0, "Fertig."},
    {"the key file of another run of the same source",
     [](const TempFolder& f, const Pairs& p) { WriteFile(KeyFile(f), p.later_pair.key_file); },
     1, kMismatch},
    {"the key file of an empty source",
     [](const TempFolder& f, const Pairs& p) { WriteFile(KeyFile(f), p.empty_pair.key_file); },
     1, kMismatch},
    {"the key file of an empty source, the container of another",
     [](const TempFolder& f, const Pairs& p) {
       WriteFile(KeyFile(f), p.empty_pair.key_file);
       WriteFile(Container(f), p.later_pair.container);
     },
     1, kMismatch},
    {"the container with bytes appended",
     [](const TempFolder& f, const Pairs& p) { WriteFile(Container(f), p.pair.container + "B9"); },
     1, kMismatch},
    {"a byte flipped in a block value",
     [](const TempFolder& f, const Pairs&) { FlipByte(Container(f), kFlippedBlockByte); }, 1,
     kMismatch},
    {"a byte flipped in the primary key",
     [](const TempFolder& f, const Pairs&) { FlipByte(KeyFile(f), kPrimaryKeyValue + 777); }, 1,
     kMismatch},
    {"a byte flipped in the secondary key",
     [](const TempFolder& f, const Pairs&) { FlipByte(KeyFile(f), kSecondaryKeyValue + 7000); },
     1, kMismatch},
    {"a byte flipped in the seal's tag",
     [](const TempFolder& f, const Pairs&) { FlipByte(KeyFile(f), kSealValue + 44); }, 1,
     kMismatch},
    {"a byte flipped in the seal's version",
     [](const TempFolder& f, const Pairs&) { FlipByte(KeyFile(f), kSealValue); }, 1, kMismatch},
    {"the container cut inside its last record",
     [](const TempFolder& f, const Pairs&) { ShrinkSize(Container(f), kContainerSize - 100); },
     1, kDamaged},
    {"the key file cut inside the primary key",
     [](const TempFolder& f, const Pairs&) { ShrinkSize(KeyFile(f), kPrimaryKeyValue + 9000); },
     1, kRejected},
    {"a pair without a seal", [](const TempFolder& f, const Pairs&) { Unseal(f); }, 0, "Fertig.",
     kUnsealed},
    {"a pair without a seal, the container cut inside its last record",
     [](const TempFolder& f, const Pairs&) {
       Unseal(f);
       ShrinkSize(Container(f), kContainerSize - 1);
     },
     1, kDamaged, kUnsealed},
    {"a pair without a seal, the key file cut inside the secondary key",
     [](const TempFolder& f, const Pairs&) { CutSecondaryKey(f); }, 1, kRejected},
};

class SealedPairTest : public testing::TestWithParam<SealCase> {};

TEST_P(SealedPairTest, OnlyWhatTheSealVouchesForIsRestored) {
  const SealCase& c = GetParam();
  const Pairs& pairs = MadePairs();
  ASSERT_NO_FATAL_FAILURE(ExpectPairsMade(pairs));
  TempFolder folder;
  decrypter_runs::Place(folder, pairs.pair);
  WriteFile(folder.Path("data.bin"), kOldTarget);
  c.spoil(folder, pairs);
  const std::vector<std::string> files = {"data.bin", "data.bin.VNS", "data.bin.VNZ"};
  // A check first: it ends as the restore would, and the folder stays as it is.
  const std::string container_before = ReadFile(Container(folder));
  const std::string key_file_before = ReadFile(KeyFile(folder));
  RunResult check =
      decrypter_runs::RunIn(folder, DECRYPTER_PATH, "", -1, {"--pruefen", "data.bin.VNZ"});
  const std::string check_line = c.check_line ? c.check_line : c.last_line;
  EXPECT_EQ(check.exit_status, c.check_line ? 1 : c.exit_status) << check.output;
  EXPECT_EQ(LastLine(check.output), check_line);
  EXPECT_EQ(check.output.find("Fertig.") == std::string::npos, check_line != "Fertig.");
  EXPECT_TRUE(ReadFile(folder.Path("data.bin")) == kOldTarget);
  EXPECT_TRUE(ReadFile(Container(folder)) == container_before);
  EXPECT_TRUE(ReadFile(KeyFile(folder)) == key_file_before);
  EXPECT_EQ(folder.List(), files);
  RunResult run =
      decrypter_runs::RunIn(folder, DECRYPTER_PATH, "data.bin.VNZ\nx\ny\n", -1, {"--ersetzen"});
  EXPECT_EQ(run.exit_status, c.exit_status) << run.output;
  EXPECT_EQ(LastLine(run.output), c.last_line);
  if (std::string(c.last_line) == "Fertig.") {
    EXPECT_TRUE(ReadFile(folder.Path("data.bin")) == pairs.source);
    // A restore that no seal vouched for says so.
    EXPECT_EQ(run.error, c.check_line == kUnsealed ? kNotChecked : "");
  } else {
    EXPECT_TRUE(ReadFile(folder.Path("data.bin")) == kOldTarget);
  }
  EXPECT_EQ(folder.List(), files);
}

INSTANTIATE_TEST_SUITE_P(Seal, SealedPairTest, testing::ValuesIn(kSealCases),
                         testing_files::NameFromTitle());

// The tag equals what an independent implementation computes from the
// seal's key and nonce over the source and then the container's length;
// key and nonce are new each run. The seal stands right after "Head".
TEST(SealTest, TagIsTheGmacOfTheSourceAndTheContainersLength) {
  std::string nonces;
  for (size_t size : {size_t{0}, size_t{40000}}) {
    SCOPED_TRACE(size);
    TempFolder folder;
    ASSERT_TRUE(decrypter_runs::Encrypt(folder, testing_files::RandomBytes(size, 5)));
    const std::string container = ReadFile(Container(folder));
    WriteFile(folder.Path("sealed"), testing_files::RandomBytes(size, 5) +
                                         seal_pairs::LengthBytes(container.size()));
    std::vector<testing_files::StoredRecord> records = ParseRecords(ReadFile(KeyFile(folder)));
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

// The first seal version's key file with "GLB"'s length 4 made 0: the
// damage hides the seal behind it.
std::string GlbEmptied(const Pairs& pairs) {
  std::string key_file = seal_pairs::AsVersion1(pairs.pair.key_file, pairs.source);
  if (key_file.empty()) return "";
  const size_t glb_length = key_file.size() - seal_pairs::kSealRecordSize - 4 - 4;
  EXPECT_EQ(key_file[glb_length], 4);
  key_file[glb_length] = 0;
  return key_file;
}

// What --ungeprueft restores of the source.
enum class Restored { kNothing, kSource, kSourceOneByteOff, kFirstTwoBlocks };

struct UncheckedCase {
  const char* title;
  Encryption (*spoiled)(const Pairs&);  // the pair the run is given
  int exit_status;
  const char* last_line;
  Restored restored;  // kNothing: the old target stays
};

const UncheckedCase kUncheckedCases[] = {
    {"a good pair", [](const Pairs& p) { return p.pair; }, 0, "Fertig.", Restored::kSource},
    {"a byte flipped in the container",
     [](const Pairs& p) {
       Encryption spoiled = p.pair;
       spoiled.container[kFlippedBlockByte] ^= 0x20;
       return spoiled;
     },
     3, kMismatch, Restored::kSourceOneByteOff},
    {"a seal of an unknown version",
     [](const Pairs& p) {
       Encryption spoiled = p.pair;
       spoiled.key_file[kSealValue] = 7;
       return spoiled;
     },
     3, kMismatch, Restored::kSource},
    {"a seal hidden by damage before it",
     [](const Pairs& p) { return Encryption{GlbEmptied(p), p.pair.container}; }, 3, kRejected,
     Restored::kFirstTwoBlocks},
    {"the key file cut inside the primary key",
     [](const Pairs& p) { return Encryption{p.pair.key_file.substr(0, 5000), p.pair.container}; },
     1, kRejected, Restored::kNothing},
};

std::string Expected(const Pairs& pairs, Restored restored) {
  std::string bytes = pairs.source;
  switch (restored) {
    case Restored::kNothing: return kOldTarget;
    case Restored::kSource: return bytes;
    case Restored::kSourceOneByteOff:
      bytes[16384 + 5000] = static_cast<char>(bytes[16384 + 5000] ^ 0x20);
      return bytes;
    case Restored::kFirstTwoBlocks: return bytes.substr(0, 32768);
  }
  return "";
}

// --ungeprueft takes the bytes where the seal refuses them: the target is
// written, the log ends with the seal's line, one cause line says what was
// written, and the status is 3. A key file whose framing is damaged is
// still refused, and a good pair ends as without the option.
class UncheckedTest : public testing::TestWithParam<UncheckedCase> {};

TEST_P(UncheckedTest, RestoresWhatTheSealRefuses) {
  const UncheckedCase& c = GetParam();
  const Pairs& pairs = MadePairs();
  ASSERT_NO_FATAL_FAILURE(ExpectPairsMade(pairs));
  const Encryption spoiled = c.spoiled(pairs);
  ASSERT_FALSE(spoiled.key_file.empty());
  TempFolder folder;
  decrypter_runs::Place(folder, spoiled);
  WriteFile(folder.Path("data.bin"), kOldTarget);
  RunResult run = decrypter_runs::RunIn(folder, DECRYPTER_PATH, "", -1,
                                        {"--ungeprueft", "--ersetzen", "data.bin.VNZ"});
  EXPECT_EQ(run.exit_status, c.exit_status) << run.output << run.error;
  EXPECT_EQ(LastLine(run.output), c.last_line);
  EXPECT_TRUE(ReadFile(folder.Path("data.bin")) == Expected(pairs, c.restored));
  if (c.exit_status == 3) {
    EXPECT_EQ(run.error.rfind("decrypter: data.bin: ungeprueft geschrieben", 0), 0u) << run.error;
    EXPECT_EQ(std::count(run.error.begin(), run.error.end(), '\n'), 1) << run.error;
  }
  EXPECT_EQ(folder.List(),
            (std::vector<std::string>{"data.bin", "data.bin.VNS", "data.bin.VNZ"}));
}

INSTANTIATE_TEST_SUITE_P(Seal, UncheckedTest, testing::ValuesIn(kUncheckedCases),
                         testing_files::NameFromTitle());

// Without --ungeprueft the seal hidden by damage is refused, by the restore
// and by the check.
TEST(SealTest, WithoutUncheckedAHiddenSealIsRefused) {
  const Pairs& pairs = MadePairs();
  ASSERT_NO_FATAL_FAILURE(ExpectPairsMade(pairs));
  const std::string glb_emptied = GlbEmptied(pairs);
  ASSERT_FALSE(glb_emptied.empty());
  TempFolder folder;
  decrypter_runs::Place(folder, {glb_emptied, pairs.pair.container});
  for (const char* option : {"", "--pruefen"}) {
    std::vector<std::string> arguments = {"data.bin.VNZ"};
    if (*option != 0) arguments.insert(arguments.begin(), option);
    RunResult run = decrypter_runs::RunIn(folder, DECRYPTER_PATH, "", -1, arguments);
    EXPECT_EQ(run.exit_status, 1) << option;
    EXPECT_EQ(LastLine(run.output), kRejected) << option;
  }
  EXPECT_FALSE(testing_files::Exists(folder.Path("data.bin")));
}

}  // namespace
