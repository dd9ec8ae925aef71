#include "tools/monitor_flags.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "console/colours.h"
#include "console/keyboard.h"
#include "console/screen_ops.h"
#include "link/kv_link.h"
#include "link/registers.h"
#include "shell/status_line.h"

namespace pellin {
namespace {

constexpr int kTableTop = 2;
constexpr int kRotationRow = 20;
constexpr int kCommandRow = 22;
constexpr int kReplyColumn = 15;
constexpr int kRotationReadings = 8;
constexpr size_t kEntryCells = 13;  // the typed text, the block cursor and blanks
constexpr char kBlockCursor = '\xDB';

// One row of the relay table: a label and the relay after it, on the left
// and (where there is one) on the right.
struct RelayRow {
  const char* leftLabel;
  int32_t leftRelay;
  const char* rightLabel;  // nullptr: the row has no right half
  int32_t rightRelay;
};

constexpr int32_t kNone = -1;

// Rows 2 to 17, and the groups in which they are read and written at once.
// Row 17 shows the z-init switch, relay 15: its label once named relay 13,
// which row 15 already shows.
constexpr RelayRow kRows[] = {
    {"P0     0000 ", reg::kCarouselP0, "   Rot.EN   0500 ", reg::kRotationEnable},
    {"Pn     0001 ", reg::kCarouselPn, "   GateEN   0501 ", reg::kGateEnable},
    {"GtClse 0002 ", reg::kGateClosedSwitch, "   Rot.Dir  0502 ", reg::kRotationDirection},
    {"GtOpen 0003 ", reg::kGateOpenSwitch, "   GateDir  0503 ", reg::kGateDirection},
    {"       0004 ", reg::kInput4, "   CarDrive 0504 ", reg::kCarouselDrive},
    {"F.Door 0005 ", reg::kFrontDoor, "   LED      0505 ", reg::kLed},
    {"SW 2E0 0006 ", reg::kSwitch2E0, nullptr, kNone},
    {"SW 2E1 0007 ", reg::kSwitch2E1, "   Acs.     1100 ", reg::kAccess},
    {"SW 2E2 0008 ", reg::kSwitch2E2, "   Shaker        ", reg::kTransferStationToShovel},
    {"SW 2E3 0009 ", reg::kSwitch2E3, "   SysAct   1801 ", reg::kCarouselActive},
    {"PltShv 0010 ", reg::kPlateOnShovelSensor, "   KeyVld        ", reg::kKeyValid},
    {"TrnIn  0011 ", reg::kTurnIn, nullptr, kNone},
    {"ShFrnt 0012 ", reg::kShovelFront, "   PlateReady    ", reg::kPlateReady},
    {"ShBk   0013 ", reg::kShovelBack, "   Ready    1915 ", reg::kReady},
    {"TrnOut 0014 ", reg::kTurnOut, nullptr, kNone},
    {"z-Init 0015 ", reg::kZInitSwitch, nullptr, kNone},
};
// Rows per group: 2-5, 6-8, 9-13, 14-17 (the last followed by the empty
// row 18).
constexpr size_t kGroupSizes[] = {4, 3, 5, 4};

// The places the table is drawn in, each written whole: the four groups of
// relay rows, the speeds, the carousel's position and the access words.
constexpr size_t kSpeedsPlace = std::size(kGroupSizes);
constexpr size_t kPositionPlace = kSpeedsPlace + 1;
constexpr size_t kAccessPlace = kSpeedsPlace + 2;

// What the rows showed on the last pass, by screen row. A value shorter than
// the last one leaves the rest of the row standing; those characters are
// blanked, so that nothing on screen reads as a value that was not read.
class RowWriter {
 public:
  explicit RowWriter(int width)
      : width_(width), lengths_(static_cast<size_t>(kCommandRow) + 1, 0) {}

  // Whether a place already shows this text, from the last pass; it is
  // remembered either way. What reads as it read last time is not drawn
  // again: a machine at rest then costs a pass of reads and no drawing.
  bool Shows(size_t place, const std::string& text) {
    std::optional<std::string>& shown = shown_[place];
    if (shown == text) return true;
    shown = text;
    return false;
  }

  // The row's text, the end of `text` from `from` on, cut to fit the row
  // without wrapping and padded over the end of what the row showed last
  // time; `already` cells of the row stand before it.
  void Fit(int row, std::string& text, size_t from, size_t already = 0) {
    const size_t room = static_cast<size_t>(width_ - 1) - already;
    if (text.size() - from > room) text.resize(from + room);
    size_t& last = lengths_[static_cast<size_t>(row)];
    const size_t total = already + (text.size() - from);
    if (total < last) text.append(last - total, ' ');
    last = total;
  }

  // A pass's texts are built here, in buffers kept from pass to pass: a
  // screen that reads the PLC all day then builds its rows without going
  // to the heap for each.
  std::string& Scratch(size_t which) {
    std::string& text = scratch_[which];
    text.clear();
    return text;
  }

