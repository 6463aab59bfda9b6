// Hostile key files and containers through the real decrypter: every run
// ends in bounded time and memory, with the end it documents: huge and
// negative record lengths in tiny files, huge counts, names with zero bytes,
// and a key file cut at each offset where its structure changes.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "seal_pairs.h"
#include "test_files.h"

namespace {

using testing_files::RandomBytes;
using testing_files::ReadFile;
using testing_files::RecordBytes;
using testing_files::RunOptions;
using testing_files::RunProgram;
using testing_files::RunResult;
using testing_files::TempFolder;
using testing_files::WriteFile;

constexpr int32_t kHuge = 2147483647;  // 2^31-1
constexpr int64_t kMemoryLimitKib = 64 * 1024;
constexpr double kTimeLimitSeconds = 20;
constexpr char kInput[] = "data.VNZ\nx\ny\n";
constexpr char kOlderTarget[] = "an older target";
constexpr char kRejected[] = "Ungueltige Schluesseldatei!";

const std::string kHead = RecordBytes("Head", "VERNAM v.1.0 Schlu");

std::string Xor(const std::string& a, const std::string& b) {
  std::string out(a.size(), '\0');
  for (size_t i = 0; i < a.size(); ++i) out[i] = static_cast<char>(a[i] ^ b[i]);
  return out;
}

struct Outcome {
  RunResult result;
  std::string target;  // the target after the run; kOlderTarget when untouched
  bool only_inputs_left = false;  // no temporary file behind
};

// Runs the decrypter on the two files beside an older target.
Outcome Decrypt(const std::string& key_file, const std::string& container,
                int64_t file_size_limit = -1) {
  TempFolder folder;
  WriteFile(folder.Path("data.VNS"), key_file);
  WriteFile(folder.Path("data.VNZ"), container);
  WriteFile(folder.Path("data"), kOlderTarget);
  RunOptions options;
  options.folder = folder.path;
  options.file_size_limit = file_size_limit;
  options.arguments = {"--ersetzen"};  // the older target has other bytes
  const auto start = std::chrono::steady_clock::now();
  Outcome outcome;
  outcome.result = RunProgram(DECRYPTER_PATH, kInput, options);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took.count(), kTimeLimitSeconds);
#if !defined(__SANITIZE_ADDRESS__)
  // The sanitizer runtime's shadow memory and quarantine would count too.
  EXPECT_LE(outcome.result.peak_rss_kib, kMemoryLimitKib);
#endif
  outcome.target = ReadFile(folder.Path("data"));
  outcome.only_inputs_left =
      folder.List() == std::vector<std::string>{"data", "data.VNS", "data.VNZ"};
  return outcome;
}

// `line` printed, no "Fertig." unless that is the line, the status, and the
// target as expected.
void ExpectEnd(const Outcome& outcome, int status, const std::string& line,
               const std::string& target) {
  EXPECT_EQ(outcome.result.exit_status, status) << outcome.result.output << outcome.result.error;
  EXPECT_NE(outcome.result.output.find(line + "\r\n"), std::string::npos) << outcome.result.output;
  if (line != "Fertig.") {
    EXPECT_EQ(outcome.result.output.find("Fertig."), std::string::npos);
  }
  EXPECT_EQ(outcome.target, target);
  EXPECT_TRUE(outcome.only_inputs_left);
}

const std::string kKey = RandomBytes(16384, 7);
const std::string kSecondary = "abcde";
const std::string kBlockValue = "vwxyz";

struct HostileCase {
  const char* title;
  std::string key_file;
  std::string container;
  int64_t file_size_limit;
  int status;
  const char* line;
  std::string target;
};

