#include "shell/main_menu.h"

#include <optional>

#include "console/keyboard.h"
#include "console/screen_ops.h"
#include "link/kv_link.h"
#include "link/registers.h"
#include "link/serial_port.h"
#include "platform/stop_request.h"
#include "shell/identification.h"
#include "shell/status_line.h"

namespace pellin {
namespace {

constexpr const char* kMenuLines[] = {
    "Direct Commands                 1", "Monitor Flags                   2",
    "Macros                          3", "Teach Positioning Times         4",
    "Component Test / Error Cntrs    5", "Test Sequence all Slots         6",
    "Test Sequence Random Access     7", "Test 3-Plate Squence            8",
    "Quit                            0"};

void Shutdown(ShellState& p) {
  ClosePort(p, p.shared.ComPort);
  p.console.SetBackColor(0);
  p.console.SetTextColor(7);
  FullWindow(p);
  p.console.ClearWindow();
}

void Retitle(ShellState& p) {
  p.shared.serialText = std::to_string(p.shared.SerialNumber);
  SetTitle(p, WindowTitle(p.shared));
}

// The port prompt. Any 16-bit number can be typed; a number that names no
// COM port is refused on the line below, and the prompt asks again.
// False when the operator left with Esc.
bool AskPort(ShellState& p) {
  bcrt::Console& console = p.console;
  console.Write("Enter Port Number to Pellin  ");
  const int column = console.CursorColumn(), row = console.CursorRow();
  for (;;) {
    uint16_t port = p.shared.ComPort;
    if (EditWord(p, port) != 0) return false;
    if (PortTable::Valid(port)) {
      p.shared.ComPort = port;
      console.MoveCursor(1, row + 1);
      console.Write(std::string(40, ' '));
      console.MoveCursor(column + static_cast<int>(std::to_string(port).size()), row);
      return true;
    }
    console.MoveCursor(1, row + 1);
    console.Write("\aCOM ports are numbered 1 to 128.");
    console.MoveCursor(column, row);
    console.Write(std::string(std::to_string(port).size(), ' '));
    console.MoveCursor(column, row);
  }
}

void StartUp(ShellState& p, ShellOutcome& outcome, bool& running) {
  bcrt::Console& console = p.console;
  SharedValues& s = p.shared;
  console.SetTextColor(1);
  console.SetBackColor(7);
  console.ClearWindow();
  ResetKeyboard(p);
  s.ComPort = 1;
  if (!AskPort(p)) {
    running = false;
    return;
  }
  s.portText = std::to_string(s.ComPort);
  NewLine(p);
  console.Write("Enter Operator Name          ");
  s.OperatorName = console.ReadLine();
  if (StopRequested()) {
    running = false;
    return;
  }
  if (s.OperatorName.empty()) s.OperatorName = kDefaultOperator;

  console.Write("Open Comport " + s.portText);
  const int result = KV_LibN::OpenLink(p, s.ComPort);
  if (result != 0) {
    outcome.exitCode = 1;
    outcome.failedPort = s.ComPort;
    outcome.openError = result;
    running = false;
    return;
  }
  console.Write(": " + std::to_string(result));
  NewLine(p);
  console.Write("Communication Request to Hardware ");
  PurgePort(p, s.ComPort);
  s.linkReply = KV_LibN::CommRequest(p, s.ComPort);
  if (s.linkReply == "CC") {
    console.Write(s.linkReply);
    NewLine(p);
    IdentifyDevice(p, 255);
    console.Write(KV_LibN::CommQuit(p, s.ComPort) + " Closed");
    StirRandom(p);
    Retitle(p);
  } else {
    console.Write("No Communication to Hardware...");
  }
  PauseTenths(p, 5);
}

void ShowMenu(ShellState& p) {
  bcrt::Console& console = p.console;
  console.ClearWindow();
  DrawHeader(p, p.shared.OperatorName, kVersionText);
  ClosePort(p, p.shared.ComPort);
  p.shared.DataFileOpen = false;
  for (const char* line : kMenuLines) {
    console.Write(MenuItem(p, line));
    NewLine(p);
  }
  NewLine(p);
  console.MoveCursor(1, console.CursorRow());
  console.Write(std::string(55, '_'));
  NewLine(p);
  console.Write(MenuItem(p, "Enter [0..6]                    "));
}

void Preamble(ShellState& p) {
  bcrt::Console& console = p.console;
  SharedValues& s = p.shared;
  ResetKeyboard(p);
  s.ToolKey = 0;
  p.keyboard.QuitRequested = false;
  NewLine(p);
  console.Write("Open Comport   -> " + std::to_string(KV_LibN::OpenLink(p, s.ComPort)));
  s.linkReply = KV_LibN::CommRequest(p, s.ComPort);
  console.Write(s.linkReply);
  NewLine(p);
  KV_LibN::WriteDM(p, s.ComPort, reg::kServiceUnlock, 0);
  s.Dm123Active = false;
  // A value that did not come is asked for once more; a serial number that
  // still does not come says nothing of another device.
  auto read_word = [&p, &s](uint16_t dm) {
    std::optional<uint16_t> word = KV_LibN::ReadDMWord(p, s.ComPort, dm);
    return word ? word : KV_LibN::ReadDMWord(p, s.ComPort, dm);
  };
  const std::optional<uint16_t> serial = read_word(reg::kSerialNumber);
  if (serial && *serial != s.SerialNumber) {
    // Another device on the line since the last choice.
    IdentifyDevice(p, 255);
    Retitle(p);
  }
  const auto key = static_cast<uint8_t>(UpperText(std::string(1, s.MenuChoice))[0]);
  if (key > '3') {
    s.cassetteCount = read_word(reg::kCassetteCount).value_or(0);
    s.upperOffset = read_word(reg::kUpperOffset).value_or(0);
    s.liftBase = read_word(reg::kLiftBase).value_or(0);
    s.DirectTransfer = KV_LibN::ReadRelay(p, s.ComPort, reg::kDirectTransfer) == "1";
    if (s.positionCount == 0) s.positionCount = 9;
    if (s.cassetteCount == 0 || s.positionCount % s.cassetteCount != 0 || s.positionCount > 40) {
      s.cassetteCount = s.positionCount;
    }
  }
}

void Tail(ShellState& p) {
  ResetKeyboard(p);
  p.shared.linkReply = KV_LibN::CommQuit(p, p.shared.ComPort);
  p.console.Write(p.shared.linkReply);
  NewLine(p);
}

}  // namespace

std::string WindowTitle(const SharedValues& shared) {
  return "PLN (#" + shared.serialText + ", C" + shared.portText + ")";
}

ShellOutcome RunServiceTool(ShellState& p, const ToolTable& tools) {
  ShellOutcome outcome;
  bool running = true;
  StartUp(p, outcome, running);
  while (running && !StopRequested()) {
    ShowMenu(p);
    const std::string line = p.console.ReadLine();
    // A stop request at the menu is the operator's own "0".
    p.shared.MenuChoice = StopRequested() ? '0' : line.empty() ? '\r' : line[0];
    Preamble(p);
    const char key = UpperText(std::string(1, p.shared.MenuChoice))[0];
    if (auto tool = tools.find(key); tool != tools.end() && key != '0') tool->second();
    Tail(p);
    if (p.shared.MenuChoice == '0') running = false;
  }
  Shutdown(p);
  return outcome;
}

}  // namespace pellin
