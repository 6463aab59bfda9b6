/*
 * Builds the control sequences that take numbers or a colour pair, from the constants in the
 * header: cursor moves, colour pairs turned from console bit order into SGR order, and erasures
 * kept out of a set background.
 */
#include "console/escape_sequences.h"

namespace console {

namespace {

constexpr int kColourBits = 0x0F;
constexpr int kBrightBit = 8;
constexpr int kForegroundBase = 30;
constexpr int kBrightForegroundBase = 90;
constexpr int kBackgroundBase = 40;
constexpr int kBrightBackgroundBase = 100;

// The colour bits (1 blue, 2 green, 4 red) as an SGR colour index (1 red,
// 2 green, 4 blue), plus the base for normal or bright.
int SgrColour(int colour, int base, int bright_base) {
  colour &= kColourBits;
  // Swaps bits 1 and 4 and keeps bit 2: red 4 gives index 1 and blue 1 gives index 4, so
  // foreground 12 (bright red) becomes 90 + 1 = 91.
  int index = ((colour & 1) << 2) | (colour & 2) | ((colour & 4) >> 2);
  return ((colour & kBrightBit) != 0 ? bright_base : base) + index;
}

ByteString Move(int count, char final_byte) {
  // Empty instead of a zero count, because a terminal reads a count of 0 as 1 and would move one
  // cell.
  if (count <= 0) return ByteString();
  return kControlSequence + platform::DecimalText(count) + final_byte;
}

}  // namespace

ByteString EraseInOwnColours(const char* erase, const ByteString& colour) {
  if (colour.empty()) return erase;
  return kResetColour + ByteString(erase) + colour;
}

ByteString CursorUp(int rows) { return Move(rows, 'A'); }

ByteString CursorRight(int columns) { return Move(columns, 'C'); }

ByteString ColourSequence(int foreground, int background) {
  using platform::DecimalText;
  return kControlSequence +
         DecimalText(SgrColour(foreground, kForegroundBase, kBrightForegroundBase)) + ";" +
         DecimalText(SgrColour(background, kBackgroundBase, kBrightBackgroundBase)) + "m";
}

}  // namespace console
