// The encrypter end to end: the built program run with redirected standard
// input in a fresh folder, its output and files checked.
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "encrypter/encryption.h"
#include "gtest/gtest.h"
#include "recordstore/channels.h"
#include "test_files.h"

namespace {

using testing_files::ParseRecords;
using testing_files::ReadFile;
using testing_files::RunProgram;
using testing_files::StoredRecord;
using testing_files::TempFolder;
using testing_files::WriteFile;

constexpr size_t kBlock = 16384;

// Everything up to the first log step, with standard input redirected (no
// prompt shown, no colour bytes).
const std::string kDialogueStart =
    "Die Vernam-Verschluesselung:\r\n"
    "Hier ist die Moeglichkeit gegeben grosse Dateien nach dem Block-Chiffrier\r\n"
    "Verfahren zu verschluesseln.\r\n"
    "\r\n"
    "\r\n"
    "Log:\r\n"
    "====\r\n"
    "Oeffne Dateien...\r\n";
const std::string kDialogueSteps = "Erstelle Header...\r\nStarte Verschluesseln...\r\n";

// Sets the umask for one test and puts the old one back.
struct ScopedUmask {
  explicit ScopedUmask(mode_t mask) : old(umask(mask)) {}
  ~ScopedUmask() { umask(old); }
  mode_t old;
};

std::vector<std::string> Names(const std::vector<StoredRecord>& records) {
  std::vector<std::string> names;
  for (const StoredRecord& record : records) names.push_back(record.name);
  return names;
}

struct SourceCase {
  size_t size;
  std::vector<size_t> block_lengths;  // container records B1, B2, ...
  size_t secondary_key_length;        // 0: no "SekKey"
  std::string nb;
  std::string glb;
};

const SourceCase kSourceCases[] = {
    {0, {}, 0, "1", "0"},
    {1, {1}, 1, "2", "1"},
    {16383, {16383}, 16383, "2", "16383"},
    {16384, {kBlock}, 0, "2", "16384"},
    {16385, {kBlock, 1}, 1, "3", "1"},
    {2 * kBlock, {kBlock, kBlock}, 0, "3", "16384"},
    {40000, {kBlock, kBlock, 7232}, 7232, "4", "7232"},
};

// The key file's records for the case; its keys in *primary_key and
// *secondary_key ("" when it has none).
void ExpectKeyFile(const SourceCase& c, const std::string& key_file, std::string* primary_key,
                   std::string* secondary_key) {
  std::vector<StoredRecord> keys = ParseRecords(key_file);
  std::vector<std::string> key_names = {"Head", "Siegel", "PriKey", "NB", "GLB"};
  if (c.secondary_key_length > 0) key_names.insert(key_names.begin() + 3, "SekKey");
  ASSERT_EQ(Names(keys), key_names);
  EXPECT_EQ(keys[0].value, "VERNAM v.1.0 Schlu");
  ASSERT_EQ(keys[1].value.size(), 45u);  // its tag: seal_test.cc
  EXPECT_EQ(keys[1].value[0], 2);
  *primary_key = keys[2].value;
  ASSERT_EQ(primary_key->size(), kBlock);
  EXPECT_EQ(keys[keys.size() - 2].value, c.nb);
  EXPECT_EQ(keys.back().value, c.glb);
  if (c.secondary_key_length > 0) {
    *secondary_key = keys[3].value;
    ASSERT_EQ(secondary_key->size(), c.secondary_key_length);
  }
}

// The container's blocks for the case: each the source's bytes under its key.
void ExpectContainer(const SourceCase& c, const std::string& container_bytes,
                     const std::string& source, const std::string& primary_key,
                     const std::string& secondary_key) {
  EXPECT_EQ(container_bytes.size(), c.size + 10 * c.block_lengths.size());
  std::vector<StoredRecord> blocks = ParseRecords(container_bytes);
  ASSERT_EQ(blocks.size(), c.block_lengths.size());
  size_t offset = 0;
  for (size_t b = 0; b < blocks.size(); ++b) {
    EXPECT_EQ(blocks[b].name, std::string("B").append(std::to_string(b + 1)));
    ASSERT_EQ(blocks[b].value.size(), c.block_lengths[b]);
    const std::string& key = blocks[b].value.size() == kBlock ? primary_key : secondary_key;
    std::string restored = blocks[b].value;
    for (size_t j = 0; j < restored.size(); ++j) restored[j] ^= key[j];
    EXPECT_EQ(restored, source.substr(offset, restored.size())) << "B" << b + 1;
    offset += restored.size();
  }
}

class SourceSizeTest : public testing::TestWithParam<SourceCase> {};

TEST_P(SourceSizeTest, GetsItsRecordSets) {
  const SourceCase& c = GetParam();
  ScopedUmask mask(027);
  TempFolder folder;
  const std::string source = testing_files::RandomBytes(c.size, static_cast<uint32_t>(c.size));
  WriteFile(folder.Path("data.bin"), source);
  // Stale files of the final names are replaced whole.
  WriteFile(folder.Path("data.bin.VNZ"), std::string(50000, 'z'));
  WriteFile(folder.Path("data.bin.VNS"), std::string(50000, 's'));

  testing_files::RunOptions options;
  options.folder = folder.path;
  testing_files::RunResult result = RunProgram(ENCRYPTER_PATH, "data.bin\n", options);

  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.output, kDialogueStart + kDialogueSteps + "Fertig.\r\n");
  EXPECT_EQ(result.error, "");
  EXPECT_EQ(folder.List(), (std::vector<std::string>{"data.bin", "data.bin.VNS", "data.bin.VNZ"}));
  EXPECT_EQ(ReadFile(folder.Path("data.bin")), source);
  EXPECT_EQ(testing_files::FileMode(folder.Path("data.bin.VNS")), 0600);
  EXPECT_EQ(testing_files::FileMode(folder.Path("data.bin.VNZ")), 0640);
  std::string primary_key, secondary_key;
  ASSERT_NO_FATAL_FAILURE(ExpectKeyFile(c, ReadFile(folder.Path("data.bin.VNS")), &primary_key,
                                        &secondary_key));
  ExpectContainer(c, ReadFile(folder.Path("data.bin.VNZ")), source, primary_key, secondary_key);
}

