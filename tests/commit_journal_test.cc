// A commit whose renames or syncs keep failing from some call on, until its
// end: its way back may fail too. The old files it could not put back stay
// at hidden names, named in cause lines, and the next run of either program
// puts them back before anything else: the old pair (or target) is whole at
// its names again, or the new one when the commit had finished.
#include <signal.h>
#include <unistd.h>

#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "fault_runs.h"

namespace {

using testing_files::RandomBytes;
using testing_files::ReadFile;
using testing_files::RunOptions;
using testing_files::RunProgram;
using testing_files::RunResult;
using testing_files::TempFolder;
using testing_files::WriteFile;

// The calls that fail, from the FAULT_SHIM_FROM-th on: with the system's
// exchange of two names, with second names (no exchange), with neither (the
// old file moved aside), and the folder's sync after the renames.
const char* const kModes[] = {"rename", "rename,noexchange", "tmpfile,rename,noexchange,nolink",
                              "folderfsync"};
constexpr int kLastFrom = 6;

RunResult RunIn(const char* program, const TempFolder& folder,
                const std::vector<std::string>& arguments,
                const std::vector<std::string>& environment = {}) {
  RunOptions options;
  options.folder = folder.path;
  options.arguments = arguments;
  options.environment = environment;
  return RunProgram(program, "", options);
}

std::vector<std::string> Shim(const char* mode, int from) {
  return fault_runs::ShimEnvironment(mode, "", {"FAULT_SHIM_FROM=" + std::to_string(from)});
}

// A case of a mode from its Nth call on: as "RenameNoexchangeFromCall3".
std::string ModeFromCallName(const testing::TestParamInfo<std::tuple<const char*, int>>& info) {
  return testing_files::CaseName(std::string(std::get<0>(info.param)) + " from call " +
                                 std::to_string(std::get<1>(info.param)));
}

class FailedPairCommitTest : public testing::TestWithParam<std::tuple<const char*, int>> {};

TEST_P(FailedPairCommitTest, LosesNoOldFile) {
  const char* mode = std::get<0>(GetParam());
  const int from = std::get<1>(GetParam());
  const std::string v1 = RandomBytes(40000, 21), v2 = RandomBytes(30000, 22);
  TempFolder folder;
  WriteFile(folder.Path("data.bin"), v1);
  ASSERT_EQ(RunIn(ENCRYPTER_PATH, folder, {"data.bin"}).exit_status, 0);
  WriteFile(folder.Path("data.bin"), v2);
  RunResult failing = RunIn(ENCRYPTER_PATH, folder, {"data.bin"}, Shim(mode, from));
  EXPECT_EQ(failing.signal, 0);
  if (failing.exit_status != 0) {
    EXPECT_EQ(failing.exit_status, 1);
    EXPECT_NE(failing.output.find("Fehler beim Schreiben!"), std::string::npos);
    // Every hidden file left holds an old file and is named.
    for (const std::string& name : folder.List()) {
      if (name.rfind(".data.bin.VNZ.tmp", 0) == 0 || name.rfind(".data.bin.VNS.tmp", 0) == 0) {
        EXPECT_NE(failing.error.find(name + ": haelt die alte Datei"), std::string::npos)
            << name << "\n" << failing.error;
      }
    }
  }
  // One more run, of either program: a check, or a restore elsewhere.
  if (from % 2 == 1) {
    RunResult check = RunIn(DECRYPTER_PATH, folder, {"--pruefen", "data.bin.VNZ"});
    EXPECT_EQ(check.exit_status, 0) << check.output << check.error;
  }
  RunResult restore = RunIn(DECRYPTER_PATH, folder, {"-o", "out.bin", "data.bin.VNZ"});
  EXPECT_EQ(restore.exit_status, 0) << restore.output << restore.error;
  EXPECT_TRUE(ReadFile(folder.Path("out.bin")) == (failing.exit_status == 0 ? v2 : v1))
      << "not the pair of one run";
  EXPECT_EQ(folder.List(), (std::vector<std::string>{"data.bin", "data.bin.VNS",
                                                     "data.bin.VNZ", "out.bin"}));
}

INSTANTIATE_TEST_SUITE_P(CommitJournal, FailedPairCommitTest,
                         testing::Combine(testing::ValuesIn(kModes),
                                          testing::Range(1, kLastFrom + 1)),
                         ModeFromCallName);

// A commit killed (SIGKILL) at its Nth rename, with the system's exchange,
// with second names, with neither: the journal written before the first
// rename lets the next run put the old pair back whole; a run killed past
// its last rename had finished.
// The calls that kill the commit: with the system's exchange, with second
// names, with neither.
const char* const kKillModes[] = {"killrename", "killrename,noexchange",
                                  "tmpfile,killrename,noexchange,nolink"};

class KilledPairCommitTest : public testing::TestWithParam<std::tuple<const char*, int>> {};

TEST_P(KilledPairCommitTest, LosesNoOldFile) {
  const char* mode = std::get<0>(GetParam());
  const int from = std::get<1>(GetParam());
  const std::string v1 = RandomBytes(40000, 24), v2 = RandomBytes(20000, 25);
  TempFolder folder;
  WriteFile(folder.Path("data.bin"), v1);
  ASSERT_EQ(RunIn(ENCRYPTER_PATH, folder, {"data.bin"}).exit_status, 0);
  WriteFile(folder.Path("data.bin"), v2);
  RunResult killed = RunIn(ENCRYPTER_PATH, folder, {"data.bin"}, Shim(mode, from));
  EXPECT_TRUE(killed.signal == SIGKILL || killed.exit_status == 0) << killed.output;
  // Every other time from another folder, by the full path.
  RunOptions elsewhere;
  elsewhere.folder = from % 2 == 0 ? "/" : folder.path;
  elsewhere.arguments = {"-o", folder.Path("out.bin"), folder.Path("data.bin.VNZ")};
  RunResult restore = RunProgram(DECRYPTER_PATH, "", elsewhere);
  EXPECT_EQ(restore.exit_status, 0) << restore.output << restore.error;
  EXPECT_TRUE(ReadFile(folder.Path("out.bin")) == (killed.signal == 0 ? v2 : v1))
      << "not the pair of one run";
  for (const std::string& name : folder.List()) {
    EXPECT_EQ(name.find(".journal"), std::string::npos) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(CommitJournal, KilledPairCommitTest,
                         testing::Combine(testing::ValuesIn(kKillModes), testing::Range(1, 5)),
                         ModeFromCallName);

// A commit that finished, but whose old files could not be removed after
// it: "Fertig.", the new pair in place, the old files at hidden names; the
// next commit of the name removes them, and its own pair is whole.
TEST(CommitJournalTest, LeftoversOfAFinishedCommitAreRemovedNextTime) {
  const std::string v1 = RandomBytes(40000, 26), v2 = RandomBytes(20000, 27);
  TempFolder folder;
  WriteFile(folder.Path("data.bin"), v1);
  ASSERT_EQ(RunIn(ENCRYPTER_PATH, folder, {"data.bin"}).exit_status, 0);
  WriteFile(folder.Path("data.bin"), v2);
  RunResult finished = RunIn(ENCRYPTER_PATH, folder, {"data.bin"},
                             fault_runs::ShimEnvironment("unlinktmp", ""));
  ASSERT_EQ(finished.exit_status, 0) << finished.output << finished.error;
  EXPECT_GT(folder.List().size(), 3u) << "no leftover to remove";
  for (const std::string& name : folder.List()) {
    EXPECT_EQ(name.find(".journal"), std::string::npos) << name;
  }
  ASSERT_EQ(RunIn(ENCRYPTER_PATH, folder, {"data.bin"}).exit_status, 0);
  EXPECT_EQ(folder.List(),
            (std::vector<std::string>{"data.bin", "data.bin.VNS", "data.bin.VNZ"}));
  RunResult restore = RunIn(DECRYPTER_PATH, folder, {"-o", "out.bin", "data.bin.VNZ"});
  EXPECT_EQ(restore.exit_status, 0) << restore.output << restore.error;
  EXPECT_TRUE(ReadFile(folder.Path("out.bin")) == v2);
}

// The decrypter's target where the old file is moved aside (no exchange, no
// second names) and neither the new file nor the old one can take the name:
// the next run, an encrypter of that name, first puts the old one back.
class FailedTargetCommitTest : public testing::TestWithParam<int> {};

TEST_P(FailedTargetCommitTest, LosesNoOldFile) {
  const int from = GetParam();
  const std::string source = RandomBytes(30000, 23);
  TempFolder folder;
  WriteFile(folder.Path("data.bin"), source);
  ASSERT_EQ(RunIn(ENCRYPTER_PATH, folder, {"data.bin"}).exit_status, 0);
  WriteFile(folder.Path("data.bin"), "the user's older file");
  RunResult failing = RunIn(DECRYPTER_PATH, folder, {"--ersetzen", "data.bin.VNZ"},
                            Shim("tmpfile,rename,noexchange,nolink", from));
  EXPECT_EQ(failing.signal, 0);
  RunResult next = RunIn(ENCRYPTER_PATH, folder, {"data.bin"});
  EXPECT_EQ(next.exit_status, 0) << next.output << next.error;
  EXPECT_EQ(ReadFile(folder.Path("data.bin")),
            failing.exit_status == 0 ? source : "the user's older file");
  EXPECT_EQ(folder.List(),
            (std::vector<std::string>{"data.bin", "data.bin.VNS", "data.bin.VNZ"}));
}

INSTANTIATE_TEST_SUITE_P(CommitJournal, FailedTargetCommitTest, testing::Range(1, 4),
                         [](const testing::TestParamInfo<int>& info) {
                           return "FromCall" + std::to_string(info.param);
                         });

}  // namespace
