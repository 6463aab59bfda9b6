// Shared by the tests that attack the real programs: which program, the
// folder before a run, the preloaded call shim (fault_shim.cc) and
// snapshots of a folder.
#ifndef TESTS_FAULT_RUNS_H_
#define TESTS_FAULT_RUNS_H_

#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <stdexcept>
#include <utility>
#include <string>
#include <vector>

#include "test_files.h"

namespace fault_runs {

enum class Program { kEncrypter, kDecrypter };

inline const char* ProgramPath(Program program) {
  return program == Program::kEncrypter ? ENCRYPTER_PATH : DECRYPTER_PATH;
}

// The sanitizer runtime would refuse a library preloaded in front of it; the
// shim replaces no allocation function, so the order does not matter.
inline void AllowPreloadInFrontOfSanitizer() {
#if defined(__SANITIZE_ADDRESS__)
  const char* options = getenv("ASAN_OPTIONS");
  std::string value = options != nullptr ? options : "";
  if (value.find("verify_asan_link_order=0") == std::string::npos) {
    setenv("ASAN_OPTIONS", (value + ":verify_asan_link_order=0").c_str(), 1);
  }
#endif
}

// The environment entries that preload the shim with FAULT_SHIM_FAIL=`calls`
// and FAULT_SHIM_SUFFIX=`suffix`, plus `more`.
inline std::vector<std::string> ShimEnvironment(const std::string& calls,
                                                const std::string& suffix,
                                                const std::vector<std::string>& more = {}) {
  AllowPreloadInFrontOfSanitizer();
  std::vector<std::string> entries = {std::string("LD_PRELOAD=") + FAULT_SHIM_PATH,
                                      "FAULT_SHIM_FAIL=" + calls, "FAULT_SHIM_SUFFIX=" + suffix};
  entries.insert(entries.end(), more.begin(), more.end());
  return entries;
}

using testing_files::RandomBytes;
using testing_files::ReadFile;
using testing_files::RunOptions;
using testing_files::RunProgram;
using testing_files::RunResult;
using testing_files::TempFolder;
using testing_files::WriteFile;

// The source of the runs: blocks of 16384, 16384 and 7232 bytes.
constexpr size_t kSourceSize = 40000;
constexpr char kSource[] = "data.bin";
constexpr char kEncrypterInput[] = "data.bin\n";
constexpr char kDecrypterInput[] = "data.bin.VNZ\nx\ny\n";

// The encrypter's container and key file for the source, made once.
inline const std::string& EncryptedFile(const char* suffix) {
  static const std::pair<std::string, std::string> made = [] {
    TempFolder folder;
    WriteFile(folder.Path(kSource), RandomBytes(kSourceSize));
    RunOptions options;
    options.folder = folder.path;
    RunResult result = RunProgram(ENCRYPTER_PATH, kEncrypterInput, options);
    if (result.exit_status != 0) throw std::runtime_error("encrypter: " + result.output);
    return std::make_pair(ReadFile(folder.Path("data.bin.VNZ")),
                          ReadFile(folder.Path("data.bin.VNS")));
  }();
  return std::string(suffix) == ".VNZ" ? made.first : made.second;
}

// The folder before a run: for the encrypter the source and, unless told
// otherwise, older outputs; for the decrypter a real container and key file
// of the same source and an older target.
inline void PrepareFolder(Program program, const TempFolder& folder, bool older_outputs = true) {
  if (program == Program::kEncrypter) {
    WriteFile(folder.Path(kSource), RandomBytes(kSourceSize));
    if (!older_outputs) return;
    WriteFile(folder.Path("data.bin.VNZ"), "an older container");
    WriteFile(folder.Path("data.bin.VNS"), "an older key file");
  } else {
    WriteFile(folder.Path("data.bin.VNZ"), EncryptedFile(".VNZ"));
    WriteFile(folder.Path("data.bin.VNS"), EncryptedFile(".VNS"));
    ASSERT_EQ(chmod(folder.Path("data.bin.VNS").c_str(), 0600), 0);
    WriteFile(folder.Path(kSource), "an older target");
  }
}

// Every entry of a folder: name -> type, permission bits and bytes (for a
// file of more than 1 MiB its size and modification time instead).
using Snapshot = std::map<std::string, std::string>;

inline Snapshot TakeSnapshot(const testing_files::TempFolder& folder) {
  Snapshot snapshot;
  for (const std::string& name : folder.List()) {
    struct stat st;
    if (lstat(folder.Path(name).c_str(), &st) != 0) continue;
    std::string entry = std::to_string(st.st_mode) + ":" + std::to_string(st.st_uid) + ":";
    if (S_ISDIR(st.st_mode)) {
      entry += "folder";
    } else if (st.st_size > (1 << 20)) {
      entry += std::to_string(st.st_size) + "@" + std::to_string(st.st_mtim.tv_sec) + "." +
               std::to_string(st.st_mtim.tv_nsec);
    } else {
      entry += testing_files::ReadFile(folder.Path(name));
    }
    snapshot[name] = entry;
  }
  return snapshot;
}

}  // namespace fault_runs

#endif  // TESTS_FAULT_RUNS_H_
