#include "console/key_presses.h"

#include "console/answer_field.h"
#include "console/line_editor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file_helpers.h"

namespace console {
namespace {

struct KeyCase {
  std::string bytes;
  bool more_may_follow;
  size_t used;  // 0: wait for more
  KeyCode code;
};

const KeyCode kWait = KeyCode::kIgnored;  // no key yet: wait for more

const KeyCase kKeyCases[] = {
    {"\r", true, 1, KeyCode::kEnter},
    {"\nx", true, 1, KeyCode::kEnter},
    {"\t", true, 1, KeyCode::kTab},
    {"\x7f", true, 1, KeyCode::kBackspace},
    {"\b", true, 1, KeyCode::kBackspace},
    {"a", true, 1, KeyCode::kCharacter},
    {" ", true, 1, KeyCode::kCharacter},
    {"\x01", true, 1, KeyCode::kIgnored},
    {std::string(1, '\0'), true, 1, KeyCode::kIgnored},
    // Esc alone only once nothing follows in time; Esc before another key.
    {"\x1b", true, 0, kWait},
    {"\x1b", false, 1, KeyCode::kEscape},
    // Alt with a character types the character.
    {"\x1bx", true, 2, KeyCode::kCharacter},
    {"\x1b" "5", true, 2, KeyCode::kCharacter},
    {"\x1b\xc3\xa4", true, 3, KeyCode::kCharacter},
    {"\x1b\xc3", true, 0, kWait},
    // Alt with a key that types no character is the key; Alt+Enter is
    // ignored, Esc twice is Esc.
    {"\x1b\r", true, 2, KeyCode::kIgnored},
    {"\x1b\n", true, 2, KeyCode::kIgnored},
    {"\x1b\x7f", true, 2, KeyCode::kBackspace},
    {"\x1b\b", true, 2, KeyCode::kBackspace},
    {"\x1b\t", true, 2, KeyCode::kTab},
    {"\x1b\x01", true, 2, KeyCode::kIgnored},
    {"\x1b\x1b[A", true, 4, KeyCode::kUp},
    {"\x1b\x1b[D", true, 4, KeyCode::kLeft},
    {"\x1b\x1b", true, 0, kWait},
    {"\x1b\x1b", false, 2, KeyCode::kEscape},
    {"\x1b\x1b[", true, 0, kWait},
    {"\x1b[", true, 0, kWait},
    {"\x1b[", false, 2, KeyCode::kCharacter},
    {"\x1bO", true, 0, kWait},
    {"\x1bO", false, 2, KeyCode::kCharacter},
    // The sequences of the editing keys.
    {"\x1b[A", true, 3, KeyCode::kUp},
    {"\x1b[B", true, 3, KeyCode::kDown},
    {"\x1b[C", true, 3, KeyCode::kRight},
    {"\x1b[Dx", true, 3, KeyCode::kLeft},
    {"\x1bOA", true, 3, KeyCode::kUp},
    {"\x1bOB", true, 3, KeyCode::kDown},
    {"\x1bOC", true, 3, KeyCode::kRight},
    {"\x1bOD", true, 3, KeyCode::kLeft},
    {"\x1b[H", true, 3, KeyCode::kHome},
    {"\x1bOH", true, 3, KeyCode::kHome},
    {"\x1b[1~", true, 4, KeyCode::kHome},
    {"\x1b[7~", true, 4, KeyCode::kHome},
    {"\x1b[F", true, 3, KeyCode::kEnd},
    {"\x1bOF", true, 3, KeyCode::kEnd},
    {"\x1b[4~", true, 4, KeyCode::kEnd},
    {"\x1b[8~", true, 4, KeyCode::kEnd},
    {"\x1b[3~", true, 4, KeyCode::kDelete},
    // rxvt's forms: Shift (CSI) and Ctrl (SS3) with the lowercase arrows,
    // Ctrl "^", Ctrl+Shift "@", Shift "$" after the number.
    {"\x1b[a", true, 3, KeyCode::kUp},
    {"\x1b[d", true, 3, KeyCode::kLeft},
    {"\x1bOc", true, 3, KeyCode::kRight},
    {"\x1bOd", true, 3, KeyCode::kLeft},
    {"\x1b[7^", true, 4, KeyCode::kHome},
    {"\x1b[8^", true, 4, KeyCode::kEnd},
    {"\x1b[7$", true, 4, KeyCode::kHome},
    {"\x1b[8$x", true, 4, KeyCode::kEnd},
    {"\x1b[3$", true, 4, KeyCode::kDelete},
    {"\x1b[3^", true, 4, KeyCode::kDelete},
    {"\x1b[7@", true, 4, KeyCode::kHome},
    {"\x1b[11^", true, 5, KeyCode::kIgnored},
    {"\x1b[23$", true, 5, KeyCode::kIgnored},
    // Older xterms' modifiers in SS3; the key pad's Enter.
    {"\x1bO5D", true, 4, KeyCode::kLeft},
    {"\x1bOM", true, 3, KeyCode::kEnter},
    // The Linux console: F1 to F5 ignored whole.
    {"\x1b[[A", true, 4, KeyCode::kIgnored},
    {"\x1b[[E", true, 4, KeyCode::kIgnored},
    {"\x1b[[", true, 0, kWait},
    {"\x1b[[", false, 3, KeyCode::kIgnored},
    // Split sequences are waited for.
    {"\x1b[3", true, 0, kWait},
    {"\x1b[1;5", true, 0, kWait},
    {"\x1b[?1;2", true, 0, kWait},
    // The marks around pasted text.
    {"\x1b[200~x", true, 6, KeyCode::kPasteStart},
    {"\x1b[201~", true, 6, KeyCode::kPasteEnd},
    // With modifiers the keys themselves; Shift+Tab is Tab; the console's Esc.
    {"\x1b[1;5C", true, 6, KeyCode::kRight},
    {"\x1b[1;5D", true, 6, KeyCode::kLeft},
    {"\x1b[1;2H", true, 6, KeyCode::kHome},
    {"\x1b[3;5~", true, 6, KeyCode::kDelete},
    {"\x1b[Z", true, 3, KeyCode::kTab},
    {"\x1b[27u", true, 5, KeyCode::kEscape},
    // Known sequences of keys the editor does not use are ignored whole.
    {"\x1b[15~", true, 5, KeyCode::kIgnored},
    {"\x1b[2~", true, 4, KeyCode::kIgnored},
    {"\x1b[6;3~", true, 6, KeyCode::kIgnored},
    {"\x1bOP", true, 3, KeyCode::kIgnored},
    {"\x1b[1;5P", true, 6, KeyCode::kIgnored},
    {"\x1bOX", true, 3, KeyCode::kIgnored},
    {"\x1b[?1;2c", true, 7, KeyCode::kTerminalReply},
    {"\x1b[?25;1$y", true, 9, KeyCode::kTerminalReply},
    // Modified keys in CSI-u and modifyOtherKeys form: ignored, Ctrl+Enter
    // included; only the plain Esc of the Windows console is a key.
    {"\x1b[13;5u", true, 7, KeyCode::kIgnored},
    {"\x1b[13;2u", true, 7, KeyCode::kIgnored},
    {"\x1b[27;5;13~", true, 10, KeyCode::kIgnored},
    {"\x1b[27;5u", true, 7, KeyCode::kIgnored},
    // Unknown sequences are ignored whole, whatever their parameters,
    // intermediates and final byte.
    {"\x1b[2;3;4A", true, 8, KeyCode::kIgnored},
    {"\x1b[ q", true, 4, KeyCode::kIgnored},
    {"\x1b[>0;0;0c", true, 9, KeyCode::kIgnored},
    {"\x1b[5H", true, 4, KeyCode::kIgnored},
    {"\x1b[1;5a", true, 6, KeyCode::kIgnored},
    {"\x1b[200^", true, 6, KeyCode::kIgnored},
    {"\x1bOtto", true, 3, KeyCode::kIgnored},
    // A sequence still incomplete when nothing more comes is ignored; one
    // cut by a byte that does not belong in it is ignored up to that byte.
    {"\x1b[3", false, 3, KeyCode::kIgnored},
    {"\x1b[1;5", false, 5, KeyCode::kIgnored},
    {"\x1b[1\rx", true, 3, KeyCode::kIgnored},
    {"\x1b[1\x1b[A", true, 3, KeyCode::kIgnored},
    {"\x1bO\r", true, 2, KeyCode::kIgnored},
    {"\x1b[1\xc3\xa4", true, 3, KeyCode::kIgnored},
    // Endless parameters end at the limit.
    {"\x1b[" + std::string(40, '1'), true, kSequenceLimit, KeyCode::kIgnored},
    // UTF-8 characters are one key; other bytes single ones.
    {"\xc3\xa4x", true, 2, KeyCode::kCharacter},
    {"\xe6\x97\xa5", true, 3, KeyCode::kCharacter},
    {"\xf0\x9f\x98\x80", true, 4, KeyCode::kCharacter},
    {"\xc3", true, 0, kWait},
    {"\xe6\x97", true, 0, kWait},
    {"\xe6\x97", false, 1, KeyCode::kCharacter},
    {"\xc3x", true, 1, KeyCode::kCharacter},
    {"\xc0\x80", true, 1, KeyCode::kCharacter},
    {"\xed\xa0\x80", true, 1, KeyCode::kCharacter},
    {"\xa4", true, 1, KeyCode::kCharacter},
    {"\xff", true, 1, KeyCode::kCharacter},
};

class KeyBytesTest : public testing::TestWithParam<KeyCase> {};

TEST_P(KeyBytesTest, DecodeToTheirFirstKey) {
  const KeyCase& c = GetParam();
  Key key;
  size_t used = DecodeKey(c.bytes, c.more_may_follow, &key);
  std::string shown = testing::PrintToString(c.bytes) + (c.more_may_follow ? " more" : " end");
  EXPECT_EQ(used, c.used) << shown;
  if (used == 0) return;
  EXPECT_EQ(key.code, c.code) << shown;
  // Alt's ESC is no part of the character.
  size_t alt = c.bytes[0] == '\x1b' ? 1 : 0;
  std::string text = c.code == KeyCode::kCharacter ? c.bytes.substr(alt, used - alt) : "";
  if (c.code == KeyCode::kTerminalReply) text = c.bytes.substr(0, used);
  EXPECT_EQ(key.text, text) << shown;
}

// Named by the bytes, spelled, and "_End" when no more may follow.
INSTANTIATE_TEST_SUITE_P(Keys, KeyBytesTest, testing::ValuesIn(kKeyCases),
                         [](const testing::TestParamInfo<KeyCase>& info) {
                           return testing_files::SpelledName(info.param.bytes) +
                                  (info.param.more_may_follow ? "" : "_End");
                         });

// The answer of a question to which `bursts` are typed: the bytes of one
// burst come together, and a pause longer than kKeyFollowUpMs follows each.
// "(no Enter)" when the line is never finished.
std::string AnswerOfBursts(const std::vector<std::string>& bursts) {
  EditLineState line;
  PasteState paste;
  std::string pending;
  for (const std::string& burst : bursts) {
    pending += burst;
    while (!pending.empty()) {
      Key key;
      size_t used = DecodeKey(pending, true, &key);
      if (used == 0) used = DecodeKey(pending, false, &key);  // the pause came
      pending.erase(0, used);
      if (EditLine(&line, PastedKey(key, &paste), 80).finished) return ParseAnswer(line.text);
    }
  }
  return "(no Enter)";
}

struct BurstCase {
  const char* name;
  std::vector<std::string> bursts;
  std::string answer;
};

const BurstCase kBurstCases[] = {
    {"LinuxConsoleF1IsIgnored", {"name", "\x1b[[A", "\r"}, "name"},
    {"LinuxConsoleHome", {"bc\x1b[1~a\r"}, "abc"},
    {"RxvtCtrlLeft", {"abc\x1bOdX\r"}, "abXc"},
    {"RxvtShiftLeft", {"abc\x1b[dX\r"}, "abXc"},
    {"RxvtCtrlHome", {"abc\x1b[7^X\r"}, "Xabc"},
    {"RxvtShiftEnd", {"abc\x1b[7$X\x1b[8$Y\r"}, "XabcY"},
    {"AltLeftOfPuttyAndUrxvt", {"abc\x1b\x1b[DX\r"}, "abXc"},
    {"AltBackspaceIsBackspace", {"abc\x1b\x7f\r"}, "ab"},
    {"AltEnterDoesNotFinish", {"abc\x1b\r", "d\r"}, "abcd"},
    {"CtrlEnterInCsiUIsIgnored", {"abc\x1b[13;5u", "d\r"}, "abcd"},
    {"CtrlEnterOfModifyOtherKeysIsIgnored", {"abc\x1b[27;5;13~", "d\r"}, "abcd"},
    {"UnknownSequenceLeavesTheLine", {"ab\x1b[2;3;4Acd\x1b[99~e\r"}, "abcde"},
    {"IncompleteSequenceBeforeAPause", {"ab\x1b[1;5", "c\r"}, "abc"},
    {"EscAloneClears", {"abc", "\x1b", "d\r"}, "d"},
    {"EscTwiceClears", {"abc", "\x1b\x1b", "d\r"}, "d"},
    {"EscThenSlowLetters", {"abcd", "\x1b", "OHans\r"}, "OHans"},
    // Esc, O and H typed within the follow-up time are Home.
    {"EscOHTypedFastIsHome", {"abcd\x1bOHans\r"}, "ansabcd"},
    {"AltLetterTypesTheLetter", {"ab\x1b" "c\r"}, "abc"},
    // A paste gives its first line; only a typed Enter finishes.
    {"PasteOfLinesGivesTheFirst", {"\x1b[200~name\necho PWNED\n\x1b[201~", "\r"}, "name"},
    {"PasteNeverFinishes", {"\x1b[200~name\r\x1b[201~"}, "(no Enter)"},
    {"PasteSplitOverBursts", {"a\x1b[200~b\r", "c\r", "\x1b[201~", "d\r"}, "abd"},
    {"PasteIsTextOnly", {"ab\x1b[200~c\x1b[D\x1b\x7f\x1b[201~d\r"}, "abcd"},
    {"PasteKeepsTabs", {"\x1b[200~a\tb\x1b[201~\r"}, "a       b"},
    {"EnterAfterPasteFinishes", {"x\x1b[200~y\x1b[201~\rz\r"}, "xy"},
};

class KeySequenceTest : public testing::TestWithParam<BurstCase> {};

TEST_P(KeySequenceTest, GivesTheAnswer) {
  EXPECT_EQ(AnswerOfBursts(GetParam().bursts), GetParam().answer);
}

INSTANTIATE_TEST_SUITE_P(Keys, KeySequenceTest, testing::ValuesIn(kBurstCases),
                         [](const testing::TestParamInfo<BurstCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace console
