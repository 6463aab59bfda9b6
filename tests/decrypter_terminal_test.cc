// The decrypter on a terminal: the three questions show their prompts
// unchanged, and the answers typed to them are taken.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "decrypter_runs.h"
#include "test_files.h"
#include "tmux_window.h"

namespace {

TEST(DecrypterTerminal, PromptsAreShownUnchanged) {
  testing_files::TempFolder folder;
  const std::string source = testing_files::RandomBytes(1000, 11);
  ASSERT_TRUE(decrypter_runs::Encrypt(folder, source));
  testing_files::TerminalOptions options;
  options.folder = folder.path;
  options.columns = 200;
  options.rows = 40;
  options.typed_ahead = "data.bin.VNZ\rkey\rtarget\r";
  testing_files::TerminalSession session;
  ASSERT_TRUE(testing_files::StartOnTerminal(DECRYPTER_PATH, options, &session));
  testing_files::RunResult result = testing_files::FinishTerminal(&session, 10000);
  EXPECT_EQ(result.exit_status, 0) << "signal " << result.signal;
  // Each prompt as it is, its blank included, and the answer typed after it.
  const std::vector<std::string> rows =
      testing_files::ScreenRows(testing_files::ScreenAfter(result.output, folder, 200, 40));
  size_t at = 0;
  for (const char* shown : {"Bitte zu entschluesselnde Datei angeben! data.bin.VNZ",
                            "Bitte die Schluesseldatei angeben! key",
                            "Bitte die Zieldatei angeben! target", "Fertig."}) {
    at = std::find(rows.begin() + at, rows.end(), shown) - rows.begin();
    ASSERT_LT(at, rows.size()) << shown << " in " << testing::PrintToString(rows);
  }
  EXPECT_TRUE(testing_files::ReadFile(folder.Path("data.bin")) == source);
}

}  // namespace
