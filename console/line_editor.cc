/*
 * Applies one decoded key at a time to a question's edit line. PastedKey first turns keys that
 * arrive inside a bracketed paste into what EditLine should see. Moves and deletions step over
 * whole units, so the cursor stays on a unit boundary.
 */
#include "console/line_editor.h"

#include "console/text_units.h"

namespace console {

namespace {

constexpr size_t kTabWidth = 8;

void Insert(EditLineState* line, const ByteString& bytes) {
  line->text.insert(line->cursor, bytes);
  line->cursor += bytes.size();
}

// Moves the cursor `count` units back (negative) or forward, but only when
// that many units are there.
void MoveUnits(EditLineState* line, int count) {
  size_t at = line->cursor;
  // When fewer units lie on that side than asked for, count stays non-zero and the cursor does not
  // move: Up by 80 columns with 30 units before the cursor does nothing.
  for (; count < 0 && at > 0; ++count) at = PreviousUnitStart(line->text, at);
  for (; count > 0 && at < line->text.size(); --count) at += UnitLength(line->text, at);
  if (count == 0) line->cursor = at;
}

}  // namespace

Key PastedKey(const Key& key, PasteState* paste) {
  if (key.code == KeyCode::kPasteStart) {
    *paste = PasteState{true, false};
  } else if (key.code == KeyCode::kPasteEnd) {
    *paste = PasteState{};
  } else if (!paste->pasting) {
    return key;
  } else if (key.code == KeyCode::kEnter) {
    // The line break is dropped and cut stays set until the end mark, so the later lines of the
    // paste never reach the editor.
    paste->cut = true;
  } else if (!paste->cut && (key.code == KeyCode::kCharacter || key.code == KeyCode::kTab)) {
    return key;
  }
  return Key{KeyCode::kIgnored, ByteString()};
}

EditOutcome EditLine(EditLineState* line, const Key& key, int columns) {
  EditOutcome outcome;
  switch (key.code) {
    case KeyCode::kEnter:
      line->cursor = line->text.size();
      outcome.finished = true;
      break;
    case KeyCode::kCharacter:
      Insert(line, key.text);
      break;
    case KeyCode::kTab:
      // Pads with blanks to the next multiple of eight units: with 10 units before the cursor, 8 -
      // 10 % 8 = 6 blanks bring it to 16.
      Insert(line, ByteString(kTabWidth - UnitsBefore(line->text, line->cursor) % kTabWidth, ' '));
      break;
    case KeyCode::kBackspace:
      if (line->cursor > 0) {
        size_t start = PreviousUnitStart(line->text, line->cursor);
        line->text.erase(start, line->cursor - start);
        line->cursor = start;
      }
      break;
    case KeyCode::kDelete:
      if (line->cursor == line->text.size()) {
        outcome.bell = true;
      } else {
        line->text.erase(line->cursor, UnitLength(line->text, line->cursor));
      }
      break;
    case KeyCode::kEscape:
      line->text.clear();
      line->cursor = 0;
      break;
    case KeyCode::kHome: line->cursor = 0; break;
    case KeyCode::kEnd: line->cursor = line->text.size(); break;
    case KeyCode::kLeft: MoveUnits(line, -1); break;
    case KeyCode::kRight: MoveUnits(line, 1); break;
    case KeyCode::kUp: MoveUnits(line, -columns); break;
    case KeyCode::kDown: MoveUnits(line, columns); break;
    case KeyCode::kIgnored:
    case KeyCode::kPasteStart:
    case KeyCode::kPasteEnd:
    case KeyCode::kTerminalReply: break;
  }
  return outcome;
}

}  // namespace console
