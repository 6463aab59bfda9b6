#include "console/screen_layout.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "console/escape_sequences.h"
#include "file_helpers.h"

namespace console {
namespace {

const char kWide[] = "\xe6\x97\xa5";  // two cells
const char kUmlaut[] = "\xc3\xa4";    // one cell

class ScreenLayoutTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr); }
};

struct ColumnCase {
  int column;
  std::string text;
  int columns;
  int end_column;
};

std::vector<ColumnCase> ColumnCases() {
  return {
      {0, "abc", 10, 3},
      {2, "ab\rc", 10, 1},
      {0, "x\r\n", 10, 0},
      {3, "\t", 10, 8},
      {8, "\t", 10, 9},
      {0, "a\b", 10, 0},
      {0, "0123456789", 10, 10},  // waits at the margin
      {0, "0123456789x", 10, 1},
      {9, kWide, 10, 2},
      {0, std::string(kUmlaut) + kWide, 10, 3},
      {0, "\a", 10, 0},
  };
}

class ColumnTest : public ScreenLayoutTest, public testing::WithParamInterface<ColumnCase> {};

TEST_P(ColumnTest, FollowsThroughWrittenText) {
  const ColumnCase& c = GetParam();
  EXPECT_EQ(AdvanceColumn(c.column, c.text, c.columns), c.end_column)
      << testing::PrintToString(c.text) << " from " << c.column;
}

// "From<column>_<text spelled>_Width<columns>".
INSTANTIATE_TEST_SUITE_P(ScreenLayout, ColumnTest, testing::ValuesIn(ColumnCases()),
                         [](const testing::TestParamInfo<ColumnCase>& info) {
                           return "From" + std::to_string(info.param.column) + "_" +
                                  testing_files::SpelledName(info.param.text) + "_Width" +
                                  std::to_string(info.param.columns);
                         });

struct RedrawCase {
  int start_column;
  int cursor_row;
  std::string text;
  size_t cursor;
  int columns;
  std::string bytes;
  int new_cursor_row;
};

std::vector<RedrawCase> RedrawCases() {
  const std::string row_of_34(34, 'x');
  const std::string letters25 = "abcdefghijklmnopqrstuvwxy";
  return {
      {6, 0, "abc", 3, 40, "\r\x1b[6Cabc\x1b[J\r\x1b[9C", 0},
      {6, 0, "abc", 1, 40, "\r\x1b[6Cabc\x1b[J\r\x1b[7C", 0},
      // Filling the row: on to the next one before erasing.
      {6, 0, row_of_34, 34, 40, "\r\x1b[6C" + row_of_34 + "\r\n\x1b[J\r", 1},
      {6, 0, row_of_34, 33, 40, "\r\x1b[6C" + row_of_34 + "\r\n\x1b[J\x1b[1A\r\x1b[39C", 0},
      // Back from a lower row; the freed rows are blanked.
      {6, 1, "ab", 1, 40, "\x1b[1A\r\x1b[6Cab\x1b[J\r\x1b[7C", 0},
      {0, 0, letters25, 5, 10, "\r" + letters25 + "\x1b[J\x1b[2A\r\x1b[5C", 0},
      {0, 0, letters25, 12, 10, "\r" + letters25 + "\x1b[J\x1b[1A\r\x1b[2C", 1},
      // A wide character that does not fit wraps whole.
      {8, 0, std::string("a") + kWide, 1, 10, std::string("\r\x1b[8Ca") + kWide + "\x1b[J\r", 1},
      {0, 0, std::string(kUmlaut) + kWide + "b", 5, 10,
       std::string("\r") + kUmlaut + kWide + "b\x1b[J\r\x1b[3C", 0},
      // Bytes that are no character, and C1 controls, show as visible cells.
      {0, 0, "a\x9b\xc3" "b", 4, 40, "\ra\xef\xbf\xbd\xef\xbf\xbd" "b\x1b[J\r\x1b[4C", 0},
      // Nothing left: everything from the start on is blanked.
      {5, 2, "", 0, 40, "\x1b[2A\r\x1b[5C\x1b[J\r\x1b[5C", 0},
  };
}

class RedrawTest : public ScreenLayoutTest, public testing::WithParamInterface<RedrawCase> {};

