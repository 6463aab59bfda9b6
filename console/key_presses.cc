#include "console/key_presses.h"

#include "console/text_units.h"
#include "platform/terminal.h"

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
// The Linux console's function keys: ESC [ [ and a letter.
constexpr unsigned char kLinuxFunctionKey = '[';
// rxvt's shifted editing keys end with "$", an intermediate byte.
constexpr unsigned char kRxvtShifted = '$';

// ECMA-48 control sequence byte classes.
bool IsParameterByte(unsigned byte) { return byte >= 0x30 && byte <= 0x3F; }
bool IsIntermediateByte(unsigned byte) { return byte >= 0x20 && byte <= 0x2F; }
bool IsFinalByte(unsigned byte) { return byte >= 0x40 && byte <= 0x7E; }

unsigned ByteAt(const ByteString& bytes, size_t at) {
  return static_cast<unsigned char>(bytes[at]);
}

size_t Found(KeyCode code, size_t length, Key* key) {
  key->code = code;
  key->text.clear();
  return length;
}

size_t Ignored(size_t length, Key* key) { return Found(KeyCode::kIgnored, length, key); }

bool AllDigits(const ByteString& text) {
  if (text.empty()) return false;
  for (char byte : text) {
    if (byte < '0' || byte > '9') return false;
  }
  return true;
}

// The parameters a key's sequence may carry: none, "n" or "n;m" (m the
// modifiers, which change no key here: Ctrl+Left is Left). Sets *number to n,
// empty for none, and *modified. Returns false for any other parameters.
bool KeyParameters(const ByteString& parameters, ByteString* number, bool* modified) {
  size_t separator = parameters.find(';');
  *number = parameters.substr(0, separator);
  *modified = separator != ByteString::npos;
  if (parameters.empty()) return true;
  if (!AllDigits(*number) && !(number->empty() && *modified)) return false;
  return !*modified || AllDigits(parameters.substr(separator + 1));
}

// The keys with a letter as the final byte, in CSI and SS3: xterm's, and
// rxvt's lowercase arrows (Shift in CSI, Ctrl in SS3). The key pad's centre,
// F1 to F4 and every other final byte are keys the editor does not use.
KeyCode LetterKey(unsigned final_byte) {
  switch (final_byte) {
    case 'A': case 'a': return KeyCode::kUp;
    case 'B': case 'b': return KeyCode::kDown;
    case 'C': case 'c': return KeyCode::kRight;
    case 'D': case 'd': return KeyCode::kLeft;
    case 'H': return KeyCode::kHome;
    case 'F': return KeyCode::kEnd;
    case 'Z': return KeyCode::kTab;  // Shift+Tab
    default: return KeyCode::kIgnored;
  }
}

// The keys "ESC [ n ~" (xterm, the Linux console; rxvt ends them with "^"
// for Ctrl, "@" for Ctrl+Shift, "$" for Shift): Home, End and Delete, and
// the marks around pasted text. Insert, the page keys and the function keys
// are keys the editor does not use.
KeyCode NumberedKey(const ByteString& number, unsigned final_byte) {
  if (number == "1" || number == "7") return KeyCode::kHome;
  if (number == "4" || number == "8") return KeyCode::kEnd;
  if (number == "3") return KeyCode::kDelete;
  if (final_byte == '~' && number == "200") return KeyCode::kPasteStart;
  if (final_byte == '~' && number == "201") return KeyCode::kPasteEnd;
  return KeyCode::kIgnored;
}

