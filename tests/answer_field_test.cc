/*
 * Checks how ParseAnswer cuts one answer field from a typed line or from a byte stream, and how
 * NameFromAnswer turns that field into a file name. One suite parses single lines both as a string
 * and as a stream, expecting the same answer from each. A second reads one stream with several
 * questions in turn, each taking what the previous field left. A third follows names as typed or
 * pasted through both functions.
 */
#include "console/answer_field.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console.h"
#include "file_helpers.h"

namespace console {
namespace {

// A stream over fixed bytes.
AnswerInput StreamOf(const std::string& bytes, size_t* position) {
  AnswerInput input;
  // The lambda keeps a reference to `bytes` and the caller's position pointer, so both must
  // outlive the returned input. Each call advances the shared position and gives kEndOfBytes once
  // it reaches the size.
  input.read_byte = [&bytes, position]() {
    if (*position == bytes.size()) return kEndOfBytes;
    // Going through unsigned char makes bytes 0x80 to 0xFF come back as 128 to 255 rather than as
    // negative values.
    return static_cast<int>(static_cast<unsigned char>(bytes[(*position)++]));
  };
  return input;
}

// Holds every byte from 32 to 255 except comma and double quote, which the cases show end or open
// a field. The leading x keeps the blank from being stripped as a leading one, so the answer
// equals the line.
std::string AllBytesFrom32() {
  std::string bytes = "x";  // so that the blank is not a leading one
  for (int byte = 32; byte <= 255; ++byte) {
    if (byte != ',' && byte != '"') bytes.push_back(static_cast<char>(byte));
  }
  return bytes;
}

// One typed line and its answer; a stream holding the same bytes gives the
// same answer.
struct LineCase {
  std::string line;
  std::string answer;
};

std::vector<LineCase> LineCases() {
  // The 5000-byte line shows the cut at kAnswerLimit. With kAnswerLimit - 1 bytes followed by a
  // two-byte character, the character would cross the limit and is dropped whole.
  const std::string long_line(5000, 'y');
  return {
      {"", ""},
      {"    ", ""},
      {"  x  ", "x  "},
      {"\t \tname.txt", "name.txt"},
      {"a,b", "a"},
      {",a", ""},
      {"\" a, b \"c", " a, b "},
      {"  \"open to the end, too", "open to the end, too"},
      {"\"\"", ""},
      {"a\"b\"", "a\"b\""},
      {long_line, std::string(kAnswerLimit, 'y')},
      {std::string(kAnswerLimit - 1, 'y') + "\xc3\xa4", std::string(kAnswerLimit - 1, 'y')},
      {"\"" + long_line + "\"", std::string(kAnswerLimit, 'y')},
      {AllBytesFrom32(), AllBytesFrom32()},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
}

class LineTest : public testing::TestWithParam<LineCase> {};

// The same bytes are parsed as a line and through StreamOf, so the two entry points must agree. A
// failure message shows at most 40 bytes of the input.
TEST_P(LineTest, GivesTheFieldAsAStreamOfItsBytesDoes) {
  const LineCase& c = GetParam();
  EXPECT_EQ(ParseAnswer(c.line), c.answer) << "line: " << c.line.substr(0, 40);
  size_t position = 0;
  AnswerInput stream = StreamOf(c.line, &position);
  EXPECT_EQ(ParseAnswer(stream), c.answer) << "stream: " << c.line.substr(0, 40);
}

// Named by the line, spelled.
INSTANTIATE_TEST_SUITE_P(AnswerField, LineTest, testing::ValuesIn(LineCases()),
                         [](const testing::TestParamInfo<LineCase>& info) {
                           return testing_files::SpelledName(info.param.line);
                         });

// Redirected input: several questions read one stream; what a field leaves
// is there for the next one.
struct StreamCase {
  std::string input;
  std::vector<std::string> answers;
};

std::vector<StreamCase> StreamCases() {
  // For example, "a,b\n" gives a, then b, then an empty answer at the end of input. With 4100 a's
  // followed by " ,b", the first field stops at kAnswerLimit, and the next question reads the four
  // a's left over with their blank. An invalid lead byte such as 0xFF counts as one byte and stays
  // in the field, while its continuation byte starts the next field.
  return {
      {"a,b\n", {"a", "b", ""}},
      {"x\r\ny\rz\nw", {"x", "y", "z", "w", ""}},
      {"\r\n\nv", {"", "", "v"}},
      {"\"q\"  ,r\n", {"q", "r"}},
      {"\"q\"  \r\nr", {"q", "r"}},
      {"\"q\" s,t\n", {"q", "s", "t"}},
      {"\"open\nnext\n", {"open", "next", ""}},
      {"  \n x \n", {"", "x "}},
      {std::string(4100, 'a') + " ,b\n", {std::string(kAnswerLimit, 'a'), "aaaa ", "b"}},
      {std::string(kAnswerLimit, 'a') + "  ,b\n", {std::string(kAnswerLimit, 'a'), "b"}},
      // Cut on a character boundary: a character across the limit goes whole.
      {std::string(kAnswerLimit - 1, 'a') + "\xc3\xa4,b\n",
       {std::string(kAnswerLimit - 1, 'a'), "b"}},
      {std::string(kAnswerLimit - 2, 'a') + "\xe6\x97\xa5 ,b\n",
       {std::string(kAnswerLimit - 2, 'a'), "b"}},
      {std::string(kAnswerLimit - 1, 'a') + "\xf0\x9f\x98\x80x,b\n",
       {std::string(kAnswerLimit - 1, 'a'), "x", "b"}},
      {std::string(kAnswerLimit - 2, 'a') + "\xc3\xa4\xc3\xa4,b\n",
       {std::string(kAnswerLimit - 2, 'a') + "\xc3\xa4", "\xc3\xa4", "b"}},
      {std::string(kAnswerLimit - 1, 'a') + "\xff\xa4,b\n",
       {std::string(kAnswerLimit - 1, 'a') + "\xff", "\xa4", "b"}},
      {"", {"", "", ""}},
  };
}

class StreamTest : public testing::TestWithParam<StreamCase> {};

TEST_P(StreamTest, IsSharedBySuccessiveQuestions) {
  const StreamCase& c = GetParam();
  // One position is shared by every question of a case, so the last expected answers check reads
  // made after the stream has ended.
  size_t position = 0;
  AnswerInput stream = StreamOf(c.input, &position);
  for (size_t i = 0; i < c.answers.size(); ++i) {
    EXPECT_EQ(ParseAnswer(stream), c.answers[i])
        << "input: " << c.input.substr(0, 40) << " question " << i + 1;
  }
}

// Named by the input, spelled.
INSTANTIATE_TEST_SUITE_P(AnswerField, StreamTest, testing::ValuesIn(StreamCases()),
                         [](const testing::TestParamInfo<StreamCase>& info) {
                           return testing_files::SpelledName(info.param.input);
                         });

// A name typed, pasted from a file manager or copied from a shell: the line
// as typed, through the answer field, to the name the run opens.
struct NameCase {
  const char* name;
  std::string line;
  std::string file_name;
};

std::vector<NameCase> NameCases() {
  // Single quotes keep blanks and backslashes literally, and a backslash before a blank outside
  // quotes becomes a blank. A quote without its partner stays in the name as typed.
  return {
      {"plain", "x.txt", "x.txt"},
      {"trailing blanks and tab", "x.txt  \t", "x.txt"},
      {"single quotes pasted", "'/root/x.txt' ", "/root/x.txt"},
      {"double quotes pasted", " \"/root/x y.txt\" ", "/root/x y.txt"},
      {"double quotes keep a comma", "\"a,b\"", "a,b"},
      {"comma still ends a field", "a,b", "a"},
      {"quotes inside single quotes", "'it''s'", "it''s"},
      {"blanks inside single quotes stay", "' x '", " x "},
      {"escaped blanks", "my\\ file\\ .txt", "my file .txt"},
      {"escaped blank kept inside quotes", "'my\\ file'", "my\\ file"},
      {"other backslashes stay", "C:\\x\\y", "C:\\x\\y"},
      {"trailing backslash", "x\\", "x\\"},
      {"escaped trailing blank", "x\\ ", "x "},
      {"escaped blank before a blank", "x\\  ", "x "},
      {"one quote only", "'x", "'x"},
      {"quotes that do not match", "'x\"", "'x\""},
      {"a lone quote", "'", "'"},
      {"empty quotes", "''", ""},
      {"blanks only", "   ", ""},
      {"empty", "", ""},
  };
}

class TypedNameTest : public testing::TestWithParam<NameCase> {};

TEST_P(TypedNameTest, IsTheFileName) {
  const NameCase& c = GetParam();
  // The line goes through ParseAnswer first, so field rules such as a comma ending the field apply
  // before the name rules.
  EXPECT_EQ(NameFromAnswer(ParseAnswer(c.line)), c.file_name);
}

INSTANTIATE_TEST_SUITE_P(AnswerField, TypedNameTest, testing::ValuesIn(NameCases()),
                         [](const testing::TestParamInfo<NameCase>& info) {
                           return testing_files::CaseName(info.param.name);
                         });

}  // namespace
}  // namespace console

