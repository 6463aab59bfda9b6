// The decrypter run end to end: the built programs with redirected standard
// input, in a fresh folder each.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "decrypter_runs.h"
#include "test_files.h"

namespace {

using testing_files::ReadFile;
using testing_files::RecordBytes;
using testing_files::RunResult;
using testing_files::TempFolder;
using testing_files::WriteFile;

using decrypter_runs::DataLog;
using decrypter_runs::Dialogue;
using decrypter_runs::Encrypt;

// The plain key file's exact "Head" value. In the encrypter's key file it sits at bytes 10 to 27,
// after the record's own framing, which HeaderTest uses to cut that first record off.
const std::string kHeader = "VERNAM v.1.0 Schlu";

// The default answers name the container first. The two lines after it are surplus input, which
// the decrypter is not expected to use.
RunResult Decrypt(const TempFolder& folder, const std::string& answers = "data.bin.VNZ\nx\ny\n") {
  return decrypter_runs::RunIn(folder, DECRYPTER_PATH, answers);
}

struct SourceCase {
  const char* title;
  size_t size;
  bool zeros;  // zero bytes, else random ones
};
// Sizes around the 16384-byte block: one byte short, exact, one over, two full blocks, and
// multi-MiB sources, one of them all zeros.
const SourceCase kSourceCases[] = {
    {"empty", 0, false},
    {"1 byte", 1, false},
    {"16383 bytes", 16383, false},
    {"16384 bytes", 16384, false},
    {"16385 bytes", 16385, false},
    {"32768 bytes", 2 * 16384, false},
    {"40000 bytes", 40000, false},
    {"3 MiB and 123 bytes", 3 * 1024 * 1024 + 123, false},
    {"3 MiB of zero bytes", 3 * 1024 * 1024, true},
};

class RestoreTest : public testing::TestWithParam<SourceCase> {};

TEST_P(RestoreTest, GivesBackWhatTheEncrypterMade) {
  const SourceCase& c = GetParam();
  const std::string source =
      c.zeros ? std::string(c.size, '\0') : testing_files::RandomBytes(c.size);
  TempFolder folder;
  ASSERT_TRUE(Encrypt(folder, source));
  RunResult run = Decrypt(folder);
  EXPECT_EQ(run.exit_status, 0);
  // The whole redirected output is compared, banner included, not just the log's last line.
  EXPECT_EQ(run.output, Dialogue(DataLog({"Starte Entschluesseln...", "Fertig."})));
  EXPECT_TRUE(ReadFile(folder.Path("data.bin")) == source);
  // A new target is the plaintext of something that was encrypted.
  EXPECT_EQ(testing_files::FileMode(folder.Path("data.bin")), 0600);
  // Exactly three files remain: the target and the encrypter's pair, with no temporary file left
  // behind.
  EXPECT_EQ(folder.List(),
            (std::vector<std::string>{"data.bin", "data.bin.VNS", "data.bin.VNZ"}));
}

INSTANTIATE_TEST_SUITE_P(DecrypterRun, RestoreTest, testing::ValuesIn(kSourceCases),
                         testing_files::NameFromTitle());

struct AnswersCase {
  const char* title;
  std::string answers;
  std::vector<std::string> log;  // after "Log:" and "===="
  std::string target;            // "" when none may be written
  int exit_status;
};

// The cases expect the target to be the first answer without its last four bytes, so
// "data.bin.ABC" still gives data.bin and data.bin.VNS. A name of four bytes or fewer leaves no
// target and ends with status 1.
std::vector<AnswersCase> AnswersCases() {
  return {
      {"the later answers unused", "data.bin.VNZ\nother.VNS\nother\n",
       DataLog({"Starte Entschluesseln...", "Fertig."}), "data.bin", 0},
      {"another suffix", "data.bin.ABC\n\n\n", DataLog({"Starte Entschluesseln...", "Fertig."}),
       "data.bin", 0},
      {"nothing before the suffix", ".VNZ\ndata.bin.VNS\ndata.bin\n",
       {"Container kann nicht gelesen werden!"}, "", 1},
      {"a name of three bytes", "abc\n", {"Container kann nicht gelesen werden!"}, "", 1},
      {"no name", "\n", {"Container kann nicht gelesen werden!"}, "", 1},
  };
}

// The target and the key file come from the first answer alone.
class ContainerNameTest : public testing::TestWithParam<AnswersCase> {};

TEST_P(ContainerNameTest, AloneGivesTheOtherNames) {
  const AnswersCase& c = GetParam();
  const std::string source = testing_files::RandomBytes(20000, 7);
  const decrypter_runs::Encryption encryption = decrypter_runs::EncryptOnce(source);
  ASSERT_FALSE(encryption.key_file.empty());
  TempFolder folder;
  decrypter_runs::Place(folder, encryption);
  // The container is copied under every name the cases type, so a refusal comes from the name
  // itself and not from a missing file.
  WriteFile(folder.Path("data.bin.ABC"), encryption.container);
  WriteFile(folder.Path(".VNZ"), encryption.container);
  WriteFile(folder.Path("abc"), encryption.container);
  // Decoys named by the second and third answers.
  WriteFile(folder.Path("other.VNS"), "");
  WriteFile(folder.Path("other"), "keep");
  std::vector<std::string> before = folder.List();
  RunResult run = Decrypt(folder, c.answers);
  EXPECT_EQ(run.output, Dialogue(c.log));
  EXPECT_EQ(run.exit_status, c.exit_status);
  // The third answer never becomes the target, so "other" keeps its bytes in every case.
  EXPECT_EQ(ReadFile(folder.Path("other")), "keep");
  if (c.target.empty()) {
    // On a refused name the folder is unchanged: no target or other file was created.
    EXPECT_EQ(folder.List(), before);
  } else {
    EXPECT_TRUE(ReadFile(folder.Path(c.target)) == source);
  }
}

INSTANTIATE_TEST_SUITE_P(DecrypterRun, ContainerNameTest, testing::ValuesIn(AnswersCases()),
                         testing_files::NameFromTitle());

// Only an exact "Head" value passes; a rejected key file ends with status 1
// and leaves an existing target as it was.
struct HeadCase {
  const char* title;
  std::string head;  // the "Head" value; kMissing: no key file
};
// A sentinel in the head field. It is never written as a head; its case deletes the key file
// instead.
const char kMissing[] = "(missing key file)";
// Each value differs from kHeader by letter case, a blank, one byte, or everything.
const HeadCase kHeadCases[] = {
    {"upper case", "VERNAM V.1.0 Schlu"},
    {"lower case", "vernam v.1.0 schlu"},
    {"a blank after", kHeader + " "},
    {"the last byte missing", kHeader.substr(0, 17)},
    {"a blank before", " " + kHeader},
    {"empty", ""},
    {"no key file", kMissing},
};

class HeaderTest : public testing::TestWithParam<HeadCase> {};

TEST_P(HeaderTest, OtherThanTheExactValueIsRejected) {
  const std::string& head = GetParam().head;
  const decrypter_runs::Encryption encryption =
      decrypter_runs::EncryptOnce(testing_files::RandomBytes(100));
  ASSERT_FALSE(encryption.key_file.empty());
  TempFolder folder;
  decrypter_runs::Place(folder, encryption);
  if (head == kMissing) {
    std::remove(folder.Path("data.bin.VNS").c_str());
  } else {
    // The changed "Head" record is followed by the encrypter's own records after its original one,
    // so only the header differs.
    WriteFile(folder.Path("data.bin.VNS"),
              RecordBytes("Head", head) + encryption.key_file.substr(10 + kHeader.size()));
  }
  // An existing target shows that the refusal comes before the target is opened for writing.
  WriteFile(folder.Path("data.bin"), "old target");
  std::vector<std::string> before = folder.List();
  RunResult run = Decrypt(folder);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.output, Dialogue(DataLog({"Ungueltige Schluesseldatei!"})));
  EXPECT_EQ(ReadFile(folder.Path("data.bin")), "old target");
  EXPECT_EQ(folder.List(), before);
}

INSTANTIATE_TEST_SUITE_P(DecrypterRun, HeaderTest, testing::ValuesIn(kHeadCases),
                         testing_files::NameFromTitle());

}  // namespace