// The key of a whole CSI sequence of `length` bytes: parameters, no
// intermediates, final byte.
size_t CsiKey(const ByteString& parameters, unsigned final_byte, size_t length, Key* key) {
  ByteString number;
  bool modified = false;
  if (!KeyParameters(parameters, &number, &modified)) return Ignored(length, key);
  switch (final_byte) {
    case '~':
    case '^':
    case '@':
    case kRxvtShifted:
      return Found(number.empty() ? KeyCode::kIgnored : NumberedKey(number, final_byte), length,
                   key);
    case 'u':
      // CSI-u: only the console's Esc (platform::kEscapeKeyBytes) is a key
      // here; a modified key (Ctrl+Enter ...) is ignored.
      return Ignored(length, key);
    case 'a':
    case 'b':
    case 'c':
    case 'd':
      return Found(parameters.empty() ? LetterKey(final_byte) : KeyCode::kIgnored, length, key);
    default:
      break;
  }
  if (number.empty() || number == "1") return Found(LetterKey(final_byte), length, key);
  return Ignored(length, key);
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

// ESC [ [ and one byte: the Linux console's F1 to F5, ignored.
size_t DecodeLinuxFunctionKey(const ByteString& bytes, bool more_may_follow, Key* key) {
  if (bytes.size() == 3) return more_may_follow ? 0 : Ignored(3, key);
  return Ignored(IsFinalByte(ByteAt(bytes, 3)) ? 4 : 3, key);
}

// ESC [ parameters, intermediates, final byte.
size_t DecodeCsi(const ByteString& bytes, bool more_may_follow, Key* key) {
  if (bytes.size() == 2) return more_may_follow ? 0 : DecodeAltCharacter(bytes, false, key);
  if (ByteAt(bytes, 2) == kLinuxFunctionKey) {
    return DecodeLinuxFunctionKey(bytes, more_may_follow, key);
  }
  const size_t limit = bytes.size() < kSequenceLimit ? bytes.size() : kSequenceLimit;
  size_t at = 2;
  while (at < limit && IsParameterByte(ByteAt(bytes, at))) ++at;
  const size_t parameters_end = at;
  const ByteString parameters = bytes.substr(2, parameters_end - 2);
  if (at < bytes.size() && ByteAt(bytes, at) == kRxvtShifted && AllDigits(parameters)) {
    return CsiKey(parameters, kRxvtShifted, at + 1, key);
  }
  while (at < limit && IsIntermediateByte(ByteAt(bytes, at))) ++at;
  if (at == limit) {
    if (at < kSequenceLimit && more_may_follow) return 0;
    return Ignored(at, key);
  }
  const unsigned final_byte = ByteAt(bytes, at);
  if (!IsFinalByte(final_byte)) return Ignored(at, key);
  // Device attributes ("c") and mode reports ("$y"): a terminal's answer to
  // some program's query, no key.
  if (!parameters.empty() && parameters[0] == '?' && (final_byte == 'c' || final_byte == 'y')) {
    Found(KeyCode::kTerminalReply, at + 1, key);
    key->text = bytes.substr(0, at + 1);
    return at + 1;
  }
  if (at != parameters_end) return Ignored(at + 1, key);
  if (bytes.compare(0, at + 1, platform::kEscapeKeyBytes) == 0) {
    return Found(KeyCode::kEscape, at + 1, key);
  }
  return CsiKey(parameters, final_byte, at + 1, key);
}

// ESC O, parameters (older terminals put the modifiers there) and one final
// byte.
size_t DecodeSs3(const ByteString& bytes, bool more_may_follow, Key* key) {
  if (bytes.size() == 2) return more_may_follow ? 0 : DecodeAltCharacter(bytes, false, key);
  const size_t limit = bytes.size() < kSequenceLimit ? bytes.size() : kSequenceLimit;
  size_t at = 2;
  while (at < limit && IsParameterByte(ByteAt(bytes, at))) ++at;
  if (at == limit) {
    if (at < kSequenceLimit && more_may_follow) return 0;
    return Ignored(at, key);
  }
  const unsigned final_byte = ByteAt(bytes, at);
  if (!IsFinalByte(final_byte)) return Ignored(at, key);
  // The key pad's Enter in application mode is Enter.
  if (final_byte == 'M') return Found(KeyCode::kEnter, at + 1, key);
  return Found(LetterKey(final_byte), at + 1, key);
}

// Alt with a key that types no character: ESC before the key's own bytes.
size_t DecodeAltKey(const ByteString& bytes, bool more_may_follow, Key* key) {
  size_t used = DecodeKey(bytes.substr(1), more_may_follow, key);
  if (used == 0) return 0;
  if (key->code == KeyCode::kEnter) key->code = KeyCode::kIgnored;
  return 1 + used;
}

size_t DecodeEscape(const ByteString& bytes, bool more_may_follow, Key* key) {
  if (bytes.size() == 1) return more_may_follow ? 0 : Found(KeyCode::kEscape, 1, key);
  const unsigned second = ByteAt(bytes, 1);
  if (second == kCsiIntroducer) return DecodeCsi(bytes, more_may_follow, key);
  if (second == kSs3Introducer) return DecodeSs3(bytes, more_may_follow, key);
  if (second < kByteBlank || second == kByteDeleteCharacter) {
    return DecodeAltKey(bytes, more_may_follow, key);
  }
  // Alt with a key that types a character inserts it, as a console does.
  return DecodeAltCharacter(bytes, more_may_follow, key);
}

}  // namespace

size_t DecodeKey(const ByteString& bytes, bool more_may_follow, Key* key) {
  const unsigned first = ByteAt(bytes, 0);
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
