// Ways out that let the run finish, through the real programs: a standard
// output whose reader goes away, a file system without unnamed files, the
// standard streams closed from the start. The new files are in place and
// nothing else is left. The failures that end a run: faults_test.cc.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fault_runs.h"
#include "test_files.h"

namespace {

using fault_runs::kDecrypterInput;
using fault_runs::kEncrypterInput;
using fault_runs::kSource;
using fault_runs::kSourceSize;
using fault_runs::Program;
using fault_runs::ProgramPath;
using testing_files::RandomBytes;
using testing_files::ReadFile;
using testing_files::RunOptions;
using testing_files::RunProgram;
using testing_files::RunResult;
using testing_files::TempFolder;
using testing_files::WriteFile;

constexpr Program kEnc = Program::kEncrypter;
constexpr Program kDec = Program::kDecrypter;
const std::vector<std::string> kPair = {"data.bin", "data.bin.VNS", "data.bin.VNZ"};

// Restores the source from the new pair in `folder` in its place.
void ExpectPairRestores(const TempFolder& folder) {
  std::remove(folder.Path(kSource).c_str());
  RunOptions plain;
  plain.folder = folder.path;
  EXPECT_EQ(RunProgram(DECRYPTER_PATH, kDecrypterInput, plain).exit_status, 0);
}

struct FinishCase {
  const char* title;
  Program program;
  const char* close_output_at;  // "" keeps it open
  const char* shim;             // calls the shim changes, "" for none
};

const FinishCase kFinishCases[] = {
    {"encrypter, output closed after five bytes", kEnc, "Die V", ""},
    {"encrypter, output closed after the line before the blocks", kEnc,
     "Starte Verschluesseln...\r\n", ""},
    {"decrypter, output closed after five bytes", kDec, "Die V", ""},
    {"decrypter, output closed after the line before the blocks", kDec,
     "Starte Entschluesseln...\r\n", ""},
    {"encrypter without unnamed files", kEnc, "", "tmpfile"},
    {"decrypter without unnamed files", kDec, "", "tmpfile"},
};

// A standard output whose reader goes away (`| head -c 5`,
// `| sed '/Starte/q'`) is written no more, a file system without unnamed
// files gets named ones.
class RunThatCanFinishTest : public testing::TestWithParam<FinishCase> {};

TEST_P(RunThatCanFinishTest, Does) {
  const FinishCase& finish_case = GetParam();
  const std::string source = RandomBytes(kSourceSize);
  TempFolder folder;
  fault_runs::PrepareFolder(finish_case.program, folder);
  RunOptions options;
  options.folder = folder.path;
  options.close_output_at = finish_case.close_output_at;
  // The older target has other bytes: replaced with consent.
  if (finish_case.program == kDec) options.arguments = {"--ersetzen"};
  if (*finish_case.shim != '\0') {
    options.environment = fault_runs::ShimEnvironment(finish_case.shim, "");
  }
  const bool encrypting = finish_case.program == kEnc;
  RunResult result = RunProgram(ProgramPath(finish_case.program),
                                encrypting ? kEncrypterInput : kDecrypterInput, options);
  EXPECT_EQ(result.exit_status, 0) << "signal " << result.signal << "\n" << result.output;
  EXPECT_EQ(result.error, "");
  EXPECT_EQ(folder.List(), kPair);
  if (encrypting) ExpectPairRestores(folder);
  EXPECT_TRUE(ReadFile(folder.Path(kSource)) == source);
}

INSTANTIATE_TEST_SUITE_P(RunsThatFinish, RunThatCanFinishTest, testing::ValuesIn(kFinishCases),
                         testing_files::NameFromTitle());

struct ClosedCase {
  const char* title;
  Program program;
  std::vector<int> closed;
};

const ClosedCase kClosedCases[] = {
    {"encrypter, standard output closed", kEnc, {1}},
    {"encrypter, all three closed", kEnc, {0, 1, 2}},
    {"decrypter, standard output closed", kDec, {1}},
    {"decrypter, all three closed", kDec, {0, 1, 2}},
};

// Standard streams closed from the start (`>&-`, the name as the argument):
// no file the run opens may take their numbers, or the log lines go into it.
// A 5-byte source shows it: a log line written into an output is not
// covered by the restored bytes. The run finishes with the files exactly as
// a run with open streams writes them.
class ClosedStandardStreamsTest : public testing::TestWithParam<ClosedCase> {};

TEST_P(ClosedStandardStreamsTest, TakeNoFilesPlace) {
  const ClosedCase& c = GetParam();
  const std::string source = RandomBytes(5);
  const bool encrypting = c.program == kEnc;
  TempFolder folder;
  WriteFile(folder.Path(kSource), source);
  RunOptions options;
  options.folder = folder.path;
  if (!encrypting) {
    ASSERT_EQ(RunProgram(ENCRYPTER_PATH, kEncrypterInput, options).exit_status, 0);
    WriteFile(folder.Path(kSource), "an older target");
  }
  options.closed_streams = c.closed;
  options.arguments = {encrypting ? "data.bin" : "data.bin.VNZ"};
  if (!encrypting) options.arguments.insert(options.arguments.begin(), "--ersetzen");
  RunResult result = RunProgram(ProgramPath(c.program), "", options);
  EXPECT_EQ(result.exit_status, 0) << "signal " << result.signal;
  EXPECT_EQ(result.output + result.error, "");
  EXPECT_EQ(folder.List(), kPair);
  // Whole records only, and the container's one record the source's size.
  std::vector<testing_files::StoredRecord> blocks, keys;
  EXPECT_NO_THROW(blocks = testing_files::ParseRecords(ReadFile(folder.Path("data.bin.VNZ"))));
  EXPECT_NO_THROW(keys = testing_files::ParseRecords(ReadFile(folder.Path("data.bin.VNS"))));
  EXPECT_TRUE(blocks.size() == 1 && blocks[0].value.size() == source.size());
  EXPECT_EQ(keys.size(), 6u);
  if (encrypting) ExpectPairRestores(folder);
  EXPECT_TRUE(ReadFile(folder.Path(kSource)) == source);
}

INSTANTIATE_TEST_SUITE_P(RunsThatFinish, ClosedStandardStreamsTest,
                         testing::ValuesIn(kClosedCases), testing_files::NameFromTitle());

}  // namespace
