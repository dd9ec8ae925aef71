#include "tools/macros.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "console/colours.h"
#include "console/keyboard.h"
#include "console/number_prompt.h"
#include "console/screen_ops.h"
#include "link/kv_link.h"
#include "link/registers.h"
#include "shell/status_line.h"
#include "tools/monitor_flags.h"

namespace pellin {
namespace {

constexpr int kFlagsRow = 18;
constexpr int kDialogueLeft = 8, kDialogueTop = 18, kDialogueMargin = 8;
constexpr int64_t kLargestWord = 65535;

constexpr const char* kHelpTitle = "Function           Command    Key";
constexpr const char* kHelpRows[] = {
    "Rot. Position      WR DM0 x  1..9", "Enable Rotation    WR DM0 0     0",
    "Gate Open          ST 1901      O", "Gate Close         ST 1902      C",
    "End Access         ST 1903      E", "BCR                RS 1909      B",
    "CarAct ON          ST 1801      A", "System Reset       ST 1900      R",
};
constexpr const char* kHelpQuit = "Quit               --         esc";

// The keys that fire one command each.
struct SingleCommand {
  char key;
  bool set;  // ST, else RS
  int32_t relay;
};
constexpr SingleCommand kSingleCommands[] = {
    {'A', true, reg::kCarouselActive},
    {'C', true, reg::kGateClose},
    {'E', true, reg::kEndAccess},
    {'F', false, reg::kTransferStationToShovel},
    {'L', false, reg::kMacroRelay1810},
    {'O', true, reg::kGateOpen},
    {'P', true, reg::kMacroRelay1810},
    {'R', true, reg::kSystemReset},
    {'S', true, reg::kTransferStationToShovel},
};

struct Flag {
  const char* label;
  int32_t relay;
};
constexpr Flag kFlags[] = {
    {"ErrorFlag  [1814] ", reg::kErrorFlag},
    {"PlateReady [1815] ", reg::kPlateReady},
    {"Ready      [1915] ", reg::kReady},
};

uint8_t Attr(uint8_t text, uint8_t back) {
  return static_cast<uint8_t>(((back & 7) << 4) | (text & 0x8F));
}

// Blanks the rest of the current row (up to the window's last column but
// one, so nothing wraps) and leaves the cursor where it was. A shorter text
// must not leave the end of a longer one standing: an "OK" left from the
// last command would read as this command's reply.
void ClearRestOfRow(ConsoleState& p) {
  bcrt::Console& console = p.console;
  const int column = console.CursorColumn(), row = console.CursorRow();
  const int last = console.WindowRight() - console.WindowLeft();
  if (column <= last) console.Write(std::string(static_cast<size_t>(last - column + 1), ' '));
  console.MoveCursor(column, row);
}

// The screen drawn anew: the status line on top, the help table below it.
// The status line leaves the normal colours behind; the screen goes on in
// its own.
void Opening(ToolsState& p, uint8_t attr) {
  bcrt::Console& console = p.console;
  FullWindow(p);
  console.SetTextAttr(attr);
  ClearWithStatus(p);
  console.SetTextAttr(attr);
  console.Write(kHelpTitle);
  NewLine(p);
  NewLine(p);
  for (const char* row : kHelpRows) {
    console.Write(row);
    NewLine(p);
  }
  NewLine(p);
  console.Write(kHelpQuit);
}

// The dialogues' window, below the flags. The status line is refreshed on
// the screen's own top row first, so that it does not fold into the narrow
// window.
void OpenDialogueWindow(ToolsState& p, uint8_t attr) {
  bcrt::Console& console = p.console;
  FullWindow(p);
  RefreshStatus(p);
  console.SetTextAttr(attr);
  console.SetWindow(kDialogueLeft, kDialogueTop, console.ScreenWidth() - kDialogueMargin,
                    console.ScreenHeight());
  console.ClearWindow();
  console.MoveCursor(1, 2);
}

bool NobodyToAsk(ConsoleState& p) {
  return p.clock.StopRequested() || p.console.Device().InputFailed();
}

// Asks for a whole number until one is typed: anything else is refused on
// the prompt's own line and asked again. A negative number is the word
// 65536 - n, as on the wire ("-3" names cassette 3 through the cassette
// table). nullopt once Esc is latched: then nothing would be sent with it,
// and nobody needs to be asked.
std::optional<uint16_t> AskNumber(ConsoleState& p, std::string_view prompt) {
  if (p.keyboard.EscLatch) return std::nullopt;
  p.console.Write(prompt);
  const std::optional<int64_t> number = ReadWholeNumber(p, -kLargestWord, kLargestWord);
  if (!number) return std::nullopt;
  return static_cast<uint16_t>(*number < 0 ? *number + kLargestWord + 1 : *number);
}

std::string WriteWord(ToolsState& p, uint16_t dm, std::optional<uint16_t> value) {
  if (!value) return "";
  return KV_LibN::Shown(p, KV_LibN::WriteDM(p, p.menu.ComPort, dm, *value));
}

// B: when the device is Ready, a cassette and a level, then Place.
void DialoguePlace(ToolsState& p, uint8_t& attr) {
  bcrt::Console& console = p.console;
  const uint16_t port = p.menu.ComPort;
  KV_LibN::WaitRelay(p, port, reg::kReady);
  attr = Attr(colour::kBlack, colour::kLightGrey);
  OpenDialogueWindow(p, attr);
  NewLine(p);
  const std::optional<uint16_t> cassette = AskNumber(p, "  Cassette Number : ");
  console.Write(WriteWord(p, reg::kAccessCassette, cassette));
  NewLine(p);
  NewLine(p);
  PauseTenths(p, 1);
  const std::optional<uint16_t> level = AskNumber(p, "  Level Number : ");
  console.Write(WriteWord(p, reg::kAccessLevel, level));
  NewLine(p);
  NewLine(p);
  PauseTenths(p, 5);
  KV_LibN::SetRelay(p, port, reg::kPlace);
  PauseTenths(p, 1);
  attr = Attr(colour::kLightGrey, colour::kBlack);
}

// Waits for the key C; Esc ends the wait too (once Esc is latched no key
// would ever be read again, and only C would end it). Keys are taken the way
// the Esc check takes them, into TypeAhead, and looked for there: waiting
// with WaitKey would let its own Esc check swallow a C typed quickly after
// another key.
void WaitForC(ToolsState& p) {
  std::string& typeAhead = p.keyboard.TypeAhead;
  for (;;) {
    if (CheckEsc(p)) return;
    if (const size_t c = typeAhead.find_first_of("cC"); c != std::string::npos) {
      typeAhead.erase(0, c + 1);
      return;
    }
    if (NobodyToAsk(p)) {
      p.keyboard.EscLatch = true;
      return;
    }
    if (!p.console.KeyWaiting()) p.clock.WaitForInput(-1, {&p.console.Device()});
  }
}

// I: a cassette, then, when the device is Ready, Pick; DM120 and DM121 are
// shown until c (or Esc) is pressed.
void DialoguePick(ToolsState& p, uint8_t& attr) {
  bcrt::Console& console = p.console;
  const uint16_t port = p.menu.ComPort;
  // Background 15 gives light grey: only three bits of it are used.
  attr = Attr(colour::kBlack, colour::kWhite);
  OpenDialogueWindow(p, attr);
  NewLine(p);
  const std::optional<uint16_t> cassette = AskNumber(p, "  Cassette Number : ");
  console.Write(WriteWord(p, reg::kAccessCassette, cassette));
  NewLine(p);
  PauseTenths(p, 2);
  KV_LibN::WaitRelay(p, port, reg::kReady);
  KV_LibN::SetRelay(p, port, reg::kPick);
  PauseTenths(p, 2);
  const std::string dm121 = KV_LibN::Shown(p, KV_LibN::ReadDM(p, port, reg::kMacroWord121));
  const std::string dm120 = KV_LibN::Shown(p, KV_LibN::ReadDM(p, port, reg::kStatistics120));
  console.Write(dm120 + " " + dm121);
  NewLine(p);
  console.Write("Press c to continue ");
  WaitForC(p);
  attr = Attr(colour::kWhite, colour::kBlack);
}

// The next key, upper-cased: from TypeAhead first, else from the keyboard.
// A special key counts once, with its first code 0.
std::optional<uint8_t> TakeKey(ConsoleState& p) {
  std::string& typeAhead = p.keyboard.TypeAhead;
  if (!p.console.KeyWaiting() && typeAhead.empty()) return std::nullopt;
  if (CheckEsc(p)) return std::nullopt;
  uint8_t key = 0;
  if (!typeAhead.empty()) {
    key = static_cast<uint8_t>(typeAhead.front());
    typeAhead.erase(0, 1);
    if (key == 0 && !typeAhead.empty()) typeAhead.erase(0, 1);
  } else {
    key = WaitKey(p);
  }
  return UpperChar(key);
}

void Act(ToolsState& p, uint8_t key, uint8_t& attr) {
  bcrt::Console& console = p.console;
  for (const SingleCommand& command : kSingleCommands) {
    if (command.key != key) continue;
    const std::string reply = command.set ? KV_LibN::SetRelay(p, p.menu.ComPort, command.relay)
                                          : KV_LibN::ResetRelay(p, p.menu.ComPort, command.relay);
    console.Write(std::string(command.set ? "ST " : "RS ") + std::to_string(command.relay) + " " +
                  KV_LibN::Shown(p, reply));
    ClearRestOfRow(p);
    return;
  }
  if (key == 'B') {
    DialoguePlace(p, attr);
    Opening(p, attr);
  } else if (key == 'I') {
    DialoguePick(p, attr);
    Opening(p, attr);
  }
}

bool IsActionKey(uint8_t key) {
  for (const SingleCommand& command : kSingleCommands) {
    if (command.key == key) return true;
  }
  return key == 'B' || key == 'I';
}

}  // namespace

void RunMacros(ToolsState& p) {
  bcrt::Console& console = p.console;
  uint8_t attr = Attr(colour::kNormalText, colour::kNormalBack);
  Opening(p, attr);
  for (;;) {
    console.MoveCursor(1, kFlagsRow);
    for (const Flag& flag : kFlags) {
      console.Write(flag.label +
                    KV_LibN::Shown(p, KV_LibN::ReadRelay(p, p.menu.ComPort, flag.relay)));
      ClearRestOfRow(p);
      NewLine(p);
    }
    NewLine(p);
    console.Write("Please Select ->  \b");
    NewLine(p);
    PauseTenths(p, 3);

    const std::optional<uint8_t> key = TakeKey(p);
    if (key) {
      console.Write(std::to_string(static_cast<uint16_t>(*key - 48)));
      ClearRestOfRow(p);
    }
    NewLine(p);
    if (key && IsActionKey(*key)) {
      console.MoveCursor(1, console.ScreenHeight() - 1);
      console.Write(std::string(1, static_cast<char>(*key)) + "  ");
      Act(p, *key, attr);
    }
    if (CheckEsc(p)) break;
  }
  // Back to the whole screen in the program's normal colours for the menu.
  FullWindow(p);
  console.SetTextAttr(Attr(colour::kNormalText, colour::kNormalBack));
}

}  // namespace pellin