TEST_P(RedrawTest, RepaintsBlanksAndPlacesTheCursor) {
  const RedrawCase& c = GetParam();
  LinePlacement placement{c.start_column, c.cursor_row};
  EXPECT_EQ(BuildRedraw(c.text, c.cursor, c.columns, 25, true, "", &placement), c.bytes)
      << testing::PrintToString(c.text) << " cursor " << c.cursor;
  EXPECT_EQ(placement.cursor_row, c.new_cursor_row) << testing::PrintToString(c.text);
  EXPECT_EQ(placement.start_column, c.start_column);
}

// "Column<start>Row<row>_<text spelled>_Cursor<cursor>_Width<columns>".
INSTANTIATE_TEST_SUITE_P(ScreenLayout, RedrawTest, testing::ValuesIn(RedrawCases()),
                         [](const testing::TestParamInfo<RedrawCase>& info) {
                           const RedrawCase& c = info.param;
                           return "Column" + std::to_string(c.start_column) + "Row" +
                                  std::to_string(c.cursor_row) + "_" +
                                  testing_files::SpelledName(c.text) + "_Cursor" +
                                  std::to_string(c.cursor) + "_Width" + std::to_string(c.columns);
                         });

struct ViewCase {
  std::string title;
  size_t text_length;  // letters a..z repeated
  size_t cursor;
  size_t previous_start;
  size_t view_start;
  size_t view_end;
  int cursor_row;
};

const ViewCase kViewCases[] = {
    {"a short line whole", 20, 20, 0, 0, 20, 2},
    {"Home: from the start, as much as fits", 40, 0, 0, 0, 24, 0},
    {"End: the last rows", 40, 40, 0, 16, 40, 2},
    {"left of the view: it follows the cursor", 40, 10, 16, 10, 34, 0},
    {"within the view: it stays", 40, 20, 16, 16, 40, 0},
    {"the line shrank: back as far as the rest allows", 20, 5, 16, 0, 20, 1},
    {"300 bytes, Home", 300, 0, 276, 0, 24, 0},
};

// A line taller than the screen (here 10 columns and 3 rows, the line
// starting in column 5) shows the part around the cursor in the rows there
// are, never scrolling its first row away.
class TallLineTest : public ScreenLayoutTest, public testing::WithParamInterface<ViewCase> {};

TEST_P(TallLineTest, ShowsThePartAroundTheCursor) {
  const ViewCase& c = GetParam();
  std::string letters;
  for (int i = 0; i < 300; ++i) letters += static_cast<char>('a' + i % 26);
  const std::string text = letters.substr(0, c.text_length);
  LinePlacement placement{5, 1, c.previous_start, c.previous_start};
  const std::string bytes = BuildRedraw(text, c.cursor, 10, 3, true, "", &placement);
  EXPECT_EQ(placement.view_start, c.view_start);
  EXPECT_EQ(placement.view_end, c.view_end);
  EXPECT_EQ(placement.cursor_row, c.cursor_row);
  // A view from within the line blanks its first row first: no cells of an
  // older view, or of a line the terminal rewrapped, stay before it.
  const std::string start = c.view_start > 0 ? "\x1b[1A\r\x1b[K\x1b[5C" : "\x1b[1A\r\x1b[5C";
  EXPECT_EQ(bytes.substr(0, start.size()), start) << testing::PrintToString(bytes);
  EXPECT_NE(bytes.find(text.substr(c.view_start, c.view_end - c.view_start) + "\x1b[J"),
            std::string::npos)
      << testing::PrintToString(bytes);
}

INSTANTIATE_TEST_SUITE_P(ScreenLayout, TallLineTest, testing::ValuesIn(kViewCases),
                         testing_files::NameFromTitle());

