#include "tools/status_panel.h"

#include <algorithm>
#include <iterator>

#include "console/colours.h"
#include "console/keyboard.h"
#include "console/number_text.h"
#include "console/screen_ops.h"
#include "link/clock_services.h"
#include "link/kv_link.h"
#include "link/registers.h"

namespace pellin {
namespace {

constexpr int64_t kValuesIntervalMs = 400;
constexpr int kDm205PauseMs = 2;

// The status bits the panel shows, with their labels and panel rows. Bit 15
// (Ready) is shown after "Ready" in row 2; bits 4 to 6 are not shown.
struct BitRow {
  int bit;
  const char* label;
  int row;
};
constexpr BitRow kBitRows[] = {
    {11, "Error Flag", 7},   {10, "Warning", 8},       {14, "Plate-Ready", 9},
    {1, "Plate Shovel", 11}, {2, "Plate xFer 1", 12},  {3, "Plate xFer 3", 13},
    {0, "ppSensor    ", 14}, {9, "Door closed", 16},   {8, "Gate closed", 17},
    {7, "Gate opened", 18},  {12, "System Init.", 20}, {13, "SMC Busy", 21},
};
constexpr int kReadyBit = 15;
constexpr int kWarningBit = 10;
constexpr int kWarningsRow = 5;

// Panel columns for a panel from screen column `left` to `width`: P is the
// panel's width, C the column where its right half begins.
struct Geometry {
  int P;
  int C;
  // Where the right half's values stand: just after "System Status  $".
  // On an 80-column screen that is the value column + 28, column 41; on a
  // wider one it moves with the label instead of running into it.
  int rightValues;
};

Geometry GeometryFor(int left, int width) {
  Geometry g{};
  g.P = width - left + 1;
  g.C = (width - left) / 2 + 3;
  g.rightValues = g.C + 16;
  return g;
}

std::string Padded(std::string text, size_t width) {
  if (text.size() < width) text.resize(width, ' ');
  return text;
}

void WriteAt(bcrt::Console& console, int column, int row, std::string_view text) {
  console.MoveCursor(column, row);
  console.Write(text);
}

}  // namespace

uint8_t PanelBack(const ShellState& p) { return colour::StatusBack(p.menu.Dm123Active); }

void OpenCommandArea(ToolsState& p) {
  bcrt::Console& console = p.console;
  console.SetWindow(1, 1, kCommandAreaRight, console.ScreenHeight());
  console.SetBackColor(colour::kNormalBack);
  console.ClearWindow();
  p.directScreen.commandColumn = 1;
  p.directScreen.shownFrom = 0;
  p.directScreen.commandRow = 1;
}

void OpenReplyArea(ConsoleState& p) {
  bcrt::Console& console = p.console;
  console.SetWindow(kReplyAreaLeft, 1, kReplyAreaRight, console.ScreenHeight());
  console.SetBackColor(colour::kReplyBack);
  console.ClearWindow();
}

void DrawStatusPanel(ToolsState& p, uint8_t textColour, uint8_t backColour) {
  bcrt::Console& console = p.console;
  const int width = console.ScreenWidth();
  console.SetWindow(kPanelLeft, 1, width, console.ScreenHeight());
  console.SetTextColor(textColour);
  console.SetBackColor(backColour);
  console.ClearWindow();
  const Geometry g = GeometryFor(kPanelLeft, width);

  WriteAt(console, 1, 1, " # " + std::to_string(p.device.SerialNumber));
  WriteAt(console, g.C - 8, 1, "ComPort " + RightAligned(p.menu.ComPort, 2) + " --");
  WriteAt(console, g.P - 8, 1, TimeText(TakeStamp(p)));
  NewLine(p);
  WriteAt(console, 1, 2, " Error ");
  WriteAt(console, g.C - 8, 2, "Process");
  WriteAt(console, g.P - 8, 2, "Ready");
  NewLine(p);
  if (p.device.ExtendedStatus) {
    // A full-width rule: the output driver wraps to the next row by itself.
    console.Write(std::string(static_cast<size_t>(g.P), '_'));
    NewLine(p);
    WriteAt(console, 2, kWarningsRow, "Warnings  $");
    WriteAt(console, g.C, kWarningsRow, "System Status  $");
    for (const BitRow& bit : kBitRows) WriteAt(console, g.C, bit.row, bit.label);
  } else {
    WriteAt(console, 1, 3, " SysStat $");
    WriteAt(console, 1, 5, " Ready");
  }
}

void SelectCommandArea(ToolsState& p) {
  bcrt::Console& console = p.console;
  console.SetWindow(1, 1, kCommandAreaRight, console.ScreenHeight());
  console.SetBackColor(colour::kNormalBack);
  console.SetTextColor(p.menu.Dm123Active ? colour::kUnlockedText : colour::kNormalText);
  console.MoveCursor(p.directScreen.commandColumn - p.directScreen.shownFrom,
                     p.directScreen.commandRow);
}

void SelectReplyArea(ConsoleState& p) {
  bcrt::Console& console = p.console;
  console.SetWindow(kReplyAreaLeft, 1, kReplyAreaRight, console.ScreenHeight());
  console.SetBackColor(colour::kReplyBack);
  console.SetTextColor(colour::kReplyText);
}

void SelectStatusPanel(ConsoleState& p, uint8_t textColour, uint8_t backColour) {
  bcrt::Console& console = p.console;
  console.SetWindow(kPanelLeft, 1, console.ScreenWidth(), console.ScreenHeight());
  console.SetTextColor(textColour);
  console.SetBackColor(backColour);
  console.MoveCursor(1, 1);
}

// Where the arrow stands while the port is not open (the room is short).
constexpr std::string_view kPortNotOpen = "no port";

bool ShowStatusValues(ToolsState& p, int panelLeft, int screenWidth, int valueColumn) {
  if (PollKey(p) == kEsc) return false;
  DirectCommandsScreen& screen = p.directScreen;
  if (screen.valuesShown && MsSince(p, screen.valuesTimer) < kValuesIntervalMs) return false;
  screen.valuesTimer = TakeStamp(p);
  screen.valuesShown = true;

  StatusValues& status = p.status;
  const bool extended = p.device.ExtendedStatus;
  // A port that is not open (or went away) has read nothing: the panel
  // says so, and shows no value that could be taken for a reading.
  const SerialDevice* device = p.ports.Device(p.menu.ComPort);
  const bool down = device == nullptr || device->Vanished();
  if (status.PollPhase != 1 && extended && !down) {
    // The newest reply was DM204.
    status.DeviceReady = BitSet(kReadyBit, status.StatusBits);
    if (BitSet(kWarningBit, status.StatusBits)) {
      status.WarningWord =
          static_cast<uint16_t>(KV_LibN::ReadDMValue(p, p.menu.ComPort, reg::kWarningWord));
      p.console.Pause(kDm205PauseMs);
    } else {
      status.WarningWord = 0;
    }
  }

  // Few writes, each a whole run: every console write is a screen update
  // of its own on the terminal, and this runs twice a second.
  bcrt::Console& console = p.console;
  const Geometry g = GeometryFor(panelLeft, screenWidth);
  const TimeStamp now = TakeStamp(p);
  // The arrow after the port, the blanks between, the time.
  const int arrowEnd = g.C + 5;
  const int gap = std::max(g.P - 8 - arrowEnd, 0);
  std::string arrow = status.PollPhase == 1 ? "->" : "<-";
  if (down)
    arrow = std::string(" ") + std::string(kPortNotOpen).substr(0, static_cast<size_t>(gap));
  WriteAt(console, g.C + 3, 1, Padded(arrow, static_cast<size_t>(gap) + 2) + TimeText(now));
  if (down) {
    const char dash = '-';
    WriteAt(console, 8, 2, "  -");
    WriteAt(console, g.P - 1, 2, std::string(1, dash));
    if (extended) {
      WriteAt(console, g.C, 2, "  -  ");
      WriteAt(console, valueColumn, kWarningsRow, "----");
      WriteAt(console, g.rightValues, kWarningsRow, "----");
      std::string column;
      for (int row = kBitRows[0].row; row <= kBitRows[std::size(kBitRows) - 1].row; ++row) {
        if (row != kBitRows[0].row) column.push_back('\n');
        for (const BitRow& bit : kBitRows) {
          if (bit.row == row) column += "-\b";
        }
      }
      WriteAt(console, g.rightValues, kBitRows[0].row, column);
    } else {
      WriteAt(console, 11, 3, "----");
      WriteAt(console, 8, 5, "-");
    }
    return true;
  }
  // The error number over three blanks, not two: it has up to three digits,
  // and a shorter one must not leave the last digit of the one before.
  WriteAt(console, 8, 2, Padded(std::to_string(status.StatusWord & 0xFF), 3));
  WriteAt(console, g.P - 1, 2, status.DeviceReady ? "1" : "0");
  if (extended) {
    const auto process = static_cast<uint8_t>(status.StatusWord >> 8);
    // Padded to the widest text ("15,15") for the same reason.
    WriteAt(
        console, g.C, 2,
        Padded(std::to_string(HiNibble(process)) + "," + RightAligned(LoNibble(process), 2), 5));
    WriteAt(console, valueColumn, kWarningsRow, WordHex(status.WarningWord));
    WriteAt(console, g.rightValues, kWarningsRow, WordHex(status.StatusBits));
    // The bit rows' values in one column, in one write: each value, a
    // Backspace back under it, a line feed down to the next row.
    std::string column;
    for (int row = kBitRows[0].row; row <= kBitRows[std::size(kBitRows) - 1].row; ++row) {
      if (row != kBitRows[0].row) column.push_back('\n');
      for (const BitRow& bit : kBitRows) {
        if (bit.row == row) column += BitSet(bit.bit, status.StatusBits) ? "1\b" : "0\b";
      }
    }
    WriteAt(console, g.rightValues, kBitRows[0].row, column);
  } else {
    // After their labels: " SysStat $" ends in column 10, " Ready" in 6.
    WriteAt(console, 11, 3, WordHex(status.StatusWord));
    WriteAt(console, 8, 5, status.DeviceReady ? "1" : "0");
  }
  return true;
}

}  // namespace pellin
