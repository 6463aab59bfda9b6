// The cause of a failure as the programs show it: the file, the call in the
// programs' words and the system's words for its error, or the program's
// own reason.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "recordstore/run_failure.h"

namespace {

using platform::CallFailure;

TEST(FailureTest, DescribesTheCause) {
  struct Case {
    const char* operation;
    const char* file;
    int system_error;
    const char* reason;
    std::string expected;
  };
  const Case cases[] = {
      {"write", "a/b.VNZ", ENOSPC, "", std::string("a/b.VNZ: schreiben: ") + std::strerror(ENOSPC)},
      // The system's words win over an own reason.
      {"open", "x,y", EACCES, "ignoriert", std::string("x,y: oeffnen: ") + std::strerror(EACCES)},
      // Two calls that fail alike are told apart by the call.
      {"fsync", "x.VNZ", EIO, "",
       std::string("x.VNZ: auf die Platte schreiben: ") + std::strerror(EIO)},
      {"rename", "x.VNZ", EIO, "", std::string("x.VNZ: umbenennen: ") + std::strerror(EIO)},
      // The program's own reason needs no call.
      {"lock", "ordner/datei", 0, "von einem anderen Programm gesperrt",
       "ordner/datei: von einem anderen Programm gesperrt"},
      {"random", "", 0, "keine Zufallsbytes", "keine Zufallsbytes"},
      {"read", "", EIO, "", std::string("lesen: ") + std::strerror(EIO)},
      {"allocate", "", platform::kOutOfMemoryError, "",
       std::string("Speicher anfordern: ") + std::strerror(ENOMEM)},
      // A call without words of its own is shown as it is.
      {"mmap", "f", EINVAL, "", std::string("f: mmap: ") + std::strerror(EINVAL)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(
        recordstore::DescribeFailure(CallFailure(c.operation, c.file, c.system_error, c.reason)),
        c.expected);
  }
}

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
