// The drawing steps the Windows console takes from the dialogue's bytes,
// checked where they are made: every byte the editor and the status line
// write is either a step or draws nothing.
#include "platform/console_drawing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/escape_sequences.h"
#include "console/screen_layout.h"

namespace platform {
namespace {

// The steps as short words, for comparing.
std::string Shown(const std::vector<Drawing>& steps) {
  std::string shown;
  for (const Drawing& drawing : steps) {
    switch (drawing.step) {
      case DrawingStep::kText: shown += "text(" + drawing.text + ") "; break;
      case DrawingStep::kCarriageReturn: shown += "CR "; break;
      case DrawingStep::kLineFeed: shown += "LF "; break;
      case DrawingStep::kBackspace: shown += "BS "; break;
      case DrawingStep::kTab: shown += "TAB "; break;
      case DrawingStep::kBell: shown += "BEL "; break;
      case DrawingStep::kCursorUp: shown += "up" + std::to_string(drawing.count) + " "; break;
      case DrawingStep::kCursorRight:
        shown += "right" + std::to_string(drawing.count) + " ";
        break;
      case DrawingStep::kCursorHome: shown += "home "; break;
      case DrawingStep::kEraseBelow: shown += "erase-below "; break;
      case DrawingStep::kEraseRight: shown += "erase-right "; break;
    }
  }
  return shown;
}

struct DrawingCase {
  const char* name;
  std::string bytes;
  std::string steps;
};

const DrawingCase kCases[] = {
    {"RedrawInAColour", "\x1b[2A\r\x1b[5Cab\x1b[0m\x1b[J\x1b[31;40m\r\x1b[7C",
     "up2 CR right5 text(ab) erase-below CR right7 "},
    {"WindowDrawnAfresh", "\x1b[H\x1b[J\r\x1b[K\x1b[3Cx", "home erase-below CR erase-right right3 text(x) "},
    {"ControlBytes", "a\r\nb\a\b\tc", "text(a) CR LF text(b) BEL BS TAB text(c) "},
    {"ModesDrawNothing", "\x1b[?25h\x1b[?2004hx\x1b[?2004l", "text(x) "},
    {"Utf8TextIsText", "\xc3\xa4\xe6\x97\xa5", "text(\xc3\xa4\xe6\x97\xa5) "},
    {"MoveOfZeroIsOne", "\x1b[0C\x1b[A", "right1 up1 "},
    {"OtherErasuresDrawNothing", "\x1b[2J\x1b[1K", ""},
    {"CutSequenceDrawsNothing", "x\x1b[3", "text(x) "},
    {"OtherControlBytesDrawNothing", std::string("a\x01\x7f" "b\x1b", 5), "text(a) text(b) "},
};

class DrawingStepsTest : public testing::TestWithParam<DrawingCase> {};

TEST_P(DrawingStepsTest, SplitsBytesIntoSteps) {
  EXPECT_EQ(Shown(DrawingSteps(GetParam().bytes)), GetParam().steps);
}

INSTANTIATE_TEST_SUITE_P(Bytes, DrawingStepsTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<DrawingCase>& info) {
                           return std::string(info.param.name);
                         });

// Every sequence the line editor's redraw writes is drawn: only steps and
// text come out, the text whole.
TEST(DrawingStepsTest, EveryRedrawByteIsDrawn) {
  console::LinePlacement placement{41, 2, 0, 0};
  const std::string text(150, 'x');
  const std::string bytes = console::BuildRedraw(text, 20, 40, 6, true, "", &placement);
  std::string drawn_text;
  for (const Drawing& drawing : DrawingSteps(bytes)) drawn_text += drawing.text;
  EXPECT_EQ(drawn_text, text.substr(placement.view_start,
                                    placement.view_end - placement.view_start));
  EXPECT_NE(Shown(DrawingSteps(bytes)).find("erase-below"), std::string::npos);
}

}  // namespace
}  // namespace platform