// A source of `size` bytes: "Bytes<size>".
INSTANTIATE_TEST_SUITE_P(EncrypterRun, SourceSizeTest, testing::ValuesIn(kSourceCases),
                         [](const testing::TestParamInfo<SourceCase>& info) {
                           return "Bytes" + std::to_string(info.param.size);
                         });

// Every run draws new keys, the secondary key apart from the primary one,
// as uniform bytes: a few runs of the same source, started within the same
// second, share no key, and their key bytes take every value 0 to 255 about
// equally often (a key-byte map that leaves a value out, or a clock-seeded
// generator that repeats itself within a second, fails here).
TEST(EncrypterRunTest, KeysAreFreshUniformBytesEveryRun) {
  constexpr int kRuns = 4;
  const std::string source = testing_files::RandomBytes(2 * kBlock - 1, 7);  // SekKey: 16383
  std::vector<std::string> primary_keys, secondary_keys;
  int64_t counts[256] = {};
  int64_t total = 0;
  for (int run = 0; run < kRuns; ++run) {
    TempFolder folder;
    WriteFile(folder.Path("data.bin"), source);
    testing_files::RunOptions options;
    options.folder = folder.path;
    ASSERT_EQ(RunProgram(ENCRYPTER_PATH, "data.bin\n", options).exit_status, 0);
    std::vector<StoredRecord> keys = ParseRecords(ReadFile(folder.Path("data.bin.VNS")));
    ASSERT_GE(keys.size(), 4u);
    ASSERT_EQ(keys[2].name, "PriKey");
    ASSERT_EQ(keys[3].name, "SekKey");
    ASSERT_EQ(keys[2].value.size(), kBlock);
    ASSERT_EQ(keys[3].value.size(), kBlock - 1);
    for (const std::string* key : {&keys[2].value, &keys[3].value}) {
      bool seen[256] = {};
      for (char byte : *key) {
        seen[static_cast<unsigned char>(byte)] = true;
        ++counts[static_cast<unsigned char>(byte)];
        ++total;
      }
      // About 64 of each value in a key: one left out by chance is a
      // 1-in-10^25 event.
      for (int value = 0; value < 256; ++value) EXPECT_TRUE(seen[value]) << value;
    }
    EXPECT_NE(keys[3].value, keys[2].value.substr(0, kBlock - 1));
    for (const std::string& earlier : primary_keys) EXPECT_NE(keys[2].value, earlier);
    for (const std::string& earlier : secondary_keys) EXPECT_NE(keys[3].value, earlier);
    primary_keys.push_back(keys[2].value);
    secondary_keys.push_back(keys[3].value);
  }
  // Pearson's chi-square over all key bytes, 255 degrees of freedom: about
  // 255 +- 23 for uniform bytes; 400 is a 1-in-50-million event. A value missing
  // altogether adds about 512 by itself.
  const double expected = static_cast<double>(total) / 256;
  double chi_square = 0;
  for (int64_t count : counts) {
    chi_square += (static_cast<double>(count) - expected) * (static_cast<double>(count) - expected) /
                  expected;
  }
  EXPECT_LT(chi_square, 400.0);
}

