#include "console/key_presses.h"

#include "console/text_units.h"

namespace console {

namespace {

constexpr unsigned char kByteBackspace = 0x08;
constexpr unsigned char kByteTab = 0x09;
constexpr unsigned char kByteLineFeed = 0x0A;
constexpr unsigned char kByteCarriageReturn = 0x0D;
constexpr unsigned char kByteEscape = 0x1B;
constexpr unsigned char kByteBlank = 0x20;
constexpr unsigned char kByteDeleteCharacter = 0x7F;
constexpr unsigned char kCsiIntroducer = '[';
constexpr unsigned char kSs3Introducer = 'O';

// ECMA-48 control sequence byte classes.
bool IsParameterByte(unsigned byte) { return byte >= 0x30 && byte <= 0x3F; }
bool IsIntermediateByte(unsigned byte) { return byte >= 0x20 && byte <= 0x2F; }
bool IsFinalByte(unsigned byte) { return byte >= 0x40 && byte <= 0x7E; }

size_t Found(KeyCode code, size_t length, Key* key) {
  key->code = code;
  key->text.clear();
  return length;
}

bool AllDigits(const ByteString& text) {
  if (text.empty()) return false;
  for (char byte : text) {
    if (byte < '0' || byte > '9') return false;
  }
  return true;
}

// The parameters a key's sequence may carry: none, "n" or "n;m" (m the
// modifiers, which change no key here: Ctrl+Left is Left). Sets *number to n,
// empty for none. Returns false for any other parameters.
bool KeyParameters(const ByteString& parameters, ByteString* number) {
  size_t separator = parameters.find(';');
  *number = parameters.substr(0, separator);
  if (parameters.empty()) return true;
  if (!AllDigits(*number)) return false;
  return separator == ByteString::npos || AllDigits(parameters.substr(separator + 1));
}

// The keys with a letter as the final byte, in CSI and SS3. Returns false for
// a letter no key sends.
bool LetterKey(unsigned final_byte, KeyCode* code) {
  switch (final_byte) {
    case 'A': *code = KeyCode::kUp; return true;
    case 'B': *code = KeyCode::kDown; return true;
    case 'C': *code = KeyCode::kRight; return true;
    case 'D': *code = KeyCode::kLeft; return true;
    case 'H': *code = KeyCode::kHome; return true;
    case 'F': *code = KeyCode::kEnd; return true;
    case 'Z': *code = KeyCode::kTab; return true;  // Shift+Tab
    // The key pad's centre and F1 to F4: keys the editor does not use.
    case 'E':
    case 'G':
    case 'P':
    case 'Q':
    case 'R':
    case 'S': *code = KeyCode::kIgnored; return true;
    default: return false;
  }
}

// The keys "ESC [ n ~": Home, End and Delete; Insert, the page keys, F5 and
// up are keys the editor does not use.
KeyCode TildeKey(const ByteString& number) {
  if (number == "1" || number == "7") return KeyCode::kHome;
  if (number == "4" || number == "8") return KeyCode::kEnd;
  if (number == "3") return KeyCode::kDelete;
  return KeyCode::kIgnored;
}

// ESC before bytes that make no key's sequence: the Esc key; the rest are
// keys of their own.
size_t EscapeAlone(Key* key) { return Found(KeyCode::kEscape, 1, key); }

// "ESC [" parameters, intermediates, final byte; bytes from position 2.
size_t DecodeCsi(const ByteString& bytes, bool more_may_follow, Key* key) {
  size_t at = 2;
  while (at < bytes.size() && IsParameterByte(static_cast<unsigned char>(bytes[at]))) ++at;
  size_t parameters_end = at;
  while (at < bytes.size() && IsIntermediateByte(static_cast<unsigned char>(bytes[at]))) ++at;
  if (at == bytes.size()) return more_may_follow ? 0 : EscapeAlone(key);
  unsigned final_byte = static_cast<unsigned char>(bytes[at]);
  if (!IsFinalByte(final_byte)) return EscapeAlone(key);
  // Device attributes ("c") and mode reports ("$y"): a terminal's answer to
  // some program's query, no key.
  if (parameters_end > 2 && bytes[2] == '?' && (final_byte == 'c' || final_byte == 'y')) {
    Found(KeyCode::kTerminalReply, at + 1, key);
    key->text = bytes.substr(0, at + 1);
    return at + 1;
  }
  ByteString number;
  if (at != parameters_end || !KeyParameters(bytes.substr(2, at - 2), &number)) {
    return EscapeAlone(key);
  }
  KeyCode code = KeyCode::kIgnored;
  if (final_byte == '~' && !number.empty()) return Found(TildeKey(number), at + 1, key);
  // The Windows console's Esc key, which no typed bytes can be taken for.
  if (final_byte == 'u' && number == "27") return Found(KeyCode::kEscape, at + 1, key);
  if ((number.empty() || number == "1") && LetterKey(final_byte, &code)) {
    return Found(code, at + 1, key);
  }
  return EscapeAlone(key);
}

// Alt with a character: ESC before it. Returns 0 while the character may
// still be completed.
size_t DecodeAltCharacter(const ByteString& bytes, bool more_may_follow, Key* key) {
  bool cut_short = false;
  size_t length = MultiByteLength(bytes, 1, &cut_short);
  if (cut_short && more_may_follow) return 0;
  if (length == 0) length = 1;
  key->code = KeyCode::kCharacter;
  key->text = bytes.substr(1, length);
  return 1 + length;
}

size_t DecodeEscape(const ByteString& bytes, bool more_may_follow, Key* key) {
  if (bytes.size() == 1) return more_may_follow ? 0 : EscapeAlone(key);
  unsigned second = static_cast<unsigned char>(bytes[1]);
  if (second == kCsiIntroducer) {
    if (bytes.size() == 2 && !more_may_follow) return EscapeAlone(key);
    return DecodeCsi(bytes, more_may_follow, key);
  }
  if (second == kSs3Introducer) {
    if (bytes.size() == 2) return more_may_follow ? 0 : EscapeAlone(key);
    KeyCode code = KeyCode::kIgnored;
    if (!LetterKey(static_cast<unsigned char>(bytes[2]), &code)) return EscapeAlone(key);
    return Found(code, 3, key);
  }
  // Alt with a key that types a character inserts it, as a console does.
  if (second >= kByteBlank && second != kByteDeleteCharacter) {
    return DecodeAltCharacter(bytes, more_may_follow, key);
  }
  // Esc followed by another key (Esc, Enter, Backspace ...).
  return EscapeAlone(key);
}

}  // namespace

size_t DecodeKey(const ByteString& bytes, bool more_may_follow, Key* key) {
  unsigned first = static_cast<unsigned char>(bytes[0]);
  switch (first) {
    case kByteCarriageReturn:
    case kByteLineFeed: return Found(KeyCode::kEnter, 1, key);
    case kByteTab: return Found(KeyCode::kTab, 1, key);
    case kByteBackspace:
    case kByteDeleteCharacter: return Found(KeyCode::kBackspace, 1, key);
    case kByteEscape: return DecodeEscape(bytes, more_may_follow, key);
    default: break;
  }
  if (first < kByteBlank) return Found(KeyCode::kIgnored, 1, key);
  bool cut_short = false;
  size_t length = MultiByteLength(bytes, 0, &cut_short);
  if (cut_short && more_may_follow) return 0;
  if (length == 0) length = 1;
  key->code = KeyCode::kCharacter;
  key->text = bytes.substr(0, length);
  return length;
}

}  // namespace console
