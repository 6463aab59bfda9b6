// The pairs in tests/data, written once: the decrypter restores each as it
// did when they were made, and the encrypter still writes the same framing.
// Writer and reader cannot drift from the stored format together unseen.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "recordstore/channels.h"
#include "recordstore/records.h"
#include "test_files.h"

namespace {

using testing_files::Exists;
using testing_files::ParseRecords;
using testing_files::ReadFile;
using testing_files::RunOptions;
using testing_files::RunProgram;
using testing_files::RunResult;
using testing_files::StoredRecord;
using testing_files::TempFolder;
using testing_files::WriteFile;

// Every case's pair, and the "cases" list, are read from this folder; the trailing slash lets
// names be appended directly.
const std::string kData = std::string(TESTS_SOURCE_DIR) + "/data/";

struct GoldenCase {
  std::string folder;
  // Stays -1 only when the line has no folder; the run's status is compared against it unchanged.
  int exit_status = -1;
  // The rest of the case line after the status, spaces included, compared with the run's final
  // printed line.
  std::string last_line;
};

std::vector<GoldenCase> ReadCases() {
  std::vector<GoldenCase> cases;
  std::ifstream in(kData + "cases");
  std::string line;
  // A missing "cases" file yields no lines and an empty list, which the test's count check then
  // fails.
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    GoldenCase golden;
    // For "sealed-first 0 Fertig." this gives folder "sealed-first", status 0, and, after std::ws
    // drops the blank, last_line "Fertig.".
    fields >> golden.folder >> golden.exit_status >> std::ws;
    std::getline(fields, golden.last_line);
    cases.push_back(golden);
  }
  return cases;
}

std::string LastLine(const std::string& output) {
  std::string text = output;
  // One trailing "\r\n" is dropped first, so "a\r\nFertig.\r\n" becomes "a\r\nFertig." and the
  // search below finds the separator at 1, giving "Fertig.".
  if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0) text.resize(text.size() - 2);
  size_t start = text.rfind("\r\n");
  // Output with no "\r\n" at all, including empty output, is returned whole.
  return start == std::string::npos ? text : text.substr(start + 2);
}

RunResult Decrypt(const TempFolder& folder) {
  RunOptions options;
  options.folder = folder.path;
  options.arguments = {"data.bin.VNZ"};
  return RunProgram(DECRYPTER_PATH, "", options);
}

TEST(GoldenFilesTest, EveryStoredPairRestoresAsWhenItWasMade) {
  const std::vector<GoldenCase> cases = ReadCases();
  // A short list would mean the stored pairs were lost or the list was misread, and the test would
  // check little.
  ASSERT_GE(cases.size(), 10u);
  for (const GoldenCase& golden : cases) {
    SCOPED_TRACE(golden.folder);
    const std::string from = kData + golden.folder + "/";
    TempFolder folder;
    WriteFile(folder.Path("data.bin.VNZ"), ReadFile(from + "data.bin.VNZ"));
    WriteFile(folder.Path("data.bin.VNS"), ReadFile(from + "data.bin.VNS"));
    const bool restores = Exists(from + "expected");
    const std::string old_target = "a file that only a restore may replace";
    // Without an "expected" file the run must not restore, so a target is planted that only a
    // restore would overwrite.
    if (!restores) WriteFile(folder.Path("data.bin"), old_target);

    RunResult run = Decrypt(folder);
    EXPECT_EQ(run.exit_status, golden.exit_status);
    EXPECT_EQ(LastLine(run.output), golden.last_line);
    if (restores) {
      EXPECT_TRUE(ReadFile(folder.Path("data.bin")) == ReadFile(from + "expected"));
    } else {
      EXPECT_EQ(ReadFile(folder.Path("data.bin")), old_target);
    }
    // data.bin exists in both branches, so three entries means the two inputs plus the target and
    // nothing left behind by the run.
    EXPECT_EQ(folder.List().size(), 3u);
  }
}

// Names and lengths of the records in stored order, and the header's value.
std::vector<std::string> Framing(const std::string& file_bytes) {
  std::vector<std::string> framing;
  for (const StoredRecord& record : ParseRecords(file_bytes)) {
    framing.push_back(record.name + ":" + std::to_string(record.value.size()));
    // The header's value follows its own entry, so a header with the same length but different
    // text still differs.
    if (record.name == "Head") framing.push_back(record.value);
  }
  return framing;
}

// Without the seal, whose place and version changed: the pairs of the
// first seal version have the seal last, the encrypter now writes it right
// after "Head" (sealed-first, compared whole).
std::vector<std::string> FramingWithoutSeal(const std::string& file_bytes) {
  std::vector<std::string> framing;
  for (const std::string& entry : Framing(file_bytes)) {
    // rfind with position 0 matches only at the start, so this drops exactly the "Siegel:<length>"
    // entries.
    if (entry.rfind("Siegel:", 0) != 0) framing.push_back(entry);
  }
  return framing;
}