 private:
  int width_;
  std::vector<size_t> lengths_;
  std::array<std::optional<std::string>, kAccessPlace + 1> shown_;
  std::array<std::string, 3> scratch_;
};

std::string Relay(ToolsState& p, int32_t relay) {
  const std::string state = KV_LibN::ReadRelay(p, p.menu.ComPort, relay);
  if (relay == reg::kReady && !state.empty() && (state == "1") != p.status.DeviceReady) {
    // The header shows Ready as the table has just read it.
    p.status.DeviceReady = state == "1";
    WriteStatusLine(p);
  }
  return KV_LibN::Shown(p, state);
}

std::string Word(ToolsState& p, uint16_t dm) {
  return KV_LibN::Shown(p, KV_LibN::ReadDM(p, p.menu.ComPort, dm));
}

void WriteTable(ToolsState& p, RowWriter& rows) {
  bcrt::Console& console = p.console;
  size_t next = 0;
  int row = kTableTop;
  for (size_t group = 0; group < std::size(kGroupSizes); ++group) {
    std::string& text = rows.Scratch(0);
    for (size_t i = 0; i < kGroupSizes[group]; ++i, ++next, ++row) {
      const RelayRow& r = kRows[next];
      const size_t from = text.size();
      text += r.leftLabel;
      text += Relay(p, r.leftRelay);
      if (r.rightLabel != nullptr) {
        text += r.rightLabel;
        text += Relay(p, r.rightRelay);
      }
      rows.Fit(row, text, from);
      text += "\r\n";
    }
    if (group + 1 == std::size(kGroupSizes)) {
      text += "\r\n";  // row 18 stays empty
      ++row;
    }
    if (rows.Shows(group, text)) {
      console.MoveCursor(1, row);
    } else {
      console.Write(text);
    }
  }
  std::string& speeds = rows.Scratch(0);
  speeds += "Set.Spd. DM91 ";
  speeds += Word(p, reg::kSetSpeed);
  speeds += "  aSlpe.DM92 ";
  speeds += Word(p, reg::kSlopeA);
  speeds += "  bSlpe.DM93 ";
  speeds += Word(p, reg::kSlopeB);
  rows.Fit(row, speeds, 0);
  speeds += "\r\n";
  if (rows.Shows(kSpeedsPlace, speeds)) {
    console.MoveCursor(1, row + 1);
  } else {
    console.Write(speeds);
  }
}

// Row 20: the carousel's position read up to eight times, fewer when a key
// comes; then the access words after it.
void WriteRotation(ToolsState& p, RowWriter& rows) {
  bcrt::Console& console = p.console;
  const int column = console.CursorColumn(), row = console.CursorRow();
  const auto room = static_cast<size_t>(console.ScreenWidth() - 1);
  // A key typed during a reading is taken into TypeAhead by the
  // transaction's own key checks, before the poll after it could report it:
  // a longer TypeAhead counts as a key too.
  const size_t typed = p.keyboard.TypeAhead.size();
  std::string& position = rows.Scratch(0);
  for (int i = 0; i < kRotationReadings; ++i) {
    console.MoveCursor(column, row);
    position = "Rot.Pos. DM01 ";
    position += Word(p, reg::kRotationalPosition);
    if (position.size() > room) position.resize(room);
    if (rows.Shows(kPositionPlace, position)) {
      console.MoveCursor(column + static_cast<int>(position.size()), row);
    } else {
      console.Write(position);
    }
    if (PollKey(p) != 0 || p.keyboard.TypeAhead.size() != typed) break;
  }
  std::string& access = rows.Scratch(1);
  access += "  Accs. DM00 ";
  access += Word(p, reg::kAccessCassette);
  access += "  AccV. DM02 ";
  access += Word(p, reg::kAccessValue);
  rows.Fit(row, access, 0, position.size());
  // They stand after the position, wherever that ends.
  std::string& place = rows.Scratch(2);
  place += std::to_string(position.size());
  place += ':';
  place += access;
  if (rows.Shows(kAccessPlace, place)) {
    console.MoveCursor(column + static_cast<int>(position.size() + access.size()), row);
  } else {
    console.Write(access);
  }
  NewLine(p);
  NewLine(p);
}

// Row 22: what has been typed so far, or, once Enter ends it, the command
// sent and its reply from column 15.
void CommandEntry(ToolsState& p) {
  bcrt::Console& console = p.console;
  std::string& typed = p.keyboard.TypeAhead;
  if (typed.empty()) return;
  const int row = console.CursorRow();
  if (typed.back() != '\r') {
    console.Write(typed);
    std::string cursor(1, kBlockCursor);
    if (typed.size() + 1 < kEntryCells) cursor.append(kEntryCells - 1 - typed.size(), ' ');
    console.Write(cursor);
    return;
  }
  console.Write(typed);  // its CR takes the cursor back to column 1
  console.MoveCursor(static_cast<int>(typed.size()), row);
  console.Write(" ");
  console.MoveCursor(kReplyColumn, row);
  // The command goes out without the Enter typed after it: the transaction
  // ends the line itself, and a second CR would be an empty command whose
  // E1 answer then spoils the next reading as stale input.
  const std::string command = typed.substr(0, typed.size() - 1);
  const std::string reply = KV_LibN::Transact(p, p.menu.ComPort, command);
  console.Write(ShownReply(reply) + std::string(5, ' '));
  // The typed text is done with. An Esc pressed while the reply was awaited
  // still ends the screen.
  const bool esc = p.keyboard.EscLatch;
  ResetKeyboard(p);
  p.keyboard.EscLatch = esc;
}

}  // namespace

void RunMonitorFlags(ToolsState& p) {
  bcrt::Console& console = p.console;
  // The table and the status line take the whole screen: the menu's
  // narrower window would fold the status line.
  FullWindow(p);
  console.SetTextColor(colour::kNormalText);
  console.SetBackColor(colour::kNormalBack);
  ClearWithStatus(p);
  RowWriter rows(console.ScreenWidth());
  do {
    console.MoveCursor(1, kTableTop);
    WriteTable(p, rows);
    WriteRotation(p, rows);
    CommandEntry(p);
  } while (!CheckEsc(p));
}

}  // namespace pellin
