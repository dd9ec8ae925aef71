#include "shell/main_menu.h"

#include <algorithm>
#include <optional>

#include "console/colours.h"
#include "console/keyboard.h"
#include "console/screen_ops.h"
#include "link/kv_link.h"
#include "link/line_trace.h"
#include "link/registers.h"
#include "link/serial_port.h"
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

// "7 (Test Sequence Random Access)" for the trace: the key and its menu
// line, or the key alone when it names no line.
std::string MenuChoiceName(char key) {
  std::string name = ShownReply(std::string(1, key));
  for (const char* line : kMenuLines) {
    const std::string_view text(line);
    if (text.back() != key) continue;
    const size_t end = text.find_last_not_of(' ', text.size() - 2);
    name += " (" + std::string(text.substr(0, end + 1)) + ")";
  }
  return name;
}

void Shutdown(ShellState& p) {
  ClosePort(p, p.menu.ComPort);
  p.console.SetBackColor(colour::kShellBack);
  p.console.SetTextColor(colour::kShellText);
  FullWindow(p);
  p.console.ClearWindow();
}

void Retitle(ShellState& p) {
  p.device.serialText = std::to_string(p.device.SerialNumber);
  SetTitle(p, WindowTitle(p.device, p.menu));
}

// The port prompt. Any 16-bit number can be typed; a number that names no
// COM port is refused on the line below, and the prompt asks again.
// False when the operator left with Esc.
bool AskPort(ShellState& p) {
  bcrt::Console& console = p.console;
  console.Write("Enter Port Number to Pellin  ");
  const int column = console.CursorColumn(), row = console.CursorRow();
  for (;;) {
    uint16_t port = p.menu.ComPort;
    if (EditWord(p, port) != 0) return false;
    if (PortTable::Valid(port)) {
      p.menu.ComPort = port;
      console.MoveCursor(1, row + 1);
      console.Write(std::string(40, ' '));
      console.MoveCursor(column + static_cast<int>(std::to_string(port).size()), row);
      return true;
    }
    // The typed text is blanked as far as it reached, which the number
    // read from it does not tell (999999 reads as 65535; a long paste
    // wraps over rows): the field ends where the cursor stands.
    const int width = console.WindowRight() - console.WindowLeft() + 1;
    const int typed = (console.CursorRow() - row) * width + console.CursorColumn() - column;
    console.MoveCursor(column, row);
    console.Write(std::string(static_cast<size_t>(std::max(typed, 0)), ' '));
    console.MoveCursor(1, row + 1);
    console.Write("\aCOM ports are numbered 1 to 128.");
    console.MoveCursor(column, row);
  }
}

