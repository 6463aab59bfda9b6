// The decrypter's failure ends: each leaves an existing target as it was and
// no temporary file behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "decrypter/decryption.h"
#include "decrypter_runs.h"
#include "test_files.h"

namespace {

using testing_files::ParseRecords;
using testing_files::ReadFile;
using testing_files::RecordBytes;
using testing_files::RunResult;
using testing_files::TempFolder;
using testing_files::WriteFile;

// Expected output of a run: decrypter_runs::Dialogue wrapped around the data log built from
// `tail`, the lines the case ends with.
std::string Log(const std::vector<std::string>& tail) {
  return decrypter_runs::Dialogue(decrypter_runs::DataLog(tail));
}

// Rewrites a record file without the record `dropped`, and with `value` for
// the record `changed`.
void RewriteRecords(const std::string& path, const std::string& dropped,
                    const std::string& changed = "", const std::string& value = "") {
  std::string out;
  for (const testing_files::StoredRecord& record : ParseRecords(ReadFile(path))) {
    // Passing "" as `dropped` drops only a record with an empty name; the cases use that to change
    // one value and keep every record.
    if (record.name == dropped) continue;
    // Records keep their order, and each is written again from its name and value, so a changed
    // value gets a header built for its own length.
    out += RecordBytes(record.name, record.name == changed ? value : record.value);
  }
  WriteFile(path, out);
}

struct EndCase {
  std::string title;
  std::function<void(const TempFolder&)> spoil;
  std::vector<std::string> tail;
  int exit_status;
  // -1 is passed to RunIn as is by cases without a limit; "write fails" sets 20000, below the
  // 40000 bytes to restore, so writing the target fails partway.
  int64_t file_size_limit = -1;
};

std::vector<EndCase> EndCases() {
  // NB 100001 is refused as an invalid key file, while 100000 passes the key check and fails only
  // on the container; a tail that begins "Starte Entschluesseln..." means the failure came after
  // restoring began, and the target is still untouched.
  return {
      {"block count too large",
       [](const TempFolder& f) { RewriteRecords(f.Path("data.bin.VNS"), "", "NB", "100001"); },
       {"Ungueltige Schluesseldatei!"}, 1},
      {"largest block count, blocks missing",
       [](const TempFolder& f) { RewriteRecords(f.Path("data.bin.VNS"), "", "NB", "100000"); },
       {"Container ist beschaedigt!"}, 1},
      {"missing container",
       [](const TempFolder& f) { std::remove(f.Path("data.bin.VNZ").c_str()); },
       {"Container kann nicht gelesen werden!"}, 1},
      {"missing final block",
       [](const TempFolder& f) { RewriteRecords(f.Path("data.bin.VNZ"), "B3"); },
       {"Container ist beschaedigt!"}, 1},
      {"final block only inside another block's value, where it would stand",
       [](const TempFolder& f) {
         // 40000 bytes make two full blocks and a final one of 7232, so indexes 0, 1 and 2 are
         // taken as B1, B2 and B3.
         std::vector<testing_files::StoredRecord> records =
             ParseRecords(ReadFile(f.Path("data.bin.VNZ")));
         // B3's bytes sit where a third record would start, but parsed from the start the file
         // holds only two records.
         WriteFile(f.Path("data.bin.VNZ"),
                   RecordBytes("B1", records[0].value) +
                       RecordBytes("B2", records[1].value + RecordBytes("B3", records[2].value)));
       },
       {"Starte Entschluesseln...", "Container ist beschaedigt!"}, 1},
      {"missing full block",
       [](const TempFolder& f) { RewriteRecords(f.Path("data.bin.VNZ"), "B2"); },
       {"Starte Entschluesseln...", "Container ist beschaedigt!"}, 1},
      {"write fails", [](const TempFolder&) {},
       {"Starte Entschluesseln...", "Fehler beim Schreiben!"}, 1, 20000},
  };
}

class DecrypterFailureEnd : public testing::TestWithParam<EndCase> {};

TEST_P(DecrypterFailureEnd, LeavesTheTargetAsItWas) {
  const EndCase& c = GetParam();
  const decrypter_runs::Encryption encryption =
      decrypter_runs::EncryptOnce(testing_files::RandomBytes(40000));
  // An empty key file means EncryptOnce failed, and no case would test anything.
  ASSERT_FALSE(encryption.key_file.empty());
  TempFolder folder;
  decrypter_runs::Place(folder, encryption);
  // The target exists before the run, so each failing end must leave these exact bytes.
  WriteFile(folder.Path("data.bin"), "old target");
  c.spoil(folder);
  // Listed after spoiling, so a removed file is not counted as a change; any temporary file left
  // behind would make the lists differ.
  std::vector<std::string> before = folder.List();
  RunResult run =
      decrypter_runs::RunIn(folder, DECRYPTER_PATH, "data.bin.VNZ\nx\ny\n", c.file_size_limit);
  EXPECT_EQ(run.output, Log(c.tail));
  EXPECT_EQ(run.exit_status, c.exit_status);
  EXPECT_EQ(ReadFile(folder.Path("data.bin")), "old target");
  EXPECT_EQ(folder.List(), before);
}

INSTANTIATE_TEST_SUITE_P(DecrypterFailure, DecrypterFailureEnd, testing::ValuesIn(EndCases()),
                         testing_files::NameFromTitle());

// A target name that is a folder cannot take the restored bytes: a folder
// is refused before anything is read; a container name that leaves no
// target name is refused.
TEST(DecrypterFailure, TargetThatCannotBeWritten) {
  TempFolder folder;
  ASSERT_TRUE(decrypter_runs::Encrypt(folder, testing_files::RandomBytes(100)));
  // A folder under the target's name.
  ASSERT_EQ(mkdir(folder.Path("data.bin").c_str(), 0755), 0);
  // With "abcd" the target name would be empty and the key file ".VNS"; placing it makes the
  // second run fail on the name alone, not on a missing key file.
  WriteFile(folder.Path(".VNS"), ReadFile(folder.Path("data.bin.VNS")));
  WriteFile(folder.Path("abcd"), ReadFile(folder.Path("data.bin.VNZ")));
  std::vector<std::string> before = folder.List();

  // Refused before any block is restored.
  RunResult run = decrypter_runs::RunIn(folder, DECRYPTER_PATH, "data.bin.VNZ\n");
  EXPECT_EQ(run.output, Log({"Fehler beim Schreiben!"}));
  EXPECT_EQ(run.exit_status, 1);
  // A name of four bytes leaves no target name: refused before anything is
  // opened.
  run = decrypter_runs::RunIn(folder, DECRYPTER_PATH, "abcd\n");
  EXPECT_NE(run.output.find("====\r\nContainer kann nicht gelesen werden!\r\n"), std::string::npos)
      << run.output;
  EXPECT_EQ(run.error, "decrypter: abcd: Name zu kurz, erwartet wird NAME.VNZ\n");
  EXPECT_EQ(run.exit_status, 1);
  // The folder still stands and nothing was added, so neither run wrote a target or temporary
  // file.
  EXPECT_EQ(folder.List(), before);
}

// What the steps hand to main: the kind it turns into its line, and the cause
// (the file and the system's error code, or none for the program's own reason).
struct StepCase {
  std::string title;
  std::function<void(const TempFolder&)> spoil;
  recordstore::FailureKind kind;
  std::string file;
  // ENOENT where a file was removed, 0 where a file was read and its content refused.
  int system_error;
};

std::vector<StepCase> StepCases() {
  return {
      {"missing container",
       [](const TempFolder& f) { std::remove(f.Path("data.bin.VNZ").c_str()); },
       recordstore::FailureKind::kContainerUnreadable, "data.bin.VNZ", ENOENT},
      {"missing key file",
       [](const TempFolder& f) { std::remove(f.Path("data.bin.VNS").c_str()); },
       recordstore::FailureKind::kKeyFileInvalid, "data.bin.VNS", ENOENT},
      {"wrong header",
       [](const TempFolder& f) { RewriteRecords(f.Path("data.bin.VNS"), "", "Head", "x"); },
       recordstore::FailureKind::kKeyFileInvalid, "data.bin.VNS", 0},
      {"missing final block",
       [](const TempFolder& f) { RewriteRecords(f.Path("data.bin.VNZ"), "B3"); },
       recordstore::FailureKind::kContainerDamaged, "data.bin.VNZ", 0},
      {"damaged block", [](const TempFolder& f) {
         // The value keeps its 16384 bytes and only its content changes, so the framing still
         // parses and the mismatch shows only at the seal, which names both files and not one.
         RewriteRecords(f.Path("data.bin.VNZ"), "", "B1", std::string(16384, 'x'));
       },
       recordstore::FailureKind::kSealMismatch, "", 0},
  };
}

class StepsTest : public testing::TestWithParam<StepCase> {};

TEST_P(StepsTest, KeepTheCause) {
  const StepCase& c = GetParam();
  const decrypter_runs::Encryption pair =
      decrypter_runs::EncryptOnce(testing_files::RandomBytes(40000, 7));
  ASSERT_FALSE(pair.container.empty());
  TempFolder folder;
  decrypter_runs::Place(folder, pair);
  c.spoil(folder);
  auto run = std::make_unique<decrypter::Decryption>();
  const recordstore::RunFailure end =
      decrypter::Decrypt(folder.Path("data.bin.VNZ"), folder.Path("data.bin.VNS"),
                         folder.Path("data.bin"), run.get(), nullptr);
  // Files are closed on every end before the target's absence is checked.
  decrypter::CloseFiles(run.get());
  EXPECT_EQ(end.kind, c.kind);
  // A seal that does not match is a fault of the pair.
  const std::string file =
      c.kind == recordstore::FailureKind::kSealMismatch
          ? folder.Path("data.bin.VNZ") + " und " + folder.Path("data.bin.VNS")
          : folder.Path(c.file);
  EXPECT_EQ(end.cause.file, file);
  EXPECT_EQ(end.cause.system_error, c.system_error);
  // Every cause, even one with no system error, must describe itself in a non-empty text.
  EXPECT_NE(recordstore::DescribeFailure(end.cause), "");
  // No step that failed may leave a target behind.
  EXPECT_FALSE(testing_files::Exists(folder.Path("data.bin")));
}

INSTANTIATE_TEST_SUITE_P(DecrypterFailure, StepsTest, testing::ValuesIn(StepCases()),
                         testing_files::NameFromTitle());

}  // namespace
