// The cause of a failure as the programs show it: the file, the call in the
// programs' words and the system's words for its error, or the program's
// own reason.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "file_helpers.h"
#include "platform/platform.h"
#include "recordstore/run_failure.h"

namespace {

using platform::CallFailure;

struct DescriptionCase {
  std::string title;
  const char* operation;
  const char* file;
  int system_error;
  const char* reason;
  std::string expected;
};

std::vector<DescriptionCase> DescriptionCases() {
  return {
      {"a failed write", "write", "a/b.VNZ", ENOSPC, "",
       std::string("a/b.VNZ: schreiben: ") + std::strerror(ENOSPC)},
      {"the system's words win over an own reason", "open", "x,y", EACCES, "ignoriert",
       std::string("x,y: oeffnen: ") + std::strerror(EACCES)},
      // Two calls that fail alike are told apart by the call.
      {"a failed fsync", "fsync", "x.VNZ", EIO, "",
       std::string("x.VNZ: auf die Platte schreiben: ") + std::strerror(EIO)},
      {"a failed rename", "rename", "x.VNZ", EIO, "",
       std::string("x.VNZ: umbenennen: ") + std::strerror(EIO)},
      // The program's own reason needs no call.
      {"an own reason", "lock", "ordner/datei", 0, "von einem anderen Programm gesperrt",
       "ordner/datei: von einem anderen Programm gesperrt"},
      {"an own reason without a file", "random", "", 0, "keine Zufallsbytes",
       "keine Zufallsbytes"},
      {"a call without a file", "read", "", EIO, "", std::string("lesen: ") + std::strerror(EIO)},
      {"out of memory", "allocate", "", platform::kOutOfMemoryError, "",
       std::string("Speicher anfordern: ") + std::strerror(ENOMEM)},
      // A call without words of its own is shown as it is.
      {"a call without words of its own", "mmap", "f", EINVAL, "",
       std::string("f: mmap: ") + std::strerror(EINVAL)},
  };
}

class DescriptionTest : public testing::TestWithParam<DescriptionCase> {};

TEST_P(DescriptionTest, NamesTheFileTheCallAndTheError) {
  const DescriptionCase& c = GetParam();
  EXPECT_EQ(
      recordstore::DescribeFailure(CallFailure(c.operation, c.file, c.system_error, c.reason)),
      c.expected);
}

INSTANTIATE_TEST_SUITE_P(Failure, DescriptionTest, testing::ValuesIn(DescriptionCases()),
                         testing_files::NameFromTitle());

TEST(FailureTest, NoFailureHasNoCause) {
  EXPECT_FALSE(platform::Failed(platform::Failure()));
  EXPECT_EQ(recordstore::DescribeFailure(platform::Failure()), "");
  // A program's failure needs a failed call: none stays none.
  const recordstore::RunFailure none =
      recordstore::Fail(recordstore::FailureKind::kWriteFailed, platform::Failure());
  EXPECT_FALSE(recordstore::Failed(none));
  const recordstore::RunFailure failed =
      recordstore::Fail(recordstore::FailureKind::kWriteFailed, CallFailure("close", "datei", EIO));
  EXPECT_TRUE(recordstore::Failed(failed));
  EXPECT_EQ(failed.kind, recordstore::FailureKind::kWriteFailed);
  EXPECT_STREQ(failed.cause.operation, "close");
}

}  // namespace