enum class Setup { kMissing, kFolder, kNamedPipe, kTooLarge, kOrdinarySource };

struct FailureCase {
  const char* what;
  Setup setup;
  int64_t file_size_limit;
  std::string output_after_opening;  // what follows "Oeffne Dateien..."
};

const FailureCase kFailureCases[] = {
    {"missing source", Setup::kMissing, -1, "Quelldatei kann nicht gelesen werden!\r\n"},
    {"folder as source", Setup::kFolder, -1, "Quelldatei kann nicht gelesen werden!\r\n"},
    // Refused, not waited on: nobody writes to the pipe.
    {"named pipe as source", Setup::kNamedPipe, -1, "Quelldatei kann nicht gelesen werden!\r\n"},
    {"source over 99999 blocks", Setup::kTooLarge, -1, "Quelldatei ist zu gross!\r\n"},
    {"write fails", Setup::kOrdinarySource, 300000, kDialogueSteps + "Fehler beim Schreiben!\r\n"},
};

class EncrypterFailureTest : public testing::TestWithParam<FailureCase> {};

TEST_P(EncrypterFailureTest, EndsLeavingExistingFilesAsTheyWere) {
  const FailureCase& c = GetParam();
  TempFolder folder;
  const std::string source = folder.Path("data.bin");
  switch (c.setup) {
    case Setup::kMissing: break;
    case Setup::kFolder: ASSERT_EQ(mkdir(source.c_str(), 0700), 0); break;
    case Setup::kNamedPipe: ASSERT_EQ(mkfifo(source.c_str(), 0600), 0); break;
    case Setup::kTooLarge:
      WriteFile(source, "");
      testing_files::ShrinkSize(source, int64_t{99999} * 16384 + 1);  // sparse
      break;
    case Setup::kOrdinarySource: WriteFile(source, testing_files::RandomBytes(600000)); break;
  }
  const std::string old_container = testing_files::RandomBytes(1000, 2);
  const std::string old_key_file = testing_files::RandomBytes(1000, 3);
  WriteFile(folder.Path("data.bin.VNZ"), old_container);
  WriteFile(folder.Path("data.bin.VNS"), old_key_file);
  const std::vector<std::string> entries = folder.List();

  testing_files::RunOptions options;
  options.folder = folder.path;
  options.file_size_limit = c.file_size_limit;
  testing_files::RunResult result = RunProgram(ENCRYPTER_PATH, "data.bin\n", options);

  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.output, kDialogueStart + c.output_after_opening);
  EXPECT_EQ(folder.List(), entries);
  EXPECT_EQ(ReadFile(folder.Path("data.bin.VNZ")), old_container);
  EXPECT_EQ(ReadFile(folder.Path("data.bin.VNS")), old_key_file);
}

INSTANTIATE_TEST_SUITE_P(EncrypterRun, EncrypterFailureTest, testing::ValuesIn(kFailureCases),
                         [](const testing::TestParamInfo<FailureCase>& info) {
                           return testing_files::CaseName(info.param.what);
                         });

// What main turns into its line, with the cause the next line will show.
TEST(EncrypterStepsTest, AnUnreadableSourceKeepsItsCause) {
  TempFolder folder;
  ASSERT_EQ(mkdir(folder.Path("folder").c_str(), 0700), 0);
  static encrypter::Encryption run;
  const recordstore::RunFailure missing =
      encrypter::OpenFiles(folder.Path("missing"), false, folder.Path("missing.VNZ"),
                           folder.Path("missing.VNS"), &run);
  EXPECT_EQ(missing.kind, recordstore::FailureKind::kSourceUnreadable);
  EXPECT_EQ(missing.cause.file, folder.Path("missing"));
  EXPECT_EQ(missing.cause.system_error, ENOENT);
  const recordstore::RunFailure not_a_file =
      encrypter::OpenFiles(folder.Path("folder"), false, folder.Path("folder.VNZ"),
                           folder.Path("folder.VNS"), &run);
  EXPECT_EQ(not_a_file.kind, recordstore::FailureKind::kSourceUnreadable);
  EXPECT_EQ(not_a_file.cause.system_error, 0);
  EXPECT_EQ(recordstore::DescribeFailure(not_a_file.cause),
            folder.Path("folder") + ": keine gewoehnliche Datei");
  // An empty answer says so, not a stale error.
  const recordstore::RunFailure no_name = encrypter::OpenFiles("", false, ".VNZ", ".VNS", &run);
  EXPECT_EQ(no_name.cause.system_error, 0);
  EXPECT_EQ(recordstore::DescribeFailure(no_name.cause), "kein Dateiname angegeben");
  recordstore::CloseAllChannels();
  EXPECT_EQ(folder.List(), std::vector<std::string>{"folder"});
}

}  // namespace
