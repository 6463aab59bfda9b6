// The fuzz targets' entry points on their seed corpus and on every input that
// once made one of them fail (tests/regression/<target>/), so that the normal
// test run keeps them fixed. The fuzzers themselves run in CI only.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fuzz/fuzz_entries.h"
#include "seal_pairs.h"
#include "test_files.h"

namespace {

// Adds the files of `folder` to *paths. Fails the calling test when the
// folder cannot be read, or when it is `required` and holds none: a corpus
// that moved or went empty would check nothing.
void AddInputs(const std::string& folder, bool required, std::vector<std::string>* paths) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr && errno == ENOENT && !required) return;
  ASSERT_NE(dir, nullptr) << folder << ": " << std::strerror(errno);
  size_t found = 0;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    paths->push_back(folder + "/" + entry->d_name);
    ++found;
  }
  closedir(dir);
  EXPECT_TRUE(found > 0 || !required) << "no inputs in " << folder;
}

// The files of fuzz/corpus/<target> (there must be some) and of
// tests/regression/<target> (where the target has any).
std::vector<std::string> Inputs(const std::string& target) {
  std::vector<std::string> paths;
  // The regressions' folder itself is always there.
  EXPECT_TRUE(testing_files::Exists(std::string(TESTS_SOURCE_DIR) + "/regression"));
  AddInputs(std::string(TESTS_SOURCE_DIR) + "/../fuzz/corpus/" + target, true, &paths);
  AddInputs(std::string(TESTS_SOURCE_DIR) + "/regression/" + target, false, &paths);
  std::sort(paths.begin(), paths.end());
  return paths;
}

const uint8_t* Bytes(const std::string& input) {
  return reinterpret_cast<const uint8_t*>(input.data());
}

// Every input of `target` through its entry point.
void Replay(const std::string& target, bool (*entry)(const uint8_t*, size_t)) {
  const std::vector<std::string> inputs = Inputs(target);
  ASSERT_FALSE(inputs.empty()) << "no inputs for " << target;
  for (const std::string& path : inputs) {
    const std::string input = testing_files::ReadFile(path);
    EXPECT_TRUE(entry(Bytes(input), input.size())) << path;
  }
}

TEST(FuzzRegressionTest, ReadRecord) { Replay("read_record", fuzzing::FuzzReadRecord); }
TEST(FuzzRegressionTest, Answer) { Replay("answer", fuzzing::FuzzAnswer); }
TEST(FuzzRegressionTest, DecimalValue) { Replay("decimal_value", fuzzing::FuzzDecimalValue); }
TEST(FuzzRegressionTest, Decryption) { Replay("decryption", fuzzing::FuzzDecryption); }

// A real key file for a 1-byte source ("Head", "Siegel", "PriKey",
// "SekKey", "NB", "GLB"), cut short, with its container: at every offset
// outside the 16384 key bytes of "PriKey" and at every 7th inside them
// (where every cut reads alike). Every cut leaves a record the run reads cut
// short or absent: no target is made. The same key file as the first seal
// version wrote it, the seal last: cut before "Siegel", likewise; cut inside
// the seal's name, what is left of it is no name the run reads: the pair is
// an unsealed one, and the byte is restored; so it is whole. Cut after the
// seal's name, no target. hostile_files_test.cc runs some of these cuts
// through the decrypter itself.
TEST(FuzzRegressionTest, DecryptionOfAKeyFileCutAtEveryOffset) {
  testing_files::TempFolder made;
  testing_files::WriteFile(made.Path("data"), "Q");
  testing_files::RunOptions options;
  options.folder = made.path;
  ASSERT_EQ(testing_files::RunProgram(ENCRYPTER_PATH, "data\n", options).exit_status, 0);
  const std::string written = testing_files::ReadFile(made.Path("data.VNS"));
  const std::string version1 = seal_pairs::AsVersion1(written, "Q");
  ASSERT_EQ(version1.size(), written.size());
  const std::string container = testing_files::ReadFile(made.Path("data.VNZ"));
  const std::string target = fuzzing::ScratchFolder("decryption") + "/data";
  for (const std::string* key_file : {&written, &version1}) {
    const size_t seal_start = seal_pairs::SealStart(*key_file);
    const size_t key_start = (seal_start == 28 ? 28 + 55 : 28) + 10;
    const size_t key_end = key_start + 16384;
    for (size_t cut = 0; cut <= key_file->size(); ++cut) {
      if (cut > key_start && cut < key_end && cut % 7 != 0) continue;
      std::string input = {static_cast<char>(cut & 0xFF), static_cast<char>(cut >> 8)};
      input += key_file->substr(0, cut) + container;
      struct stat st;
      const bool holds = fuzzing::FuzzDecryption(Bytes(input), input.size());
      const bool target_there = stat(target.c_str(), &st) == 0;
      const bool whole = cut == key_file->size();
      const bool refused = seal_start == 28 ? !whole
                                            : cut < seal_start || (cut >= seal_start + 6 && !whole);
      if (!holds || target_there == refused ||
          (target_there && testing_files::ReadFile(target) != "Q")) {
        ADD_FAILURE() << "seal at " << seal_start << ", cut at " << cut;
        break;
      }
    }
  }
}

}  // namespace