const HostileCase kHostileCases[] = {
    {"header length 2^31-1", RecordBytes("Head", kHuge, "VERNAM v.1.0 Schlu"),
     RecordBytes("B1", kBlockValue), -1, 1, kRejected, kOlderTarget},
    {"header length -1", RecordBytes("Head", -1, "VERNAM v.1.0 Schlu"),
     RecordBytes("B1", kBlockValue), -1, 1, kRejected, kOlderTarget},
    // The file ends inside the key: its missing bytes are no key bytes.
    {"primary key length 2^31-1", kHead + RecordBytes("PriKey", kHuge, kKey.substr(0, 10)),
     RecordBytes("B1", kBlockValue), -1, 1, kRejected, kOlderTarget},
    // A record the run reads lies whole in the key file.
    {"primary key length -1",
     kHead + RecordBytes("PriKey", -1, "") + RecordBytes("SekKey", kSecondary) +
         RecordBytes("NB", "2") + RecordBytes("GLB", "5"),
     RecordBytes("B1", kBlockValue), -1, 1, kRejected, kOlderTarget},
    // A negative length under another name ends the records: "NB" behind
    // it is no record of the key file.
    {"a stray record of length -1 before NB",
     kHead + RecordBytes("PriKey", kKey) + RecordBytes("SekKey", kSecondary) +
         RecordBytes("GLB", "5") + RecordBytes("Rest", -1, "") + RecordBytes("NB", "2"),
     RecordBytes("B1", kBlockValue), -1, 1, kRejected, kOlderTarget},
    // Other records, whole, are passed over.
    {"a stray record between the keys",
     kHead + RecordBytes("PriKey", kKey) + RecordBytes("Notiz", "frei") +
         RecordBytes("SekKey", kSecondary) + RecordBytes("NB", "2") + RecordBytes("GLB", "5"),
     RecordBytes("B1", kBlockValue), -1, 0, "Fertig.", Xor(kBlockValue, kSecondary)},
    {"block length 2^31-1",
     kHead + RecordBytes("PriKey", kKey) + RecordBytes("SekKey", kSecondary) +
         RecordBytes("NB", "2") + RecordBytes("GLB", "5"),
     RecordBytes("B1", kHuge, kBlockValue), -1, 1, "Container ist beschaedigt!", kOlderTarget},
    {"block length -5 (an empty final block)",
     kHead + RecordBytes("PriKey", kKey) + RecordBytes("SekKey", kSecondary) +
         RecordBytes("NB", "2") + RecordBytes("GLB", "5"),
     RecordBytes("B1", -5, "") + RecordBytes("B9", kBlockValue), -1, 0, "Fertig.", kSecondary},
    {"NB of 2^31-1",
     kHead + RecordBytes("PriKey", kKey) + RecordBytes("NB", "2147483647") +
         RecordBytes("GLB", "16384"),
     RecordBytes("B1", kBlockValue), -1, 1, kRejected, kOlderTarget},
    // The final block is at most one block.
    {"GLB of 2^31-1",
     kHead + RecordBytes("PriKey", kKey) + RecordBytes("SekKey", kSecondary) +
         RecordBytes("NB", "2") + RecordBytes("GLB", "2147483647"),
     RecordBytes("B1", kBlockValue), 1 << 20, 1, kRejected, kOlderTarget},
    {"GLB of 300000000, no kSecondary key, a 10-byte container",
     kHead + RecordBytes("PriKey", kKey) + RecordBytes("NB", "2") +
         RecordBytes("GLB", "300000000"),
     RecordBytes("B1", ""), -1, 1, kRejected, kOlderTarget},
    {"GLB of 16385", kHead + RecordBytes("PriKey", kKey) + RecordBytes("NB", "2") +
         RecordBytes("GLB", "16385"),
     RecordBytes("B1", kBlockValue), -1, 1, kRejected, kOlderTarget},
    {"NB of 0", kHead + RecordBytes("PriKey", kKey) + RecordBytes("NB", "0") +
         RecordBytes("GLB", "5"),
     RecordBytes("B1", kBlockValue), -1, 1, kRejected, kOlderTarget},
    {"no NB", kHead + RecordBytes("PriKey", kKey) + RecordBytes("GLB", "5"),
     RecordBytes("B1", kBlockValue), -1, 1, kRejected, kOlderTarget},
    {"no GLB", kHead + RecordBytes("PriKey", kKey) + RecordBytes("NB", "2"),
     RecordBytes("B1", kBlockValue), -1, 1, kRejected, kOlderTarget},
    // Lenient numbers, a negative last block length (nothing of the final
    // block) and no kSecondary key still restore.
    {"lenient counts", kHead + RecordBytes("PriKey", kKey) + RecordBytes("NB", " +3 Bl") +
         RecordBytes("GLB", " -7x"),
     RecordBytes("B1", kBlockValue), -1, 0, "Fertig.",
     Xor(kBlockValue + std::string(16384 - 5, '\0'), kKey)},
    // Zero bytes at the end of a stored name are dropped like blanks.
    {"names ending in zero bytes",
     RecordBytes(std::string("Head\0\0", 6), "VERNAM v.1.0 Schlu") +
         RecordBytes("PriKey", kKey) + RecordBytes(std::string("SekKey"), kSecondary) +
         RecordBytes(std::string("NB\0\0\0\0", 6), "2") +
         RecordBytes(std::string("GLB\0 \0", 6), "5"),
     RecordBytes(std::string("B1\0\0\0\0", 6), kBlockValue), -1, 0, "Fertig.",
     Xor(kBlockValue, kSecondary)},
    // A zero byte at the start or inside a name stays.
    {"header name with a leading zero byte",
     RecordBytes(std::string("\0Head\0", 6), "VERNAM v.1.0 Schlu"), RecordBytes("B1", kBlockValue),
     -1, 1, kRejected, kOlderTarget},
    {"block name with a zero byte inside",
     kHead + RecordBytes("PriKey", kKey) + RecordBytes("SekKey", kSecondary) +
         RecordBytes("NB", "2") + RecordBytes("GLB", "5"),
     RecordBytes(std::string("B\0001", 3), kBlockValue), -1, 1, "Container ist beschaedigt!",
     kOlderTarget},
};