// With a colour set, cells are blanked in the terminal's own colours (a
// light theme keeps no black rows), and the colour holds again afterwards.
TEST_F(ScreenLayoutTest, ErasesInTheTerminalsOwnColours) {
  const std::string red = ColourSequence(4, 0);
  LinePlacement placement{3, 0};
  EXPECT_EQ(BuildRedraw("ab", 2, 40, 25, true, red, &placement),
            "\r\x1b[3Cab\x1b[0m\x1b[J" + red + "\r\x1b[5C");
  // A view from within the line blanks its first row the same way.
  placement = LinePlacement{5, 0};
  const std::string bytes = BuildRedraw(std::string(40, 'x'), 40, 10, 3, true, red, &placement);
  const std::string start = "\r\x1b[0m\x1b[K" + red;
  EXPECT_EQ(bytes.substr(0, start.size()), start) << testing::PrintToString(bytes);
  EXPECT_EQ(bytes.find("\x1b[J"), bytes.find("\x1b[0m\x1b[J") + 4) << testing::PrintToString(bytes);
}

// After a resize a terminal rewraps the prompt with the line: the line
// starts where the prompt's cells end in the new width.
TEST_F(ScreenLayoutTest, CursorRowFollowsTheNewWidth) {
  const std::string line(60, 'x');
  EXPECT_EQ(CursorRow(line, 60, 80, 41 % 80), 1);  // 41 + 60 cells: row 1
  EXPECT_EQ(CursorRow(line, 10, 80, 41 % 80), 0);
  EXPECT_EQ(CursorRow(line, 60, 40, 41 % 40), 1);  // 1 + 60 cells
}

struct VisibleCase {
  std::string text;
  bool utf8;
  std::string shown;
};

const VisibleCase kVisibleCases[] = {
    {"a\x1b[7mb", true, "a\xe2\x90\x9b[7mb"},
    {"a\x1b[7mb", false, "a?[7mb"},
    {std::string("\0\x01\x1f\x7f", 4), true, "\xe2\x90\x80\xe2\x90\x81\xe2\x90\x9f\xe2\x90\xa1"},
    {"\a\b\t\n\r", true, "\a\b\t\n\r"},
    {"\x0b\x0c", false, "??"},
    // C1 controls and bytes that are no UTF-8 character: U+FFFD, or "?"
    // (C1) outside UTF-8, where the other bytes are characters.
    {"\x80\x9b\xc3\xa4 ~", true, "\xef\xbf\xbd\xef\xbf\xbd\xc3\xa4 ~"},
    {"\xc2\x9b[2J\xc3(\xff", true, "\xef\xbf\xbd[2J\xef\xbf\xbd(\xef\xbf\xbd"},
    {"\x80\x9b\xc3\xa4\xff", false, "????\xff"},
    // Outside UTF-8 every byte of a UTF-8 character is one "?"; a single
    // byte above the C1 range is the locale's own character.
    {"\xc3\x84\xe2\x82\xac\xe4X", false, "?????\xe4X"},
};

class VisibleTextTest : public ScreenLayoutTest, public testing::WithParamInterface<VisibleCase> {};

TEST_P(VisibleTextTest, ShowsControlBytesAsVisibleCells) {
  EXPECT_EQ(VisibleText(GetParam().text, GetParam().utf8), GetParam().shown);
}

// "<text spelled>_Utf8" or "_Other".
INSTANTIATE_TEST_SUITE_P(ScreenLayout, VisibleTextTest, testing::ValuesIn(kVisibleCases),
                         [](const testing::TestParamInfo<VisibleCase>& info) {
                           return testing_files::SpelledName(info.param.text) +
                                  (info.param.utf8 ? "_Utf8" : "_Other");
                         });

// Each visible cell takes one column.
TEST_F(ScreenLayoutTest, EachVisibleCellTakesOneColumn) {
  EXPECT_EQ(AdvanceColumn(0, VisibleText("\x1b\x7f", true), 80), 2);
  EXPECT_EQ(AdvanceColumn(0, VisibleText("\x9b\xc2\x9b\xc3", true), 80), 3);
}

TEST_F(ScreenLayoutTest, MapsConsoleColourBitsToSgr) {
  EXPECT_EQ(ColourSequence(4, 0), "\x1b[31;40m");
  EXPECT_EQ(ColourSequence(12, 0), "\x1b[91;40m");
  EXPECT_EQ(ColourSequence(1, 7), "\x1b[34;47m");
  EXPECT_EQ(ColourSequence(2 + 8, 6 + 8), "\x1b[92;103m");
  EXPECT_EQ(ColourSequence(0x14, 0x1F), "\x1b[31;107m");  // low four bits only
}

}  // namespace
}  // namespace console