void StartUp(ShellState& p, const StartAnswers& given, ShellOutcome& outcome, bool& running) {
  bcrt::Console& console = p.console;
  MenuState& menu = p.menu;
  console.SetTextColor(colour::kNormalText);
  console.SetBackColor(colour::kNormalBack);
  console.ClearWindow();
  ResetKeyboard(p);
  menu.ComPort = 1;
  if (given.port && PortTable::Valid(*given.port)) {
    menu.ComPort = *given.port;
    console.Write("Enter Port Number to Pellin  " + std::to_string(menu.ComPort));
  } else if (!AskPort(p)) {
    running = false;
    return;
  }
  menu.portText = std::to_string(menu.ComPort);
  NewLine(p);
  console.Write("Enter Operator Name          ");
  if (given.operatorName) {
    menu.OperatorName = *given.operatorName;
    console.Write(menu.OperatorName);
    NewLine(p);
  } else {
    menu.OperatorName = console.ReadLine();
  }
  if (p.clock.StopRequested()) {
    running = false;
    return;
  }
  if (menu.OperatorName.empty()) menu.OperatorName = kDefaultOperator;

  TraceNote(p, "operator " + menu.OperatorName + ", COM" + menu.portText +
                   " at 9600 baud, 8 data bits, even parity, 1 stop bit");
  console.Write("Open Comport " + menu.portText);
  const int result = KV_LibN::OpenLink(p, menu.ComPort);
  if (result != 0) {
    outcome.exitCode = 1;
    outcome.failedPort = menu.ComPort;
    outcome.openError = result;
    running = false;
    return;
  }
  console.Write(": " + std::to_string(result));
  NewLine(p);
  console.Write("Communication Request to Hardware ");
  PurgePort(p, menu.ComPort);
  menu.linkReply = KV_LibN::CommRequest(p, menu.ComPort);
  if (menu.linkReply == "CC") {
    console.Write(menu.linkReply);
    NewLine(p);
    IdentifyDevice(p, 255);
    console.Write(KV_LibN::Shown(p, KV_LibN::CommQuit(p, menu.ComPort), kShortReplyColumns) +
                  " Closed");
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
  DrawHeader(p, p.menu.OperatorName, kVersionText);
  ClosePort(p, p.menu.ComPort);
  p.menu.DataFileOpen = false;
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

// Says which register could not be read, and waits for a key: the tool
// chosen does not run, nothing has moved.
void RefuseTool(ShellState& p, const std::string& what) {
  bcrt::Console& console = p.console;
  console.Write("\a" + what + ": nothing was moved.");
  NewLine(p);
  console.Write("Press a key to return to the menu.");
  if (console.ReadKeyCode() == 0) console.ReadKeyCode();
}

// Opens the link for the chosen tool and reads what it needs of the store.
// False when a value the tool would move the store by could not be read:
// the tool is then not run.
bool Preamble(ShellState& p) {
  bcrt::Console& console = p.console;
  MenuState& menu = p.menu;
  DeviceDescription& device = p.device;
  DeviceGeometry& g = p.geometry;
  const uint16_t port = menu.ComPort;
  ResetKeyboard(p);
  menu.ToolKey = 0;
  p.keyboard.QuitRequested = false;
  NewLine(p);
  console.Write("Open Comport   -> " + std::to_string(KV_LibN::OpenLink(p, port)));
  menu.linkReply = KV_LibN::CommRequest(p, port);
  console.Write(ShownReply(menu.linkReply, kShortReplyColumns));
  NewLine(p);
  KV_LibN::WriteDM(p, port, reg::kServiceUnlock, 0);
  menu.Dm123Active = false;
  // A serial number that does not come says nothing of another device; one
  // that differs, or a store never fully identified, is identified anew.
  const std::optional<uint16_t> serial = KV_LibN::CheckedReadDM(p, port, reg::kSerialNumber);
  if (!p.clock.StopRequested() && serial &&
      (*serial != device.SerialNumber || !device.identified)) {
    IdentifyDevice(p, 255);
    Retitle(p);
  }
  const auto key = UpperChar(static_cast<uint8_t>(menu.MenuChoice));
  if (key <= '3' || p.clock.StopRequested()) return true;
  // The tools from here on move the store by its geometry: every word of
  // it must have been read.
  if (!serial) {
    RefuseTool(p, KV_LibN::UnreadableText("DM109", "serial number"));
    return false;
  }
  if (!device.identified) {
    RefuseTool(p, "Could not identify the store");
    return false;
  }
  const struct {
    uint16_t dm;
    const char* meaning;
    uint16_t& into;
  } words[] = {{reg::kCassetteCount, "cassettes", g.cassetteCount},
               {reg::kUpperOffset, "upper offset", g.upperOffset},
               {reg::kLiftBase, "lift base", g.liftBase}};
  for (const auto& w : words) {
    const std::optional<uint16_t> value = KV_LibN::CheckedReadDM(p, port, w.dm);
    if (!value) {
      RefuseTool(p, KV_LibN::UnreadableText("DM" + std::to_string(w.dm), w.meaning));
      return false;
    }
    w.into = *value;
  }
  const std::optional<bool> direct = KV_LibN::CheckedReadRelay(p, port, reg::kDirectTransfer);
  if (!direct) {
    RefuseTool(p, KV_LibN::UnreadableText(std::to_string(reg::kDirectTransfer), "direct transfer"));
    return false;
  }
  g.DirectTransfer = *direct;
  if (device.positionCount == 0) device.positionCount = 9;
  if (g.cassetteCount == 0 || device.positionCount % g.cassetteCount != 0 ||
      device.positionCount > 40) {
    g.cassetteCount = device.positionCount;
  }
  return true;
}

// What is left on the line (a transaction that Esc cut short leaves its
// reply there, and the quit would be refused for it) is taken, and traced,
// by the link's own wait for a quiet line.
void TakeWhatIsLeft(ShellState& p, uint16_t port) { KV_LibN::SettleLine(p, port, "CQ"); }

void Tail(ShellState& p) {
  ResetKeyboard(p);
  TakeWhatIsLeft(p, p.menu.ComPort);
  p.menu.linkReply = KV_LibN::CommQuit(p, p.menu.ComPort);
  p.console.Write(ShownReply(p.menu.linkReply, kShortReplyColumns));
  NewLine(p);
}

}  // namespace

std::string WindowTitle(const DeviceDescription& device, const MenuState& menu) {
  return "PLN (#" + device.serialText + ", C" + menu.portText + ")";
}

ShellOutcome RunServiceTool(ShellState& p, const ToolTable& tools, const StartAnswers& given) {
  ShellOutcome outcome;
  bool running = true;
  StartUp(p, given, outcome, running);
  while (running && !p.clock.StopRequested()) {
    ShowMenu(p);
    const std::string line = p.console.ReadLine();
    // A stop request at the menu is the operator's own "0".
    // A stop sends the PLC nothing but the tail's quit: the preamble's
    // reads would come back empty and identify the store as serial 0.
    const bool stopped = p.clock.StopRequested();
    p.menu.MenuChoice = stopped ? '0' : line.empty() ? '\r' : line[0];
    const bool ready = !stopped && Preamble(p);
    const auto key = static_cast<char>(UpperChar(static_cast<uint8_t>(p.menu.MenuChoice)));
    const std::string choice = MenuChoiceName(key);
    TraceNote(p, "menu choice " + choice + " begun");
    if (auto tool = tools.find(key); ready && tool != tools.end() && key != '0') tool->second();
    Tail(p);
    TraceNote(p, "menu choice " + choice + " ended");
    if (p.menu.MenuChoice == '0') running = false;
  }
  Shutdown(p);
  return outcome;
}

}  // namespace pellin
