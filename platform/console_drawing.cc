/*
 * Splits a byte string into drawing steps in one left-to-right scan. DrawingSteps hands each ESC [
 * sequence to AddSequence and each lone control byte to AddControl, and gathers every run of
 * printable bytes into one text step. AddSequence and AddControl append a step through Add only
 * for the few sequences and bytes that draw, and skip the rest. AddSequence returns the position
 * where the scan goes on.
 */
#include "platform/console_drawing.h"

namespace platform {

namespace {

constexpr char kEscape = '\x1b';
// Once the count reaches this, further digits are ignored, so the count stays below 100000 and
// cannot overflow: "1234567" stops at 12345.
constexpr int kLargestCount = 10000;

bool IsParameterByte(unsigned char byte) { return byte >= 0x30 && byte <= 0x3F; }
bool IsIntermediateByte(unsigned char byte) { return byte >= 0x20 && byte <= 0x2F; }
bool IsFinalByte(unsigned char byte) { return byte >= 0x40 && byte <= 0x7E; }

// The count of a cursor move: its one decimal parameter, 1 when there is
// none or it is 0.
int MoveCount(const ByteString& parameters) {
  int count = 0;
  for (char digit : parameters) {
    // Any byte that is not a digit, such as the ';' between two parameters, makes the whole count
    // 1.
    if (digit < '0' || digit > '9') return 1;
    if (count < kLargestCount) count = count * 10 + (digit - '0');
  }
  return count == 0 ? 1 : count;
}

void Add(std::vector<Drawing>* steps, DrawingStep step, int count = 1) {
  Drawing drawing;
  drawing.step = step;
  drawing.count = count;
  steps->push_back(drawing);
}

// The control sequence at `at` (ESC [ ...): adds its step, if it draws.
// Returns the position after it.
size_t AddSequence(const ByteString& bytes, size_t at, std::vector<Drawing>* steps) {
  // Skips ESC and '['; the caller has already checked that both bytes are there.
  size_t end = at + 2;
  while (end < bytes.size() && IsParameterByte(static_cast<unsigned char>(bytes[end]))) ++end;
  const ByteString parameters = bytes.substr(at + 2, end - at - 2);
  while (end < bytes.size() && IsIntermediateByte(static_cast<unsigned char>(bytes[end]))) ++end;
  // A sequence cut off by the end, or ended by a byte that is no final byte, adds nothing. The
  // scan goes on at that byte, which the caller then reads again as ordinary input.
  if (end == bytes.size() || !IsFinalByte(static_cast<unsigned char>(bytes[end]))) return end;
  // Erasures count only in their default form, with no parameter or "0": "\x1b[2J" draws nothing.
  const bool plain = parameters.empty() || parameters == "0";
  switch (bytes[end]) {
    case 'A': Add(steps, DrawingStep::kCursorUp, MoveCount(parameters)); break;
    case 'C': Add(steps, DrawingStep::kCursorRight, MoveCount(parameters)); break;
    case 'H':
      // Only the bare form moves the cursor home; one with a position, such as "\x1b[1;1H", draws
      // nothing.
      if (parameters.empty()) Add(steps, DrawingStep::kCursorHome);
      break;
    case 'J':
      if (plain) Add(steps, DrawingStep::kEraseBelow);
      break;
    case 'K':
      if (plain) Add(steps, DrawingStep::kEraseRight);
      break;
    default: break;
  }
  return end + 1;
}

// A control byte's step, if it draws.
void AddControl(char byte, std::vector<Drawing>* steps) {
  switch (byte) {
    case '\r': Add(steps, DrawingStep::kCarriageReturn); break;
    case '\n': Add(steps, DrawingStep::kLineFeed); break;
    case '\b': Add(steps, DrawingStep::kBackspace); break;
    case '\t': Add(steps, DrawingStep::kTab); break;
    case '\a': Add(steps, DrawingStep::kBell); break;
    default: break;
  }
}

}  // namespace

std::vector<Drawing> DrawingSteps(const ByteString& bytes) {
  std::vector<Drawing> steps;
  size_t at = 0;
  while (at < bytes.size()) {
    const unsigned char byte = static_cast<unsigned char>(bytes[at]);
    // An ESC that is not followed by '[', even as the last byte, falls to the control-byte branch,
    // and AddControl drops it.
    if (byte == kEscape && at + 1 < bytes.size() && bytes[at + 1] == '[') {
      at = AddSequence(bytes, at, &steps);
    } else if (byte < 0x20 || byte == 0x7F) {
      AddControl(static_cast<char>(byte), &steps);
      ++at;
    } else {
      size_t end = at;
      // A text run takes every byte from 0x20 up except DEL, including bytes 0x80 and above, so a
      // UTF-8 character stays whole within one step.
      while (end < bytes.size() && static_cast<unsigned char>(bytes[end]) >= 0x20 &&
             bytes[end] != 0x7F) {
        ++end;
      }
      Drawing text;
      text.text = bytes.substr(at, end - at);
      steps.push_back(text);
      at = end;
    }
  }
  return steps;
}

}  // namespace platform