// Each hostile pair ends with its line, status and target, in bounded time
// and memory.
class HostileFileTest : public testing::TestWithParam<HostileCase> {};

TEST_P(HostileFileTest, EndsAsDocumentedInBoundedTimeAndMemory) {
  const HostileCase& hostile = GetParam();
  ExpectEnd(Decrypt(hostile.key_file, hostile.container, hostile.file_size_limit),
            hostile.status, hostile.line, hostile.target);
}

INSTANTIATE_TEST_SUITE_P(Hostile, HostileFileTest, testing::ValuesIn(kHostileCases),
                         testing_files::NameFromTitle());

// The real pair, and the key file as the first seal version wrote it.
struct RealPair {
  std::string key_file;
  std::string version1;
  std::string container;
};

RealPair MakeRealPair() {
  TempFolder made;
  WriteFile(made.Path("data"), "Q");
  RunOptions options;
  options.folder = made.path;
  RealPair pair;
  if (RunProgram(ENCRYPTER_PATH, "data\n", options).exit_status != 0) return pair;
  pair.key_file = ReadFile(made.Path("data.VNS"));
  pair.version1 = seal_pairs::AsVersion1(pair.key_file, "Q");
  pair.container = ReadFile(made.Path("data.VNZ"));
  return pair;
}

// Fails the calling test unless the pair has the expected layout.
void ExpectLayout(const RealPair& pair) {
  ASSERT_EQ(pair.key_file.size(), 28u + 55u + 16394u + 11u + 11u + 11u);
  ASSERT_EQ(pair.version1.size(), pair.key_file.size());
}

TEST(HostileFilesTest, TheRealPairUncutRestores) {
  const RealPair pair = MakeRealPair();
  ASSERT_NO_FATAL_FAILURE(ExpectLayout(pair));
  ExpectEnd(Decrypt(pair.key_file, pair.container), 0, "Fertig.", "Q");
  ExpectEnd(Decrypt(pair.version1, pair.container), 0, "Fertig.", "Q");
}

struct Cut {
  const char* title;
  bool version1;  // the first version's key file, else the current one
  size_t size;
  int status;
  const char* line;
  const char* target;
};

const Cut kCuts[] = {
    {"inside the header's name", false, 3, 1, kRejected, kOlderTarget},
    {"inside the header's length", false, 8, 1, kRejected, kOlderTarget},
    {"inside the header's value", false, 27, 1, kRejected, kOlderTarget},
    {"right after the header", false, 28, 1, kRejected, kOlderTarget},
    {"inside the seal's name", false, 31, 1, kRejected, kOlderTarget},
    {"inside the seal's length", false, 36, 1, kRejected, kOlderTarget},
    {"inside the seal's value", false, 60, 1, kRejected, kOlderTarget},
    {"right after the seal", false, 83, 1, kRejected, kOlderTarget},
    {"inside the primary key", false, 9000, 1, kRejected, kOlderTarget},
    {"inside the secondary key's length", false, 16485, 1, kRejected, kOlderTarget},
    {"right after NB's length", false, 16498, 1, kRejected, kOlderTarget},
    {"inside GLB's name", false, 16501, 1, kRejected, kOlderTarget},
    {"before GLB's last byte", false, 16509, 1, kRejected, kOlderTarget},
    {"first version: inside the primary key", true, 9000, 1, kRejected, kOlderTarget},
    {"first version: before GLB's last byte", true, 16454, 1, kRejected, kOlderTarget},
    {"first version: right before the seal", true, 16455, 0, "Fertig.", "Q"},
    {"first version: inside the seal's length", true, 16463, 1, kRejected, kOlderTarget},
    {"first version: before the seal's last byte", true, 16509, 1, kRejected, kOlderTarget},
};

// A real key file and container for a 1-byte source: "Head", "Siegel",
// "PriKey", "SekKey", "NB" "2", "GLB" "1", cut short. Every cut leaves a
// record that the run needs cut short or absent, or the seal, and the key
// file is rejected. As the first seal version wrote it, with the seal last:
// cut right before the seal, the pair is an unsealed one and restores; cut
// inside the seal's header or value, the seal is cut short and the key file
// rejected. One cut in each part of the file here;
// tests/fuzz_regression_test.cc cuts at every offset.
class KeyFileCutShortTest : public testing::TestWithParam<Cut> {};

TEST_P(KeyFileCutShortTest, IsRejectedUnlessOnlyTheOldSealIsMissing) {
  const Cut& cut = GetParam();
  const RealPair pair = MakeRealPair();
  ASSERT_NO_FATAL_FAILURE(ExpectLayout(pair));
  const std::string& key_file = cut.version1 ? pair.version1 : pair.key_file;
  ExpectEnd(Decrypt(key_file.substr(0, cut.size), pair.container), cut.status, cut.line,
            cut.target);
}

INSTANTIATE_TEST_SUITE_P(Hostile, KeyFileCutShortTest, testing::ValuesIn(kCuts),
                         testing_files::NameFromTitle());

}  // namespace
