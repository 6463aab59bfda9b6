// Damaged sealed pairs through the real decrypter, restore and check alike:
// for sources of 0, 1, 16383, 16384, 16385 and 40000 bytes, sealed as the
// encrypter seals them (version 2, right after "Head") and as the first
// seal version did (the seal last), and as a one-time pad (encrypter
// --einmal), every bit of every record header, of
// "NB"'s and "GLB"'s values and of the seal record flipped, a byte inserted
// and deleted at every header offset, cuts at every header offset and bytes
// appended, in either file. Each ends with the exact source after
// "Fertig.", or with an error line and the older target as it was; and the
// check (--pruefen) decides as the restore does.
//
// The cases are sampled: VERNAM_SWEEP_CASES (default 80, 20 under the
// address sanitizer) per source size and kind of pair, "all" for every one; VERNAM_SWEEP_SEED repeats a run's
// sample (the seed is printed).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "decrypter_runs.h"
#include "seal_pairs.h"
#include "test_files.h"

namespace {

using testing_files::LastLine;
using testing_files::ReadFile;
using testing_files::RunResult;
using testing_files::TempFolder;
using testing_files::WriteFile;

constexpr char kOldTarget[] = "an older target";
constexpr int kOldMode = 0640;
constexpr char kUnsealedCheck[] = "Schluesseldatei hat kein Siegel!";
constexpr char kNotChecked[] = "decrypter: data.bin.VNS: kein Siegel, die Bytes sind ungeprueft\n";
const char* const kRefusals[] = {"Ungueltige Schluesseldatei!",
                                 "Container und Schluesseldatei passen nicht zusammen!",
                                 "Container ist beschaedigt!"};

struct Damage {
  std::string title;
  std::string key_file;
  std::string container;
};

// Where each record's header starts, and where each value starts and ends.
struct Layout {
  std::vector<size_t> starts;
  std::vector<std::string> names;
  std::vector<size_t> value_sizes;
};

Layout LayoutOf(const std::string& file) {
  Layout layout;
  size_t at = 0;
  for (const testing_files::StoredRecord& record : testing_files::ParseRecords(file)) {
    layout.starts.push_back(at);
    layout.names.push_back(record.name);
    layout.value_sizes.push_back(record.value.size());
    at += 10 + record.value.size();
  }
  return layout;
}

// Every damage to one file of the pair; `which` names it in the titles,
// `other` is the other file, kept whole.
void AddDamages(const std::string& which, const std::string& file, bool key_file,
                const std::string& other, std::vector<Damage>* damages) {
  auto add = [&](const std::string& title, const std::string& damaged) {
    damages->push_back(key_file ? Damage{which + " " + title, damaged, other}
                                : Damage{which + " " + title, other, damaged});
  };
  const Layout layout = LayoutOf(file);
  std::vector<size_t> flipped;  // the offsets whose every bit is flipped
  std::vector<size_t> headers;  // the offsets of header bytes
  for (size_t i = 0; i < layout.starts.size(); ++i) {
    const size_t start = layout.starts[i];
    const bool whole_value = layout.names[i] == "NB" || layout.names[i] == "GLB" ||
                             layout.names[i] == "Siegel";
    const size_t end = start + 10 + (whole_value ? layout.value_sizes[i] : 0);
    for (size_t at = start; at < end; ++at) flipped.push_back(at);
    for (size_t at = start; at < start + 10; ++at) headers.push_back(at);
  }
  for (size_t at : flipped) {
    for (int bit = 0; bit < 8; ++bit) {
      std::string damaged = file;
      damaged[at] = static_cast<char>(damaged[at] ^ (1 << bit));
      add("byte " + std::to_string(at) + " bit " + std::to_string(bit), damaged);
    }
  }
  for (size_t at : headers) {
    add("byte " + std::to_string(at) + " deleted", file.substr(0, at) + file.substr(at + 1));
    add("byte " + std::to_string(at) + " inserted",
        file.substr(0, at) + std::string(1, '\x01') + file.substr(at));
    add("cut to " + std::to_string(at), file.substr(0, at));
  }
  for (const std::string& tail :
       {std::string(1, 'S'), std::string("\x2d\0\0\0\x02", 5), std::string(37, '\xA5'),
        testing_files::RecordBytes("NB", "7"), testing_files::RecordBytes("B9", "x")}) {
    add(std::to_string(tail.size()) + " bytes appended", file + tail);
  }
}

size_t SampleSize() {
  const char* setting = std::getenv("VERNAM_SWEEP_CASES");
  if (setting == nullptr || *setting == 0) {
#if defined(__SANITIZE_ADDRESS__)
    return 20;  // every run of the instrumented decrypter is several times slower
#else
    return 80;
#endif
  }
  if (std::string(setting) == "all") return SIZE_MAX;
  return static_cast<size_t>(std::strtoull(setting, nullptr, 10));
}

uint32_t Seed() {
  const char* setting = std::getenv("VERNAM_SWEEP_SEED");
  if (setting != nullptr && *setting != 0) {
    return static_cast<uint32_t>(std::strtoul(setting, nullptr, 10));
  }
  return static_cast<uint32_t>(
      std::chrono::steady_clock::now().time_since_epoch().count() & 0xFFFFFFFF);
}

// The check, then the restore, of one damaged pair beside an older target.
void CheckAndRestore(const Damage& damage, const std::string& source) {
  SCOPED_TRACE(damage.title);
  TempFolder folder;
  WriteFile(folder.Path("data.bin.VNS"), damage.key_file);
  WriteFile(folder.Path("data.bin.VNZ"), damage.container);
  WriteFile(folder.Path("data.bin"), kOldTarget);
  chmod(folder.Path("data.bin").c_str(), kOldMode);
  const std::vector<std::string> files = {"data.bin", "data.bin.VNS", "data.bin.VNZ"};
  const RunResult check =
      decrypter_runs::RunIn(folder, DECRYPTER_PATH, "", -1, {"--pruefen", "data.bin.VNZ"});
  // The older target has other bytes: replaced with consent.
  const RunResult restore =
      decrypter_runs::RunIn(folder, DECRYPTER_PATH, "data.bin.VNZ\n", -1, {"--ersetzen"});
  EXPECT_EQ(folder.List(), files);
  const std::string line = LastLine(restore.output);
  const std::string check_line = LastLine(check.output);
  if (line == "Fertig.") {
    EXPECT_EQ(restore.exit_status, 0);
    ASSERT_TRUE(ReadFile(folder.Path("data.bin")) == source) << "other bytes after Fertig.";
    // Restored without a seal: the restore says so, the check refuses.
    const bool unsealed = restore.error == kNotChecked;
    EXPECT_TRUE(unsealed || restore.error.empty()) << restore.error;
    EXPECT_EQ(check_line, unsealed ? kUnsealedCheck : "Fertig.");
    EXPECT_EQ(check.exit_status, unsealed ? 1 : 0);
    return;
  }
  EXPECT_TRUE(std::find(std::begin(kRefusals), std::end(kRefusals), line) != std::end(kRefusals))
      << restore.output;
  EXPECT_EQ(restore.exit_status, 1);
  EXPECT_EQ(check_line, line);
  EXPECT_EQ(check.exit_status, 1);
  EXPECT_EQ(ReadFile(folder.Path("data.bin")), kOldTarget);
  EXPECT_EQ(testing_files::FileMode(folder.Path("data.bin")), kOldMode);
}

TEST(SealSweepTest, EveryDamagedSealedPairRestoresExactlyOrIsRefusedByBoth) {
  const uint32_t seed = Seed();
  const size_t sample = SampleSize();
  std::cout << "VERNAM_SWEEP_SEED=" << seed << " VERNAM_SWEEP_CASES="
            << (sample == SIZE_MAX ? std::string("all") : std::to_string(sample)) << "\n";
  RecordProperty("seed", std::to_string(seed));
  std::mt19937 random(seed);
  size_t runs = 0;
  for (size_t size : {0, 1, 16383, 16384, 16385, 40000}) {
    const std::string source = testing_files::RandomBytes(size, static_cast<uint32_t>(size + 7));
    const decrypter_runs::Encryption written = decrypter_runs::EncryptOnce(source);
    ASSERT_FALSE(written.key_file.empty());
    const decrypter_runs::Encryption version1 = {
        seal_pairs::AsVersion1(written.key_file, source), written.container};
    ASSERT_FALSE(version1.key_file.empty());
    const decrypter_runs::Encryption one_time = decrypter_runs::EncryptOnce(source, {"--einmal"});
    ASSERT_FALSE(one_time.key_file.empty());
    for (const decrypter_runs::Encryption* pair : {&written, &version1, &one_time}) {
      const std::string which =
          std::to_string(size) + " bytes, " +
          (pair == &written ? "seal first:" : pair == &version1 ? "seal last:" : "one-time pad:");
      std::vector<Damage> damages;
      AddDamages(which + " key file", pair->key_file, true, pair->container, &damages);
      AddDamages(which + " container", pair->container, false, pair->key_file, &damages);
      if (damages.size() > sample) {
        std::shuffle(damages.begin(), damages.end(), random);
        damages.resize(sample);
      }
      for (const Damage& damage : damages) {
        CheckAndRestore(damage, source);
        ++runs;
        if (HasFatalFailure()) return;
      }
    }
  }
  EXPECT_GE(runs, std::min<size_t>(sample, 20) * 18);
  std::cout << runs << " damaged pairs\n";
}

}  // namespace
