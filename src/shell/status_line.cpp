/*
 * Draws the header above the menu and the status line at the top of tool screens, and polls the
 * device for the values the line shows. DrawStatusLine draws at most once per 500 ms and
 * alternates between two poll phases: one reads the status word, the other reads the ready relay
 * and, with extended status, the status bits and warning word. WriteStatusLine only formats what
 * StatusValues already holds. RefreshStatus is what waiting tools call; after a drawn line it also
 * runs the climate step while a data file is open.
 */
#include "shell/status_line.h"

#include <algorithm>

#include "console/colours.h"
#include "console/keyboard.h"
#include "console/number_text.h"
#include "console/screen_ops.h"
#include "link/kv_link.h"
#include "link/registers.h"

namespace pellin {
namespace {

// Right-aligned header texts end at this column, which matches the 55-character rule under the
// title. The name width below works out to 55 - 8 - 2 = 45.
constexpr int kHeaderRightColumn = 55;
// The longest operator name the header shows: what fits before the time
// text at the right end of its row, with a blank between.
constexpr size_t kHeaderNameWidth = kHeaderRightColumn - 8 - 2;
// How long a notice stands on the status line.
constexpr int64_t kNoticeMs = 5000;

// The port counts as up only while it is open and has not vanished; both the poll and the line's
// text test this.
bool PortUp(const ShellState& p) {
  const SerialDevice* device = p.ports.Device(p.menu.ComPort);
  return device != nullptr && !device->Vanished();
}

}  // namespace

// Digits accumulate modulo 65536, so a long reply wraps instead of overflowing: "70000" gives
// 70000 & 0xFFFF = 4464. A non-digit counts as 0, so "1x2" reads as 102, and empty text gives 0.
uint16_t StatusValueOf(std::string_view text) {
  uint32_t value = 0;
  for (char c : text) {
    const uint32_t digit = c >= '0' && c <= '9' ? static_cast<uint32_t>(c - '0') : 0;
    value = (value * 10 + digit) & 0xFFFF;
  }
  return static_cast<uint16_t>(value);
}

// The firmware number splits into thousands, hundreds and the last two digits, so 12345 shows as
// 12.3.45.
std::string FirmwareText(uint16_t firmwareNumber, uint16_t firmwareBuild) {
  return "FW " + std::to_string(firmwareNumber / 1000) + "." +
         std::to_string(firmwareNumber % 1000 / 100) + "." + std::to_string(firmwareNumber % 100) +
         "-" + std::to_string(firmwareBuild);
}

void DrawHeader(ShellState& p, std::string_view operatorName, std::string_view version) {
  bcrt::Console& console = p.console;
  FullWindow(p);
  console.ClearWindow();
  console.SetWindow(10, 1, console.ScreenWidth() - 10, console.ScreenHeight());
  console.ClearWindow();
  const TimeStamp now = TakeStamp(p);
  // An empty name falls back to the default operator name.
  std::string name(operatorName.empty() ? kDefaultOperator : operatorName);
  if (name.size() > kHeaderNameWidth) name.resize(kHeaderNameWidth);

  console.Write("Tovarik AG");
  // Each row writes its left text first and then the right-aligned text. The date and time come
  // from one stamp, so they always agree.
  WriteRightAligned(p, DateText(now), kHeaderRightColumn);
  console.Write(name);
  WriteRightAligned(p, TimeText(now), kHeaderRightColumn);
  NewLine(p);
  console.Write("      Pellin Service-Tool   *   ");
  console.Write(version);
  NewLine(p);
  console.Write(std::string(55, '_'));
  NewLine(p);
  console.Write(p.device.ModelName);
  WriteRightAligned(p, "Comport " + std::to_string(p.menu.ComPort), kHeaderRightColumn);
  console.Write("SNr. #" + std::to_string(p.device.SerialNumber));
  WriteRightAligned(p, FirmwareText(p.device.firmwareNumber, p.device.firmwareBuild),
                    kHeaderRightColumn);
  NewLine(p);
}

bool DrawStatusLine(ShellState& p) {
  if (PollKey(p) == kEsc) return false;
  StatusValues& status = p.status;
  // Within 500 ms of the last draw it only sleeps briefly and returns false, so a loop that calls
  // it repeatedly does not spin on the link.
  if (status.lineDrawn && MsSince(p, status.lineTimer) <= 500) {
    p.clock.Sleep(1);
    return false;
  }
  status.lineTimer = TakeStamp(p);
  status.lineDrawn = true;
  // The phase flips on each drawn call: from 0 or 2 it becomes 1, from 1 it becomes 2. The status
  // word and the other values are therefore each read on every second draw.
  status.PollPhase = status.PollPhase == 1 ? 2 : 1;

  const uint16_t port = p.menu.ComPort;
  const bool extended = p.device.ExtendedStatus;
  // A trace failure is taken once and becomes the notice for 5 s, whatever the port's state.
  if (std::string failure = p.trace.TakeFailure(); !failure.empty()) {
    status.notice = std::move(failure);
    status.noticeUntilMs = p.clock.MonotonicMs() + kNoticeMs;
  }
  // With the port down, the timer and phase have still advanced, so the next attempt comes 500 ms
  // later.
  if (!PortUp(p)) {
    // Nothing can be read: the line says so rather than show values.
    WriteStatusLine(p);
    return true;
  }
  if (status.PollPhase == 1) {
    status.StatusWord = StatusValueOf(KV_LibN::ReadDM(p, port, reg::kStatusWord));
  } else {
    // The bits are read before the warning word, because that word is read only when bit 10 of the
    // fresh bits is set.
    if (extended) {
      status.StatusBits = static_cast<uint16_t>(KV_LibN::ReadDMValue(p, port, reg::kStatusBits));
    }
    // Any reply other than "1" counts as not ready.
    status.DeviceReady = KV_LibN::ReadRelay(p, port, reg::kReady) == "1";
    if (extended) {
      status.WarningWord =
          BitSet(10, status.StatusBits)
              ? static_cast<uint16_t>(KV_LibN::ReadDMValue(p, port, reg::kWarningWord))
              : 0;
    }
  }

  // With extended status, bit 15 overrides the relay in both phases. In phase 1 the flag therefore
  // comes from bits read on an earlier draw.
  if (extended) status.DeviceReady = BitSet(15, status.StatusBits);
  WriteStatusLine(p);
  return true;
}

void WriteStatusLine(ShellState& p) {
  const StatusValues& status = p.status;
  const uint16_t port = p.menu.ComPort;
  const bool extended = p.device.ExtendedStatus;
  const TimeStamp now = TakeStamp(p);
  SaveCursor(p);
  bcrt::Console& console = p.console;
  console.MoveCursor(1, 1);
  console.SetTextColor(colour::kStatusText);
  console.SetBackColor(colour::StatusBack(p.menu.Dm123Active));
  const std::string arrow = status.PollPhase == 1 ? "->" : "<-";
  const std::string port_text = RightAligned(port, 2);
  std::string line;
  // A down port wins over a pending notice, which wins over the values. The notice is cut to the
  // window width minus 10, which is 70 in an 80-column window.
  if (!PortUp(p)) {
    line = "SNr  #" + std::to_string(p.device.SerialNumber) + "   ComPort " + port_text + "   " +
           (p.ports.Device(port) == nullptr ? "port not open" : "line lost: port not open");
  } else if (p.clock.MonotonicMs() < status.noticeUntilMs) {
    // A path named in it is the operator's text: shown safely, and cut
    // before the time.
    line = ShownReply(status.notice, static_cast<size_t>(std::max(
                                         0, console.WindowRight() - console.WindowLeft() - 9)));
  } else if (extended) {
    // Proc is the status word's high byte in hex and Err its low byte in decimal: 0x0305 shows
    // Proc $03 and error 5.
    line = "SNr  #" + std::to_string(p.device.SerialNumber) + "   ComPort " + port_text + " " +
           arrow + "   Rdy " + (status.DeviceReady ? "1" : "0") + "   Proc $" +
           ByteHex(static_cast<uint8_t>(status.StatusWord >> 8)) + "   Err #" +
           RightAligned(status.StatusWord & 0xFF, 3) + "   Stat $" + WordHex(status.StatusBits);
  } else {
    // Without extended status, the whole word is shown in hex and Ready comes from the relay
    // alone.
    line = "Pellin  # " + std::to_string(p.device.SerialNumber) + "        ComPort " + port_text +
           " " + arrow + "       SysStat $" + WordHex(status.StatusWord) + "   Ready " +
           (status.DeviceReady ? "1" : "0");
  }
  console.Write(line);
  // The time ends in the window's last column. (The status line always
  // spans the window's top row; in the tools that is the whole screen width.)
  const int time_column = console.WindowRight() - console.WindowLeft() + 1 - 8;
  // time_column is the last column before the time. In an 80-column window it is 72: the padding
  // brings the cursor to 73, and the 8-character time fills 73 to 80. A line already past 72 gets
  // no padding, and the time follows it directly.
  if (console.CursorColumn() <= time_column) {
    console.Write(std::string(static_cast<size_t>(time_column - console.CursorColumn() + 1), ' '));
  }
  console.Write(TimeText(now));
  console.SetTextColor(colour::kNormalText);
  console.SetBackColor(colour::kNormalBack);
  // The cursor returns to where the tool left it, with normal colours set again.
  RestoreCursor(p);
}

void RefreshStatus(ShellState& p) {
  // Ready is read on every call, even when no line is due. The climate step runs only after a line
  // was actually drawn, so at most once per 500 ms.
  p.status.DeviceReady = KV_LibN::ReadRelay(p, p.menu.ComPort, reg::kReady) == "1";
  if (DrawStatusLine(p) && p.menu.DataFileOpen && p.climateStep) p.climateStep();
}

// Row 2 is the first row below the status line, which this call redraws only if it is due.
void ClearWithStatus(ShellState& p) {
  p.console.ClearWindow();
  p.console.MoveCursor(1, 2);
  RefreshStatus(p);
}

}  // namespace pellin