TEST(GoldenFilesTest, TheEncrypterWritesTheStoredFraming) {
  const std::string sealed_first = kData + "sealed-first/";
  {
    TempFolder folder;
    WriteFile(folder.Path("data.bin"), ReadFile(sealed_first + "expected"));
    RunOptions options;
    options.folder = folder.path;
    // Key bytes are random on each run, so the checks below compare names and lengths only, never
    // values.
    ASSERT_EQ(RunProgram(ENCRYPTER_PATH, "data.bin\n", options).exit_status, 0);
    EXPECT_EQ(Framing(ReadFile(folder.Path("data.bin.VNZ"))),
              Framing(ReadFile(sealed_first + "data.bin.VNZ")));
    EXPECT_EQ(Framing(ReadFile(folder.Path("data.bin.VNS"))),
              Framing(ReadFile(sealed_first + "data.bin.VNS")));
  }
  // These cases give the source as an argument rather than on standard input; their stored key
  // files carry the first-version seal, so the key file's seal entry is left out of the
  // comparison.
  for (const std::string name : {"sealed-short-last-block", "empty-source", "exact-multiple"}) {
    SCOPED_TRACE(name);
    const std::string from = kData + name + "/";
    TempFolder folder;
    WriteFile(folder.Path("data.bin"), ReadFile(from + "expected"));
    RunOptions options;
    options.folder = folder.path;
    options.arguments = {"data.bin"};
    ASSERT_EQ(RunProgram(ENCRYPTER_PATH, "", options).exit_status, 0);
    EXPECT_EQ(Framing(ReadFile(folder.Path("data.bin.VNZ"))),
              Framing(ReadFile(from + "data.bin.VNZ")));
    EXPECT_EQ(FramingWithoutSeal(ReadFile(folder.Path("data.bin.VNS"))),
              FramingWithoutSeal(ReadFile(from + "data.bin.VNS")));
  }
}

// A reader that knows nothing of the seal and looks every record up by name,
// as the format's own lookups do, restores the pair whose seal stands
// right after "Head": the stored order does not matter to it.
TEST(GoldenFilesTest, ASealedFirstPairRestoresByLookupsByName) {
  const std::string from = kData + "sealed-first/";
  constexpr int kContainer = 1;
  constexpr int kKeys = 3;
  // Channel numbers 1 and 3 keep the container and the key file apart; all are closed together at
  // the end.
  recordstore::OpenChannel(kContainer, from + "data.bin.VNZ", recordstore::OpenPolicy::kReadOnly);
  ASSERT_TRUE(recordstore::ChannelOpen(kContainer));
  recordstore::OpenChannel(kKeys, from + "data.bin.VNS", recordstore::OpenPolicy::kReadOnly);
  ASSERT_TRUE(recordstore::ChannelOpen(kKeys));
  EXPECT_EQ(recordstore::ReadRecord(kKeys, "Head").bytes, "VERNAM v.1.0 Schlu");
  const std::string primary = recordstore::ReadRecord(kKeys, "PriKey").bytes;
  const std::string secondary = recordstore::ReadRecord(kKeys, "SekKey").bytes;
  const int last_block_length = std::stoi(recordstore::ReadRecord(kKeys, "GLB").bytes);
  const int block_count = std::stoi(recordstore::ReadRecord(kKeys, "NB").bytes);
  ASSERT_EQ(primary.size(), 16384u);
  const std::string final_name = std::string("B").append(std::to_string(block_count - 1));
  const std::string final_block = recordstore::ReadRecord(kContainer, final_name).bytes;
  std::string restored;
  // With NB = 3, B1 is the only full block and B2 the final one; with NB = 2 this loop runs zero
  // times and B1 is final.
  for (int i = 1; i <= block_count - 2; ++i) {
    const std::string block =
        recordstore::ReadRecord(kContainer, std::string("B").append(std::to_string(i))).bytes;
    ASSERT_EQ(block.size(), 16384u);
    for (size_t j = 0; j < 16384; ++j) {
      restored.push_back(static_cast<char>(block[j] ^ primary[j]));
    }
  }
  for (size_t j = 0; j < static_cast<size_t>(last_block_length); ++j) {
    // at() throws if the final block or secondary key is shorter than GLB, so a short record fails
    // the test instead of reading past the end.
    restored.push_back(static_cast<char>(final_block.at(j) ^ secondary.at(j)));
  }
  recordstore::CloseAllChannels();
  EXPECT_TRUE(restored == ReadFile(from + "expected"));
}

}  // namespace
