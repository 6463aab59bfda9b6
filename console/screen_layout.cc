#include "console/screen_layout.h"

#include <algorithm>
#include <vector>

#include "console/escape_sequences.h"
#include "console/text_units.h"

namespace console {

namespace {

constexpr char kCarriageReturn = '\r';
constexpr char kLineFeed = '\n';
constexpr char kBackspace = '\b';
constexpr char kTab = '\t';
constexpr unsigned char kFirstPrintable = 0x20;
constexpr unsigned char kDeleteCharacter = 0x7F;
constexpr unsigned char kLastC1 = 0x9F;
constexpr char kReplacementCharacter[] = "\xef\xbf\xbd";  // U+FFFD
constexpr int kTabStop = 8;

struct Cell {
  int row;
  int column;
};

// Places a character `width` cells wide at `at`, wrapping when it does not
// fit; returns where it lands and moves `at` behind it.
Cell Place(Cell* at, int width, int columns) {
  if (at->column + width > columns && at->column > 0) *at = {at->row + 1, 0};
  Cell placed = *at;
  at->column += width;
  return placed;
}

// The cell before which offset `cursor` stands, and the end of the text.
// Returns true when the text fills its last row: the terminal then keeps the
// cursor at the margin, and the end lies at the start of the next row.
bool Lay(const ByteString& text, size_t cursor, int columns, int start_column, Cell* cursor_cell,
         Cell* end) {
  if (start_column >= columns) start_column = columns - 1;
  Cell at = {0, start_column};
  *cursor_cell = {-1, 0};
  for (size_t position = 0; position < text.size(); position += UnitLength(text, position)) {
    Cell placed = Place(&at, UnitWidth(text, position), columns);
    if (position == cursor) *cursor_cell = placed;
  }
  bool at_margin = at.column >= columns;
  if (at_margin) at = {at.row + 1, 0};
  *end = at;
  if (cursor_cell->row < 0) *cursor_cell = at;
  return at_margin;
}

// The row of the cell after the last unit of text[from, to), laid from the
// start column: the cursor's row when `to` is the cursor.
int EndRow(const ByteString& text, size_t from, size_t to, int columns, int start_column) {
  Cell cursor_cell, end;
  Lay(text.substr(from, to - from), 0, columns, start_column, &cursor_cell, &end);
  return end.row;
}

// The first unit index in [low, high] from which text[starts[i], to) ends
// above row `rows`; `high` when none before it does. More text takes no
// fewer rows.
size_t FirstFitting(const ByteString& text, const std::vector<size_t>& starts, size_t low,
                    size_t high, size_t to, int columns, int rows, int start_column) {
  while (low < high) {
    size_t middle = low + (high - low) / 2;
    if (EndRow(text, starts[middle], to, columns, start_column) < rows) {
      high = middle;
    } else {
      low = middle + 1;
    }
  }
  return high;
}

// The first byte shown: from the previous one, forward until the cursor's
// row fits, or back while the whole rest still fits. Only the rows x columns
// units before the cursor or the end can fit.
size_t ViewStart(const ByteString& text, size_t cursor, int columns, int rows, int start_column,
                 size_t previous) {
  std::vector<size_t> starts;  // unit starts, then the end
  for (size_t at = 0; at < text.size(); at += UnitLength(text, at)) starts.push_back(at);
  starts.push_back(text.size());
  size_t cursor_index = std::lower_bound(starts.begin(), starts.end(), cursor) - starts.begin();
  size_t start_index =
      std::upper_bound(starts.begin(), starts.end(), previous) - starts.begin() - 1;
  if (start_index > cursor_index) start_index = cursor_index;
  const size_t screen = static_cast<size_t>(rows) * static_cast<size_t>(columns);
  if (EndRow(text, starts[start_index], cursor, columns, start_column) >= rows) {
    size_t low = cursor_index > screen ? cursor_index - screen : 0;
    if (low < start_index + 1) low = start_index + 1;
    start_index =
        FirstFitting(text, starts, low, cursor_index, cursor, columns, rows, start_column);
  } else if (EndRow(text, starts[start_index], text.size(), columns, start_column) < rows) {
    size_t last = starts.size() - 1;
    size_t low = last > screen ? last - screen : 0;
    if (low < start_index) {
      start_index =
          FirstFitting(text, starts, low, start_index, text.size(), columns, rows, start_column);
    }
  }
  return starts[start_index];
}

// The end of what fits in `rows` rows from `start`.
size_t ViewEnd(const ByteString& text, size_t start, int columns, int rows, int start_column) {
  Cell at = {0, start_column};
  size_t end = start;
  while (end < text.size()) {
    Cell next = at;
    Place(&next, UnitWidth(text, end), columns);
    if (next.row >= rows || (next.column >= columns && next.row + 1 >= rows)) break;
    at = next;
    end += UnitLength(text, end);
  }
  return end;
}

}  // namespace

int AdvanceColumn(int column, const ByteString& text, int columns) {
  Cell at = {0, column};
  size_t position = 0;
  while (position < text.size()) {
    char byte = text[position];
    unsigned value = static_cast<unsigned char>(byte);
    if (byte == kCarriageReturn || byte == kLineFeed) {
      at.column = 0;
    } else if (byte == kBackspace) {
      if (at.column > 0) at.column = (at.column >= columns ? columns : at.column) - 1;
    } else if (byte == kTab) {
      int next = (at.column / kTabStop + 1) * kTabStop;
      at.column = at.column >= columns - 1 ? at.column : (next < columns ? next : columns - 1);
    } else if (value >= kFirstPrintable && value != kDeleteCharacter) {
      Place(&at, UnitWidth(text, position), columns);
      position += UnitLength(text, position);
      continue;
    }
    ++position;
  }
  return at.column;
}

ByteString VisibleText(const ByteString& text, bool utf8) {
  ByteString shown;
  shown.reserve(text.size());
  for (size_t position = 0; position < text.size();) {
    size_t length = MultiByteLength(text, position, nullptr);
    if (!utf8 && length > 0) {
      shown.append(length, '?');
      position += length;
      continue;
    }
    unsigned value = static_cast<unsigned char>(text[position]);
    // A C1 control written in UTF-8: C2 80 to C2 9F.
    bool c1_character = length == 2 && value == 0xC2 &&
                        static_cast<unsigned char>(text[position + 1]) <= kLastC1;
    if (length > 0 && !c1_character) {
      shown.append(text, position, length);
      position += length;
      continue;
    }
    if (c1_character) ++position;
    position += 1;
    bool passes = (value >= kFirstPrintable && value < kDeleteCharacter) || value == '\a' ||
                  value == '\b' || value == '\t' || value == '\n' || value == '\r';
    if (!c1_character && !utf8 && value > kLastC1) passes = true;
    if (passes) {
      shown += static_cast<char>(value);
    } else if (!utf8) {
      shown += '?';
    } else if (value < kFirstPrintable || value == kDeleteCharacter) {
      // U+2400 + value, U+2421 for DEL: E2 90 80+value, E2 90 A1.
      unsigned low = value == kDeleteCharacter ? 0x21 : value;
      shown += "\xe2\x90";
      shown += static_cast<char>(0x80 + low);
    } else {
      shown += kReplacementCharacter;
    }
  }
  return shown;
}

int CursorRow(const ByteString& text, size_t cursor, int columns, int start_column) {
  Cell cursor_cell, end;
  Lay(text, cursor, columns, start_column, &cursor_cell, &end);
  return cursor_cell.row;
}

ByteString BuildRedraw(const ByteString& text, size_t cursor, int columns, int rows, bool utf8,
                       const ByteString& colour, LinePlacement* placement) {
  if (rows < 1) rows = 1;
  size_t start =
      ViewStart(text, cursor, columns, rows, placement->start_column, placement->view_start);
  size_t stop = ViewEnd(text, start, columns, rows, placement->start_column);
  if (stop < cursor) stop = cursor;
  const ByteString shown = text.substr(start, stop - start);
  Cell cursor_cell, end;
  bool at_margin =
      Lay(shown, cursor - start, columns, placement->start_column, &cursor_cell, &end);
  ByteString out = CursorUp(placement->cursor_row);
  out += kCarriageReturn;
  // A view from within the line has no prompt before it: nothing of an older
  // view or of a rewrapped line stays in front of it.
  if (start > 0) out += EraseInOwnColours(kEraseRight, colour);
  out += CursorRight(placement->start_column);
  out += VisibleText(shown, utf8);
  // Erasing at the margin would hit the last character: go on to the next
  // row first.
  if (at_margin) out += "\r\n";
  out += EraseInOwnColours(kEraseBelow, colour);
  out += CursorUp(end.row - cursor_cell.row);
  out += kCarriageReturn;
  out += CursorRight(cursor_cell.column);
  placement->cursor_row = cursor_cell.row;
  placement->view_start = start;
  placement->view_end = stop;
  return out;
}

}  // namespace console

