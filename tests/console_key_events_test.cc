// Windows console key events through the one key table: the bytes each event
// stands for, decoded as the line editor decodes terminal bytes.
#include "platform/console_key_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/key_presses.h"
#include "console/line_editor.h"
#include "file_helpers.h"

namespace platform {
namespace {

using console::KeyCode;

// Builds a key-down event with the fields in the order pressed, repeat count, virtual key and
// character. A character of 0 stands for a key that types nothing, and a repeat greater than 1
// stands for a held key.
ConsoleKeyEvent Down(uint16_t virtual_key, char16_t character = 0, uint16_t repeat = 1) {
  return ConsoleKeyEvent{true, repeat, virtual_key, character};
}

// A release always has a repeat of 1. It can still carry a character: with Alt and the number pad,
// the character arrives only with Alt's release.
ConsoleKeyEvent Up(uint16_t virtual_key, char16_t character = 0) {
  return ConsoleKeyEvent{false, 1, virtual_key, character};
}

// Virtual keys of keys that type characters.
constexpr uint16_t kKeyA = 'A';
// Letter keys' virtual codes are their upper-case ASCII letters. That is why the cases also write
// 'B', 'C' or 'X' directly as virtual keys.
constexpr uint16_t kKeyE = 'E';
constexpr uint16_t kKeyM = 'M';
constexpr uint16_t kKeyOem7 = 0xDE;    // the key of Ä on a German layout
constexpr uint16_t kKeyPacket = 0xE7;  // characters from an input method
constexpr uint16_t kKeyF1 = 0x70;
constexpr uint16_t kKeyNumpad1 = 0x61;

// The keys the events' bytes decode to, as "code:text" strings.
std::vector<std::string> DecodedKeys(const std::vector<ConsoleKeyEvent>& events) {
  // One state serves the whole sequence because some keys depend on earlier events. A high
  // surrogate waits for its low half, and Alt's release delivers the number pad's character.
  KeyEventState state;
  ByteString bytes;
  for (const ConsoleKeyEvent& event : events) bytes += KeyEventBytes(event, &state);
  std::vector<std::string> keys;
  // Passing false means no more bytes will come, so the decoder resolves even an incomplete key
  // and each call takes bytes off the front.
  while (!bytes.empty()) {
    console::Key key;
    size_t used = console::DecodeKey(bytes, false, &key);
    // Uses the same "code:text" form that Shown builds, so the decoded list compares directly with
    // a case's expected keys.
    keys.push_back(std::to_string(static_cast<int>(key.code)) + ":" + key.text);
    bytes.erase(0, used);
  }
  return keys;
}

std::string Shown(KeyCode code, const std::string& text = "") {
  return std::to_string(static_cast<int>(code)) + ":" + text;
}

// Gives the events to feed in order and the keys they must decode to. An empty key list means the
// events yield no bytes at all, as with modifiers alone, releases alone or keys without a
// character.
struct EventCase {
  const char* what;
  std::vector<ConsoleKeyEvent> events;
  std::vector<std::string> keys;
};

// Virtual key 0 in the last case carries the characters of a console reply, and they must decode
// as one kTerminalReply rather than as Esc and letters. The surrogate pair combines into one code
// point above U+FFFF, hence four UTF-8 bytes.
const EventCase kEventCases[] = {
    {"a letter, pressed and released", {Down(kKeyA, u'a'), Up(kKeyA, u'a')},
     {Shown(KeyCode::kCharacter, "a")}},
    {"Shift+A",
     {Down(kVirtualKeyShift), Down(kKeyA, u'A'), Up(kKeyA, u'A'), Up(kVirtualKeyShift)},
     {Shown(KeyCode::kCharacter, "A")}},
    {"modifiers and Caps Lock alone",
     {Down(kVirtualKeyShift), Up(kVirtualKeyShift), Down(kVirtualKeyControl),
      Up(kVirtualKeyControl), Down(kVirtualKeyMenu), Up(kVirtualKeyMenu),
      Down(kVirtualKeyCapital), Up(kVirtualKeyCapital)},
     {}},
    {"releases alone", {Up(kKeyA, u'a'), Up(kVirtualKeyReturn, u'\r')}, {}},
    {"Enter", {Down(kVirtualKeyReturn, u'\r')}, {Shown(KeyCode::kEnter)}},
    {"Ctrl+Enter", {Down(kVirtualKeyReturn, u'\n')}, {Shown(KeyCode::kEnter)}},
    {"Ctrl+M", {Down(kKeyM, u'\r')}, {Shown(KeyCode::kEnter)}},
    {"Tab and Shift+Tab", {Down(kVirtualKeyTab, u'\t'), Down(kVirtualKeyTab, u'\t')},
     {Shown(KeyCode::kTab), Shown(KeyCode::kTab)}},
    {"Backspace", {Down(kVirtualKeyBack, u'\b')}, {Shown(KeyCode::kBackspace)}},
    {"Ctrl+Backspace", {Down(kVirtualKeyBack, 0x7F)}, {Shown(KeyCode::kBackspace)}},
    {"Esc", {Down(kVirtualKeyEscape, 0x1B)}, {Shown(KeyCode::kEscape)}},
    {"Esc, then a letter", {Down(kVirtualKeyEscape, 0x1B), Down(kKeyA, u'a')},
     {Shown(KeyCode::kEscape), Shown(KeyCode::kCharacter, "a")}},
    {"Delete", {Down(kVirtualKeyDelete)}, {Shown(KeyCode::kDelete)}},
    {"Home, End", {Down(kVirtualKeyHome), Down(kVirtualKeyEnd)},
     {Shown(KeyCode::kHome), Shown(KeyCode::kEnd)}},
    {"the arrows",
     {Down(kVirtualKeyLeft), Down(kVirtualKeyRight), Down(kVirtualKeyUp), Down(kVirtualKeyDown)},
     {Shown(KeyCode::kLeft), Shown(KeyCode::kRight), Shown(KeyCode::kUp), Shown(KeyCode::kDown)}},
    {"Insert, F1 and other keys without a character",
     {Down(kVirtualKeyInsert), Down(kKeyF1)}, {}},
    {"a held key repeats", {Down(kVirtualKeyLeft, 0, 3), Down(kKeyE, u'e', 2)},
     {Shown(KeyCode::kLeft), Shown(KeyCode::kLeft), Shown(KeyCode::kLeft),
      Shown(KeyCode::kCharacter, "e"), Shown(KeyCode::kCharacter, "e")}},
    {"a letter beyond ASCII as UTF-8", {Down(kKeyOem7, u'\u00e4')},
     {Shown(KeyCode::kCharacter, "\xc3\xa4")}},
    {"a character from an input method", {Down(kKeyPacket, u'\u65e5')},
     {Shown(KeyCode::kCharacter, "\xe6\x97\xa5")}},
    {"a pair of surrogates is one character",
     {Down(kKeyPacket, 0xD83D), Down(kKeyPacket, 0xDE00)},
     {Shown(KeyCode::kCharacter, "\xf0\x9f\x98\x80")}},
    {"halves of a pair alone are dropped",
     {Down(kKeyPacket, 0xDE00), Down(kKeyPacket, 0xD83D), Down(kKeyA, u'a')},
     {Shown(KeyCode::kCharacter, "a")}},
    {"Alt+0228 on the number pad: the character comes with Alt's release",
     {Down(kVirtualKeyMenu), Down(kKeyNumpad1), Up(kKeyNumpad1), Up(kVirtualKeyMenu, u'\u00e4')},
     {Shown(KeyCode::kCharacter, "\xc3\xa4")}},
    {"Ctrl+A, a control character", {Down(kKeyA, 0x01)}, {Shown(KeyCode::kIgnored)}},
    {"the console's answer to a query, put into the input as characters",
     {Down(0, 0x1B), Down(0, u'['), Down(0, u'?'), Down(0, u'1'), Down(0, u';'), Down(0, u'0'),
      Down(0, u'c')},
     {Shown(KeyCode::kTerminalReply, "\x1b[?1;0c")}},
};

class KeyEventsTest : public testing::TestWithParam<EventCase> {};

TEST_P(KeyEventsTest, BecomeTheEditorsKeys) {
  EXPECT_EQ(DecodedKeys(GetParam().events), GetParam().keys);
}

// Test names come from each case's description.
INSTANTIATE_TEST_SUITE_P(ConsoleKeyEvents, KeyEventsTest, testing::ValuesIn(kEventCases),
                         [](const testing::TestParamInfo<EventCase>& info) {
                           return testing_files::CaseName(info.param.what);
                         });

// The line a key sequence leaves: typed on a terminal (all bytes there at
// once, as when typed fast; an incomplete key resolved at their end), or as
// the console's key events.
std::string EditedLine(ByteString bytes) {
  // Passing true means more bytes may follow, so a key the bytes so far do not finish yields 0.
  // Because nothing more will come, the call with false then resolves it, as a terminal resolves
  // keys once input stops.
  console::EditLineState line;
  while (!bytes.empty()) {
    console::Key key;
    size_t used = console::DecodeKey(bytes, true, &key);
    if (used == 0) used = DecodeKey(bytes, false, &key);
    bytes.erase(0, used);
    console::EditLine(&line, key, 80);
  }
  return line.text;
}

// The console's events go through the same decoder and editor as terminal bytes, so any difference
// between the two paths lies only in the bytes the events become.
std::string EditedLine(const std::vector<ConsoleKeyEvent>& events) {
  KeyEventState state;
  ByteString bytes;
  for (const ConsoleKeyEvent& event : events) bytes += KeyEventBytes(event, &state);
  return EditedLine(bytes);
}

// Gives the terminal's bytes and the console's events for the same keys, plus the line both must
// leave. Esc cases may set a separate terminal line.
struct SameKeysCase {
  const char* what;
  std::string terminal_bytes;
  std::vector<ConsoleKeyEvent> events;
  std::string line;
  // Where a terminal's bytes are ambiguous by nature: Esc and keys typed
  // right after it read as one escape sequence there (ignored when unknown),
  // while the console's Esc is a key of its own. Empty: `line`.
  std::string terminal_line;
};

// One key table: what a terminal sends for a key edits as the console's
// event for it does, except where Esc and fast keys after it form a
// sequence on the terminal.
std::vector<SameKeysCase> SameKeysCases() {
  const ConsoleKeyEvent esc = Down(kVirtualKeyEscape, 0x1B);
  // Worked example for the first case. On the console Esc is its own key, so "abcd" is cleared and
  // "Otto" follows. On the terminal "\x1bOt" reads as one unknown sequence and is ignored, leaving
  // "abcd" plus "to", that is "abcdto".
  return {
      {"abcd, Esc, Otto typed fast", "abcd\x1bOtto",
       {Down(kKeyA, u'a'), Down('B', u'b'), Down('C', u'c'), Down('D', u'd'), esc,
        Down('O', u'O'), Down('T', u't'), Down('T', u't'), Down('O', u'o')},
       "Otto", "abcdto"},
      {"Esc before [ and a letter", "ab\x1b[x",
       {Down(kKeyA, u'a'), Down('B', u'b'), esc, Down(0xDD, u'['), Down('X', u'x')}, "[x", "ab"},
      {"Esc, then a cut sequence", "ab\x1b[1",
       {Down(kKeyA, u'a'), Down('B', u'b'), esc, Down(0xDD, u'['), Down('1', u'1')}, "[1", "ab"},
      {"Alt+x", "ab\x1bx",
       {Down(kKeyA, u'a'), Down('B', u'b'), Down(kVirtualKeyMenu), Down('X', u'x')}, "abx", ""},
      {"Shift+Tab", "a\x1b[Z",
       {Down(kKeyA, u'a'), Down(kVirtualKeyShift), Down(kVirtualKeyTab, u'\t')}, "a       ", ""},
      {"Ctrl+Left, Ctrl+Right", "ab\x1b[1;5DX\x1b[1;5CY",
       {Down(kKeyA, u'a'), Down('B', u'b'), Down(kVirtualKeyControl), Down(kVirtualKeyLeft),
        Down('X', u'X'), Down(kVirtualKeyRight), Down('Y', u'Y')},
       "aXbY", ""},
      {"F5 and F1", "a\x1b[15~\x1bOPb",
       {Down(kKeyA, u'a'), Down(0x74), Down(kKeyF1), Down('B', u'b')}, "ab", ""},
  };
}

class SameKeysTest : public testing::TestWithParam<SameKeysCase> {};

// When terminal_line is empty the terminal must give the same line as the console. The Alt+x case
// shows Esc followed by x editing like Alt held with x.
TEST_P(SameKeysTest, EditAlikeOnTerminalsAndTheConsole) {
  const SameKeysCase& c = GetParam();
  EXPECT_EQ(EditedLine(c.terminal_bytes), c.terminal_line.empty() ? c.line : c.terminal_line)
      << c.what << ", on a terminal";
  EXPECT_EQ(EditedLine(c.events), c.line) << c.what << ", on the console";
}

INSTANTIATE_TEST_SUITE_P(ConsoleKeyEvents, SameKeysTest, testing::ValuesIn(SameKeysCases()),
                         [](const testing::TestParamInfo<SameKeysCase>& info) {
                           return testing_files::CaseName(info.param.what);
                         });

// Trace: "ab", then Left puts the cursor at 1 and X gives "aXb". Home and Delete give "Xb", End,
// then ä gives "Xbä", and Backspace removes the whole two-byte ä. Tab pads with six spaces to
// column 8, and Enter finishes the line.
TEST(ConsoleKeyEventsTest, TypedEventsEditTheLine) {
  // "ab", Left, "X", Home, Delete, End, "\u00e4", Backspace, Tab, Enter.
  const std::vector<ConsoleKeyEvent> events = {
      Down(kKeyA, u'a'), Down('B', u'b'), Down(kVirtualKeyLeft), Down('X', u'X'),
      Down(kVirtualKeyHome), Down(kVirtualKeyDelete), Down(kVirtualKeyEnd),
      Down(kKeyOem7, u'\u00e4'), Down(kVirtualKeyBack, u'\b'), Down(kVirtualKeyTab, u'\t'),
      Down(kVirtualKeyReturn, u'\r')};
  KeyEventState state;
  ByteString bytes;
  for (const ConsoleKeyEvent& event : events) bytes += KeyEventBytes(event, &state);
  console::EditLineState line;
  bool finished = false;
  // Stops at the key that finishes the line, so any bytes after Enter would stay unread.
  while (!bytes.empty() && !finished) {
    console::Key key;
    bytes.erase(0, console::DecodeKey(bytes, false, &key));
    finished = console::EditLine(&line, key, 80).finished;
  }
  EXPECT_TRUE(finished);
  EXPECT_EQ(line.text, "Xb      ");
  // After the Tab, the cursor must sit at the end of the text, counted in bytes.
  EXPECT_EQ(line.cursor, line.text.size());
}

}  // namespace
}  // namespace platform
