// The README.txt of the Windows package (packaging/README-windows.txt): CR LF
// line ends, as Notepad and every Windows tool expect, kept so by git; German
// and English, each with the security notes.
#include <gtest/gtest.h>

#include <string>

#include "file_helpers.h"

namespace {

TEST(WindowsReadmeTest, HasCrLfLineEndsAndSecurityNotesInBothLanguages) {
  const std::string text =
      testing_files::ReadFile(std::string(TESTS_SOURCE_DIR) + "/../packaging/README-windows.txt");
  ASSERT_FALSE(text.empty());
  ASSERT_EQ(text.back(), '\n');
  for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
    ASSERT_TRUE(at > 0 && text[at - 1] == '\r') << "a line end without CR at byte " << at;
  }
  for (size_t at = text.find('\r'); at != std::string::npos; at = text.find('\r', at + 1)) {
    ASSERT_TRUE(at + 1 < text.size() && text[at + 1] == '\n') << "a lone CR at byte " << at;
  }
  const size_t english = text.find("\r\nENGLISH\r\n");
  ASSERT_NE(english, std::string::npos);
  const std::string german = text.substr(0, english);
  const std::string in_english = text.substr(english);
  for (const char* note : {"kryptographischen Zufallsquelle", "16384 Bytes", "many-time",
                           "getrennt", "\"Siegel\"", "das Siegel auch entfernen"}) {
    EXPECT_NE(german.find(note), std::string::npos) << note;
  }
  for (const char* note : {"cryptographic random source", "16384 bytes", "many-time pad",
                           "keep it apart", "\"Siegel\"", "remove the\r\n  seal"}) {
    EXPECT_NE(in_english.find(note), std::string::npos) << note;
  }
}

}  // namespace
