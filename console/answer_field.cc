#include "console/answer_field.h"

#include "console/text_units.h"

namespace console {

namespace {

constexpr int kBlank = ' ';
constexpr int kTab = '\t';
constexpr int kQuote = '"';
constexpr int kComma = ',';
constexpr int kCarriageReturn = '\r';
constexpr int kLineFeed = '\n';

int PeekByte(AnswerInput& input) {
  if (input.next == kNoByteYet) input.next = input.read_byte();
  return input.next;
}

// Uses the byte looked at; the end of the stream stays the end.
void TakeByte(AnswerInput& input) {
  if (input.next != kEndOfBytes) input.next = kNoByteYet;
}

bool IsLineEnd(int byte) { return byte == kLineFeed || byte == kCarriageReturn; }

// Takes a line end that is next: LF, CR LF or CR alone.
void TakeLineEnd(AnswerInput& input) {
  int byte = PeekByte(input);
  TakeByte(input);
  if (byte == kCarriageReturn && PeekByte(input) == kLineFeed) TakeByte(input);
}

// After a field that ended without its delimiter: passes over blanks and one
// comma or line end; any other byte stays.
void TakeDelimiter(AnswerInput& input) {
  while (PeekByte(input) == kBlank) TakeByte(input);
  int byte = PeekByte(input);
  if (byte == kComma) {
    TakeByte(input);
  } else if (IsLineEnd(byte)) {
    TakeLineEnd(input);
  }
}

bool IsContinuation(int byte) { return byte >= 0x80 && byte <= 0xBF; }

// A full field ends on a character boundary: when its last bytes begin a
// UTF-8 character that the next byte continues, they go, and so do the
// character's bytes still in the input.
void CutAtCharacter(ByteString* field, AnswerInput& input) {
  const int next = PeekByte(input);
  if (!IsContinuation(next)) return;
  for (size_t back = 1; back <= 3 && back <= field->size(); ++back) {
    size_t start = field->size() - back;
    ByteString begun = field->substr(start) + static_cast<char>(next);
    bool cut_short = false;
    size_t length = MultiByteLength(begun, 0, &cut_short);
    if (length == 0 && !cut_short) continue;
    size_t left = (length == 0 ? 4 : length) - back;
    field->erase(start);
    for (; left > 0 && IsContinuation(PeekByte(input)); --left) TakeByte(input);
    return;
  }
}

}  // namespace

ByteString ParseAnswer(AnswerInput& input) {
  ByteString field;
  while (PeekByte(input) == kBlank || PeekByte(input) == kTab) TakeByte(input);
  bool quoted = PeekByte(input) == kQuote;
  if (quoted) TakeByte(input);
  for (;;) {
    int byte = PeekByte(input);
    if (byte == kEndOfBytes) return field;
    if (IsLineEnd(byte)) {
      TakeLineEnd(input);
      return field;
    }
    if (static_cast<int>(field.size()) == kAnswerLimit) {
      CutAtCharacter(&field, input);
      // A quoted field that is complete just here keeps its closing quote.
      if (quoted && byte == kQuote) TakeByte(input);
      TakeDelimiter(input);
      return field;
    }
    TakeByte(input);
    if (quoted ? byte == kQuote : byte == kComma) {
      if (quoted) TakeDelimiter(input);
      return field;
    }
    field.push_back(static_cast<char>(byte));
  }
}

ByteString ParseAnswer(const ByteString& line) {
  size_t position = 0;
  AnswerInput input;
  input.read_byte = [&line, &position]() {
    if (position == line.size()) return kEndOfBytes;
    return static_cast<int>(static_cast<unsigned char>(line[position++]));
  };
  return ParseAnswer(input);
}

ByteString NameFromAnswer(const ByteString& answer) {
  const size_t first = answer.find_first_not_of(" \t");
  if (first == ByteString::npos) return ByteString();
  size_t last = answer.find_last_not_of(" \t");
  // An escaped blank at the end is part of the name.
  if (answer[last] == '\\' && last + 1 < answer.size() && answer[last + 1] == kBlank) last += 1;
  ByteString name = answer.substr(first, last - first + 1);
  const char opening = name[0];
  if (name.size() >= 2 && (opening == '\'' || opening == kQuote) && name.back() == opening) {
    return name.substr(1, name.size() - 2);
  }
  ByteString unescaped;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '\\' && i + 1 < name.size() && name[i + 1] == kBlank) continue;
    unescaped += name[i];
  }
  return unescaped;
}

}  // namespace console
