/*
 * Checks EditLine one key at a time: each case sets a line's text and cursor, applies one Key at a
 * width of kColumns, and compares the text, cursor, bell and finished flag that result. EditCases
 * builds the cases, and a parameterized gtest suite runs each one under a name built from its
 * line, cursor and key.
 */
#include "console/line_editor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file_helpers.h"

namespace console {
namespace {

struct EditCase {
  std::string text;
  // The cursor counts bytes, not characters: after "a" and the two-byte ae it stands at 3.
  size_t cursor;
  Key key;
  std::string edited_text;
  size_t edited_cursor;
  // The defaults let most cases give only text and cursor; Delete at the line's end expects the
  // bell, and Enter expects finished.
  bool bell = false;
  bool finished = false;
};

// Press makes a key without text; Type makes a character key that carries its bytes.
Key Press(KeyCode code) { return Key{code, ""}; }
Key Type(const std::string& text) { return Key{KeyCode::kCharacter, text}; }

// Rows are five columns wide, so Up from cursor 7 in "0123456789" lands on 2, while Up from 4 on
// the first row stays at 4.
constexpr int kColumns = 5;

// Tab pads with spaces to the next multiple of eight columns, counting characters: ae+"bc" at byte
// 4 sits at column 3, so five spaces follow and the cursor lands on byte 9.
std::vector<EditCase> EditCases() {
  const std::string ae = "\xc3\xa4";  // one unit of two bytes
  return {
      {"", 0, Type("a"), "a", 1},
      {"ac", 1, Type("b"), "abc", 2},
      {"ac", 1, Type(ae), "a" + ae + "c", 3},
      {"a", 1, Type("\xff"), "a\xff", 2},
      {"abc", 3, Press(KeyCode::kTab), "abc     ", 8},
      {"abcdefgh", 8, Press(KeyCode::kTab), "abcdefgh        ", 16},
      {"ab", 0, Press(KeyCode::kTab), "        ab", 8},
      {ae + "bc", 4, Press(KeyCode::kTab), ae + "bc     ", 9},
      {"abc", 3, Press(KeyCode::kBackspace), "ab", 2},
      {"abc", 0, Press(KeyCode::kBackspace), "abc", 0},
      {"a" + ae, 3, Press(KeyCode::kBackspace), "a", 1},
      {"abc", 1, Press(KeyCode::kDelete), "ac", 1},
      {ae + "b", 0, Press(KeyCode::kDelete), "b", 0},
      {"abc", 3, Press(KeyCode::kDelete), "abc", 3, true},
      {"abc", 2, Press(KeyCode::kEscape), "", 0},
      {"abc", 2, Press(KeyCode::kHome), "abc", 0},
      {"abc", 1, Press(KeyCode::kEnd), "abc", 3},
      {"abc", 0, Press(KeyCode::kLeft), "abc", 0},
      {"abc", 3, Press(KeyCode::kRight), "abc", 3},
      {"a" + ae, 3, Press(KeyCode::kLeft), "a" + ae, 1},
      {"a" + ae, 1, Press(KeyCode::kRight), "a" + ae, 3},
      {"0123456789", 7, Press(KeyCode::kUp), "0123456789", 2},
      {"0123456789", 4, Press(KeyCode::kUp), "0123456789", 4},
      {"0123456789", 5, Press(KeyCode::kDown), "0123456789", 10},
      {"0123456789", 6, Press(KeyCode::kDown), "0123456789", 6},
      {ae + ae + ae + ae + ae + "x", 11, Press(KeyCode::kUp), ae + ae + ae + ae + ae + "x", 2},
      {"abc", 1, Press(KeyCode::kEnter), "abc", 3, false, true},
      {"abc", 1, Press(KeyCode::kIgnored), "abc", 1},
  };
}

class EditTest : public testing::TestWithParam<EditCase> {};

TEST_P(EditTest, AppliesAKeyToLineAndCursor) {
  const EditCase& c = GetParam();
  EditLineState line{c.text, c.cursor};
  EditOutcome outcome = EditLine(&line, c.key, kColumns);
  EXPECT_EQ(line.text, c.edited_text);
  EXPECT_EQ(line.cursor, c.edited_cursor);
  EXPECT_EQ(outcome.bell, c.bell);
  EXPECT_EQ(outcome.finished, c.finished);
}

// Named by the line, spelled, the cursor, and the key's code and text:
// "abcAt3_Key5" for key code 5 at the end of "abc".
INSTANTIATE_TEST_SUITE_P(LineEditor, EditTest, testing::ValuesIn(EditCases()),
                         [](const testing::TestParamInfo<EditCase>& info) {
                           const EditCase& c = info.param;
                           std::string name = testing_files::SpelledName(c.text) + "At" +
                                              std::to_string(c.cursor) + "_Key" +
                                              std::to_string(static_cast<int>(c.key.code));
                           // Only character keys carry text, so only their names get its spelled
                           // bytes, which keeps the names of different typed keys apart.
                           if (!c.key.text.empty()) name += testing_files::SpelledName(c.key.text);
                           return name;
                         });

}  // namespace
}  // namespace console
