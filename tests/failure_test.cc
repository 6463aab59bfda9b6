// The cause of a failure as the programs will show it.
#include "platform/failure.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

using platform::Failure;
using platform::FailureKind;

TEST(FailureTest, DescribesTheCause) {
  struct Case {
    FailureKind kind;
    const char* file;
    int system_error;
    const char* reason;
    std::string expected;
  };
  const Case cases[] = {
      {FailureKind::kWriteFailed, "a/b.VNZ", ENOSPC, "",
       std::string("a/b.VNZ: ") + std::strerror(ENOSPC)},
      // The system's words win over an own reason.
      {FailureKind::kSourceUnreadable, "x,y", EACCES, "ignoriert",
       std::string("x,y: ") + std::strerror(EACCES)},
      {FailureKind::kWriteFailed, "ordner/datei", 0, "von einem anderen Programm gesperrt",
       "ordner/datei: von einem anderen Programm gesperrt"},
      {FailureKind::kWriteFailed, "", 0, "keine Zufallsbytes", "keine Zufallsbytes"},
      {FailureKind::kReadFailed, "", EIO, "", std::strerror(EIO)},
      {FailureKind::kNone, "datei", EIO, "", ""},
  };
  for (const Case& c : cases) {
    Failure failure;
    failure.kind = c.kind;
    failure.file = c.file;
    failure.system_error = c.system_error;
    failure.reason = c.reason;
    EXPECT_EQ(platform::DescribeFailure(failure), c.expected) << c.file;
    EXPECT_EQ(platform::Failed(failure), c.kind != FailureKind::kNone);
  }
}

}  // namespace
