// A small dialogue for trying the console by hand and for the terminal tests:
// asks twice, shows the answers in red between brackets and a status in
// between, waits for a key.
#include "console/console.h"

using console::Ask;
using console::PrintLine;

int main() {
  PrintLine("Dialog");
  platform::ByteString first = console::Ask("Name: ");
  console::SetTextColour(console::kColourRed, console::kColourBlack);
  PrintLine("[" + first + "]");
  console::ShowStatus("1/2");
  console::ShowStatus("2/2");
  platform::ByteString second = Ask("Noch einer:");
  PrintLine("[" + second + "]");
  console::WaitForKey();
  PrintLine("Ende");
  console::EndProgram(0);
}
