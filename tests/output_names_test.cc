// What may stand at a name a run writes: nothing or a regular file. A link,
// a device, a pipe, a socket or a folder at an output's name is refused
// before the source is read, and stays exactly as it was.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "fault_runs.h"

namespace {

using testing_files::ReadFile;
using testing_files::RunOptions;
using testing_files::RunProgram;
using testing_files::RunResult;
using testing_files::TempFolder;
using testing_files::WriteFile;

// What stands at an output's name before the run.
enum class Kind { kNothing, kFile, kLinkToFile, kDanglingLink, kDevice, kFifo, kSocket, kFolder };

struct KindCase {
  const char* title;
  Kind kind;
  const char* cause;  // in the refusal's cause line; nullptr: the run goes ahead
};

const KindCase kKinds[] = {
    {"nothing", Kind::kNothing, nullptr},
    {"a regular file", Kind::kFile, nullptr},
    {"a link to a file", Kind::kLinkToFile, "symbolischer Link"},
    {"a link to nothing", Kind::kDanglingLink, "symbolischer Link"},
    {"a device node", Kind::kDevice, "Geraet"},
    {"a FIFO", Kind::kFifo, "benannte Pipe"},
    {"a socket", Kind::kSocket, "Socket"},
    {"a folder", Kind::kFolder, "Ordner"},
};

// The output names: which program writes there, with which arguments.
struct NameCase {
  const char* title;
  bool decrypter;
  const char* name;  // the output's name in the folder
  std::vector<std::string> arguments;
};

const NameCase kNames[] = {
    {"the container", false, "data.bin.VNZ", {"data.bin"}},
    {"the key file", false, "data.bin.VNS", {"data.bin"}},
    {"-k", false, "stick.VNS", {"--ersetzen", "-k", "stick.VNS", "data.bin"}},
    {"the target", true, "data.bin", {"--ersetzen", "data.bin.VNZ"}},
    {"-o", true, "out.bin", {"--ersetzen", "-o", "out.bin", "data.bin.VNZ"}},
};

// Makes `kind` at `path`. False when the system does not let us (a device
// node needs a privilege).
bool Make(Kind kind, const std::string& path, const std::string& folder) {
  switch (kind) {
    case Kind::kNothing: return true;
    case Kind::kFile:
      WriteFile(path, "the user's older file");
      return chmod(path.c_str(), 0640) == 0;
    case Kind::kLinkToFile:
      WriteFile(folder + "/victim", "must stay as it is");
      return symlink("victim", path.c_str()) == 0;
    case Kind::kDanglingLink: return symlink("nowhere", path.c_str()) == 0;
    case Kind::kDevice: return mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    case Kind::kFifo: return mkfifo(path.c_str(), 0644) == 0;
    case Kind::kSocket: {
      int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      if (fd < 0 || path.size() >= sizeof address.sun_path) return false;
      std::strcpy(address.sun_path, path.c_str());
      const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
      close(fd);
      return bound;
    }
    case Kind::kFolder:
      return mkdir(path.c_str(), 0750) == 0 && (WriteFile(path + "/inside", "kept"), true);
  }
  return false;
}

// Every entry of the folder, links not followed: type and mode, device
// number, and the bytes of a file or a link (its target) or the entries of
// a folder. Pipes and devices are never opened.
std::map<std::string, std::string> Entries(const std::string& folder) {
  std::map<std::string, std::string> entries;
  for (const std::string& name : testing_files::ListFolder(folder)) {
    const std::string path = folder + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    std::string entry = std::to_string(st.st_mode) + ":" + std::to_string(st.st_rdev) + ":";
    if (S_ISREG(st.st_mode)) entry += ReadFile(path);
    if (S_ISLNK(st.st_mode)) {
      char target[256];
      ssize_t size = readlink(path.c_str(), target, sizeof target);
      entry += std::string(target, size > 0 ? static_cast<size_t>(size) : 0);
    }
    if (S_ISDIR(st.st_mode)) {
      for (const auto& [inner, value] : Entries(path)) entry += inner + "=" + value + ";";
    }
    entries[name] = entry;
  }
  return entries;
}

// Every kind at every output name: nothing and a regular file are written
// over (with --ersetzen where a file is replaced only with consent); every
// other kind is refused with "Fehler beim Schreiben!" and a cause that
// says what stands there, before the source is read, with the folder
// unchanged to the last bit.
class OutputNameTest : public testing::TestWithParam<std::tuple<NameCase, KindCase>> {};

TEST_P(OutputNameTest, OnlyNothingOrARegularFileIsReplaced) {
  const NameCase& name_case = std::get<0>(GetParam());
  const KindCase& kind_case = std::get<1>(GetParam());
  TempFolder folder;
  if (name_case.decrypter) {
    WriteFile(folder.Path("data.bin.VNZ"), fault_runs::EncryptedFile(".VNZ"));
    WriteFile(folder.Path("data.bin.VNS"), fault_runs::EncryptedFile(".VNS"));
  } else {
    WriteFile(folder.Path("data.bin"), testing_files::RandomBytes(40000, 7));
  }
  if (!Make(kind_case.kind, folder.Path(name_case.name), folder.path)) {
    GTEST_SKIP() << kind_case.title << " cannot be made here";
  }
  const auto before = Entries(folder.path);
  RunOptions options;
  options.folder = folder.path;
  options.arguments = name_case.arguments;
  RunResult result =
      RunProgram(name_case.decrypter ? DECRYPTER_PATH : ENCRYPTER_PATH, "", options);
  if (kind_case.cause == nullptr) {
    EXPECT_EQ(result.exit_status, 0) << result.output << result.error;
    struct stat st;
    ASSERT_EQ(lstat(folder.Path(name_case.name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    return;
  }
  EXPECT_EQ(result.exit_status, 1) << result.output << result.error;
  EXPECT_NE(result.output.find("Fehler beim Schreiben!\r\n"), std::string::npos)
      << result.output;
  EXPECT_EQ(result.output.find("Starte"), std::string::npos) << result.output;
  EXPECT_NE(result.error.find(std::string(name_case.name) + ": dort steht"), std::string::npos)
      << result.error;
  EXPECT_NE(result.error.find(kind_case.cause), std::string::npos) << result.error;
  EXPECT_EQ(Entries(folder.path), before);
}

// "<kind> at <name>", as "AFolderAtTheKeyFile".
INSTANTIATE_TEST_SUITE_P(
    OutputNames, OutputNameTest, testing::Combine(testing::ValuesIn(kNames),
                                                  testing::ValuesIn(kKinds)),
    [](const testing::TestParamInfo<std::tuple<NameCase, KindCase>>& info) {
      return testing_files::CaseName(std::string(std::get<1>(info.param).title) + " at " +
                                     std::get<0>(info.param).title);
    });

// -o and -k name the pair's own files by any name that leads to them: the
// same file by a second name (a hard link) or by another path. Refused
// before anything is read, nothing changed, also with --ersetzen.
struct OwnFileCase {
  const char* title;
  bool decrypter;
  const char* linked;  // a second name made for this file of the pair, or nullptr
  std::vector<std::string> arguments;
  const char* cause;
};
const OwnFileCase kOwnFileCases[] = {
    {"-o the container", true, nullptr, {"-o", "data.bin.VNZ", "data.bin.VNZ"}, "Container"},
    {"-o the container by another path", true, nullptr,
     {"--ersetzen", "-o", "./sub/../data.bin.VNZ", "data.bin.VNZ"}, "Container"},
    {"-o the key file", true, nullptr, {"--ersetzen", "-o", "data.bin.VNS", "data.bin.VNZ"},
     "Schluesseldatei"},
    {"-o a second name of the key file", true, "data.bin.VNS",
     {"--ersetzen", "-o", "second", "data.bin.VNZ"}, "Schluesseldatei"},
    {"-o a second name of the container", true, "data.bin.VNZ",
     {"--ersetzen", "-o", "second", "data.bin.VNZ"}, "Container"},
    {"-k a second name of the container", false, "data.bin.VNZ",
     {"--ersetzen", "-k", "second", "data.bin"}, "Container"},
    {"-k a second name of the source", false, "data.bin",
     {"--ersetzen", "-k", "second", "data.bin"}, "Quelldatei"},
};

class PairsOwnFileTest : public testing::TestWithParam<OwnFileCase> {};

TEST_P(PairsOwnFileTest, IsRefusedAsAnOutput) {
  const OwnFileCase& c = GetParam();
  TempFolder folder;
  ASSERT_EQ(mkdir(folder.Path("sub").c_str(), 0755), 0);
  WriteFile(folder.Path("data.bin.VNZ"), fault_runs::EncryptedFile(".VNZ"));
  WriteFile(folder.Path("data.bin.VNS"), fault_runs::EncryptedFile(".VNS"));
  if (!c.decrypter) WriteFile(folder.Path("data.bin"), testing_files::RandomBytes(40000, 3));
  if (c.linked != nullptr) {
    ASSERT_EQ(link(folder.Path(c.linked).c_str(), folder.Path("second").c_str()), 0);
  }
  const auto before = Entries(folder.path);
  RunOptions options;
  options.folder = folder.path;
  options.arguments = c.arguments;
  RunResult result = RunProgram(c.decrypter ? DECRYPTER_PATH : ENCRYPTER_PATH, "", options);
  EXPECT_EQ(result.exit_status, 1) << result.output << result.error;
  EXPECT_NE(result.output.find("Fehler beim Schreiben!\r\n"), std::string::npos)
      << result.output;
  EXPECT_NE(result.error.find(c.cause), std::string::npos) << result.error;
  EXPECT_EQ(Entries(folder.path), before);
}

INSTANTIATE_TEST_SUITE_P(OutputNames, PairsOwnFileTest, testing::ValuesIn(kOwnFileCases),
                         testing_files::NameFromTitle());

}  // namespace
