// A small program on the real terminal console, for the end-to-end tests:
// it draws colour lines, glyph bytes, a table of all 256 bytes and a title,
// rings the bell, then shows the code of every key it reads as "<code>,"
// until 'q'.
//
// Exit codes: 0 after 'q', 2 when asked to stop (SIGTERM, SIGHUP, SIGINT, a
// hang-up). '!' throws an exception nobody catches, to show the way out
// through std::terminate.
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "console/bcrt.h"
#include "platform/clock.h"
#include "platform/terminal_console.h"

int main() {
  pellin::TerminalConsole device;
  pellin::SystemClock clock;
  bcrt::Console console(device, clock);

  console.SetTextColor(14);  // yellow
  console.SetBackColor(1);   // on blue
  console.MoveCursor(1, 1);
  console.Write("COLOUR LINE");
  console.SetTextAttr(0x07);
  console.MoveCursor(1, 2);
  // Box line, block, and bytes a terminal would otherwise act on: each must
  // show as its code page 437 glyph.
  console.Write(std::string_view("glyphs:\xb3\xdb\x01\x1b\x9b\x7f\x00|", 15));
  console.Write("\a");
  device.SetTitle("Pellin \x1b]0;evil\x07 probe \x84");
  console.SetTextAttr(0x9F);  // white on a bright blue background
  console.MoveCursor(1, 3);
  console.Write("BRIGHT");
  console.SetTextAttr(0x07);
  // Every byte, 32 to a row, from row 6 on.
  pellin::Cell table[256];
  for (int byte = 0; byte < 256; ++byte) table[byte] = {static_cast<uint8_t>(byte), 0x07};
  for (int row = 0; row < 8; ++row) device.WriteCells(0, 5 + row, std::span(table + row * 32, 32));
  console.MoveCursor(70, 25);
  console.Write("corner");
  console.MoveCursor(1, 4);
  console.Write("keys:");

  for (;;) {
    const uint8_t code = console.ReadKeyCode();
    if (clock.StopRequested()) return 2;
    if (code == '!') throw std::runtime_error("the probe was asked to fail");
    console.Write(std::to_string(code) + ",");
    if (code == 'q') return 0;
  }
}
