#include "tools/direct_commands.h"

#include <algorithm>
#include <optional>

#include "console/colours.h"
#include "console/keyboard.h"
#include "console/screen_ops.h"
#include "link/clock_services.h"
#include "link/kv_link.h"
#include "link/line_trace.h"
#include "link/registers.h"
#include "link/serial_port.h"
#include "shell/status_line.h"
#include "tools/status_panel.h"

namespace pellin {
namespace {

constexpr int64_t kStatusIntervalMs = 500;
constexpr int64_t kReplyWaitMs = 100;
// What a status reply is given beyond its line time before it is looked
// for: a PLC answers within a scan or two.
constexpr int64_t kStatusTurnMs = 20;
constexpr int kAfterStatusPauseMs = 10;
constexpr size_t kMaxCommandLength = 255;
constexpr size_t kReceiveLimit = 255;
constexpr uint8_t kStx = 2;

// Keys as TypeAhead carries them: a typed byte, or 0 and a special key's
// second code + 128.
constexpr uint8_t kBackspace = 8, kEnter = 13;
constexpr uint8_t kFirstInserted = ' ', kLastInserted = 'z';
constexpr uint8_t kAltR = 147, kAltI = 151, kAltS = 159;
constexpr uint8_t kHome = 199, kUp = 200, kLeft = 203, kRight = 205, kEnd = 207, kDown = 208,
                  kDelete = 211;

struct Key {
  bool special = false;
  uint8_t code = 0;
};

struct Session {
  uint16_t port = 0;
  std::string CommandLine;
  bool AwaitingStatus = false;
  bool AwaitingReply = false;
  TimeStamp pollTimer;
  TimeStamp replyTimer;
  bool firstKey = true;
  // The pause after a status reply, begun and not yet over.
  bool resting = false;
  TimeStamp restStart;
};

std::string WireNumber(int32_t number) { return std::to_string(number); }

// The status requests, by the phase they belong to.
std::string StatusRequest(const ToolsState& p) {
  if (p.status.PollPhase == 1) return "RD DM" + WireNumber(reg::kStatusWord);
  if (p.device.ExtendedStatus) return "RD DM" + WireNumber(reg::kStatusBits);
  return "RD " + WireNumber(reg::kReady);
}

// The next key of TypeAhead, removed from it. A special key is taken whole,
// its 0 and its code together: taken apart, its code would look like a
// typed character of code page 850 (and the other way round: an "ô" typed
// on the keyboard, byte 147, must not pass for Alt+R and reset the system).
std::optional<Key> TakeKey(std::string& typeAhead) {
  if (typeAhead.empty()) return std::nullopt;
  const auto first = static_cast<uint8_t>(typeAhead.front());
  typeAhead.erase(0, 1);
  if (first != 0) return Key{false, first};
  if (typeAhead.empty()) return std::nullopt;
  const auto code = static_cast<uint8_t>(typeAhead.front());
  typeAhead.erase(0, 1);
  return Key{true, code};
}

// The history entry n steps back from the head: n = 0 is the slot the next
// command will take.
const std::string& HistoryEntry(const CommandRing& ring, int n) {
  int slot = ring.head - n;
  if (slot <= 0) slot += kHistorySlots;
  return ring.slots[static_cast<size_t>(slot)];
}

// The row shows at most one character fewer than the area is wide: the
// console wraps on the last column's character, and a wrapped line would
// spill into the row below (scrolling the area on its bottom row).
constexpr int kShownCharacters = kCommandAreaRight - 1;

// Where the row's view of a long line starts: at 0 while the cursor fits,
// else so far on that the cursor stands on the last shown character, or
// just behind it at the end of the line.
int ShownFrom(int column, size_t length) {
  const int at = column - 1;
  const int lastOnRow = at < static_cast<int>(length) ? kShownCharacters - 1 : kShownCharacters;
  return std::max(0, at - lastOnRow);
}

void PlaceCursor(ToolsState& p) {
  p.console.MoveCursor(p.directScreen.commandColumn - p.directScreen.shownFrom,
                       p.directScreen.commandRow);
}

// The command row blanked and the line written again from column 1. The
// row is blanked as a one-row window, which covers all 16 columns: written
// blanks would wrap at the 16th and scroll the area on its bottom row, and
// fewer of them would leave the end of a longer line standing.
void BlankCommandRow(ConsoleState& p, int row) {
  bcrt::Console& console = p.console;
  console.SetWindow(1, row, kCommandAreaRight, row);
  console.ClearWindow();
  console.SetWindow(1, 1, kCommandAreaRight, console.ScreenHeight());
}

void RedrawLine(ToolsState& p, const Session& s) {
  DirectCommandsScreen& screen = p.directScreen;
  const int row = screen.commandRow;
  screen.shownFrom = ShownFrom(screen.commandColumn, s.CommandLine.size());
  BlankCommandRow(p, row);
  p.console.MoveCursor(1, row);
  p.console.Write(std::string_view(s.CommandLine)
                      .substr(static_cast<size_t>(screen.shownFrom), kShownCharacters));
}

// Places the cursor after a move within the line, shifting the row's view
// when the cursor has left it.
void MoveWithinLine(ToolsState& p, const Session& s) {
  const DirectCommandsScreen& screen = p.directScreen;
  if (ShownFrom(screen.commandColumn, s.CommandLine.size()) != screen.shownFrom) {
    RedrawLine(p, s);
  }
  PlaceCursor(p);
}

void Bell(ConsoleState& p) { p.console.Write("\a"); }

// Ends the command's row of the log: the reply (or unsolicited data) in the
// reply area beside the command, then both areas one row on.
void ShowReply(ToolsState& p, Session& s, std::string_view text) {
  bcrt::Console& console = p.console;
  DirectCommandsScreen& screen = p.directScreen;
  SaveCursor(p);
  SelectReplyArea(p);
  console.MoveCursor(2, screen.commandRow);
  console.Write(text);
  console.Write("\n\r");
  SelectCommandArea(p);
  // A line being typed when data nobody asked for comes moves on with the
  // log (below): its row is left to that data alone.
  if (!s.CommandLine.empty()) BlankCommandRow(p, screen.commandRow);
  RestoreCursor(p);
  s.AwaitingReply = false;
  console.SetTextColor(colour::kNormalText);
  NewLine(p);
  screen.commandRow = console.CursorRow();
  if (s.CommandLine.empty()) {
    screen.commandColumn = 1;
    screen.shownFrom = 0;
  } else {
    // The line being typed goes on in the new row, the cursor where it was
    // in it.
    SelectCommandArea(p);
    RedrawLine(p, s);
    PlaceCursor(p);
  }
}

void SendLine(ToolsState& p, Session& s) {
  CommandRing& ring = p.CommandHistory;
  std::string& line = s.CommandLine;
  if (line.empty() && ring.count > 0) {
    // A bare Enter sends the newest command again (or the one before the
    // entry browsed to; never beyond the oldest stored).
    if (ring.browse < ring.count) ++ring.browse;
    line = HistoryEntry(ring, ring.browse);
    p.directScreen.commandColumn = 1;
    RedrawLine(p, s);
  }
  // The same command twice in a row is stored once. An empty line is not
  // stored, and the first command after opening is not compared with what
  // an earlier visit left in the slot before the head.
  if (!line.empty() && (ring.count == 0 || line != HistoryEntry(ring, 1))) {
    ring.slots[static_cast<size_t>(ring.head)] = line;
    ring.head = ring.head == kHistorySlots ? 1 : ring.head + 1;
    ring.count = std::min(ring.count + 1, kHistorySlots);
  }
  ring.browse = 0;
  auxStrOut(p, s.port, KV_LibN::RewriteNegative(line));
  s.pollTimer = TakeStamp(p);
  s.replyTimer = s.pollTimer;
  s.AwaitingReply = true;
  line.clear();
}

void Recall(ToolsState& p, Session& s) {
  s.CommandLine = HistoryEntry(p.CommandHistory, p.CommandHistory.browse);
  p.directScreen.commandColumn = static_cast<int>(s.CommandLine.size()) + 1;
  RedrawLine(p, s);
  PlaceCursor(p);
}

void SendCanned(ToolsState& p, Session& s, std::string command) {
  s.CommandLine = std::move(command);
  p.directScreen.commandColumn = 1;
  RedrawLine(p, s);
  PlaceCursor(p);
  SendLine(p, s);
}

void ToggleServiceUnlock(ToolsState& p, Session& s) {
  const bool unlock = !p.menu.Dm123Active;
  p.menu.Dm123Active = unlock;
  DrawStatusPanel(p, colour::kStatusText, PanelBack(p));
  // The panel's values come back with the next status reply.
  p.directScreen.valuesShown = false;
  SelectCommandArea(p);
  SendCanned(p, s,
             "WR DM" + WireNumber(reg::kServiceUnlock) + " " +
                 WireNumber(unlock ? reg::kServiceUnlockValue : 0));
}

void ActOnKey(ToolsState& p, Session& s, Key key) {
  std::string& line = s.CommandLine;
  int& column = p.directScreen.commandColumn;
  column = std::clamp(column, 1, static_cast<int>(line.size()) + 1);
  const auto at = static_cast<size_t>(column - 1);
  if (!key.special) {
    if (key.code >= kFirstInserted && key.code <= kLastInserted &&
        line.size() < kMaxCommandLength) {
      line.insert(at, 1, static_cast<char>(key.code));
      ++column;
      RedrawLine(p, s);
      PlaceCursor(p);
    } else if (key.code == kBackspace && column > 1) {
      line.erase(at - 1, 1);
      --column;
      RedrawLine(p, s);
      PlaceCursor(p);
    } else if (key.code == kEnter) {
      SendLine(p, s);
    } else {
      Bell(p);
    }
    return;
  }
  CommandRing& ring = p.CommandHistory;
  switch (key.code) {
    case kDelete:
      if (at < line.size()) line.erase(at, 1);
      RedrawLine(p, s);
      PlaceCursor(p);
      break;
    case kLeft:
      if (column > 1) --column;
      MoveWithinLine(p, s);
      break;
    case kRight:
      if (at < line.size()) ++column;
      MoveWithinLine(p, s);
      break;
    case kHome:
      column = 1;
      MoveWithinLine(p, s);
      break;
    case kEnd:
      column = static_cast<int>(line.size()) + 1;
      MoveWithinLine(p, s);
      break;
    case kUp:
      if (ring.count > 0 && ring.browse < ring.count) {
        ++ring.browse;
        Recall(p, s);
      }
      break;
    case kDown:
      if (ring.browse > 0) {
        --ring.browse;
        Recall(p, s);
      }
      break;
    case kAltR:
      SendCanned(p, s, "ST " + WireNumber(reg::kSystemReset));
      break;
    case kAltI:
      SendCanned(p, s, "ST " + WireNumber(reg::kCarouselActive));
      break;
    case kAltS:
      ToggleServiceUnlock(p, s);
      break;
    default:
      Bell(p);
      break;
  }
}

// After a status reply the screen pauses 10 ms before it looks at the keys
// and the port again. The pause is begun here and kept at the top of the
// next round (EndRest), so that at rest, when nothing comes, the wait for
// the next thing to do covers it and it costs no wake-up of its own.
void BeginRest(ToolsState& p, Session& s) {
  s.resting = true;
  s.restStart = TakeStamp(p);
}

void WaitForInput(ToolsState& p, const Session& s);

void EndRest(ToolsState& p, Session& s) {
  s.resting = false;
  WaitForInput(p, s);
  // Something came before the pause was over: it waits for the rest of it.
  const int64_t left = kAfterStatusPauseMs - MsSince(p, s.restStart);
  if (left > 0) p.console.Pause(static_cast<int>(left));
}

void ShowStatusReply(ToolsState& p, Session& s, std::string_view text) {
  s.AwaitingStatus = false;
  StatusValues& status = p.status;
  if (status.PollPhase == 1) {
    status.StatusWord = StatusValueOf(text);
  } else if (p.device.ExtendedStatus) {
    status.StatusBits = StatusValueOf(text);
  } else {
    status.DeviceReady = text == "1";
  }
  SelectStatusPanel(p, colour::kStatusText, PanelBack(p));
  ShowStatusValues(p, kPanelLeft, p.console.ScreenWidth(), kPanelValueColumn);
  SelectCommandArea(p);
  BeginRest(p, s);
}

// Nothing came and nothing is to be sent yet: wait on the port and the
// keyboard until something arrives or the next deadline (the reply's
// 100 ms, or the next status request) is due. Keys already queued with
// nothing outstanding are handled at once.
void WaitForInput(ToolsState& p, const Session& s) {
  if (!s.AwaitingStatus && !s.AwaitingReply && !p.keyboard.TypeAhead.empty()) return;
  const int64_t left = s.AwaitingReply    ? kReplyWaitMs + 1 - MsSince(p, s.replyTimer)
                       : s.AwaitingStatus ? kReplyWaitMs + 1 - MsSince(p, s.pollTimer)
                                          : kStatusIntervalMs + 1 - MsSince(p, s.pollTimer);
  WaitPortOrKey(p, s.port, std::max<int64_t>(left, 1));
}

void ReceiveStep(ToolsState& p, Session& s) {
  std::string received;
  if (const int count = auxStrIn(p, s.port, received, kReceiveLimit, kEtx, kLf); count > 0) {
    TraceLineRead(p, s.port, received, count);
    const std::string text = ReplyDisplayText(received);
    if (s.AwaitingStatus) {
      ShowStatusReply(p, s, text);
    } else {
      ShowReply(p, s, text);
    }
    return;
  }
  if (!s.AwaitingReply && MsSince(p, s.pollTimer) > kStatusIntervalMs) {
    s.pollTimer = TakeStamp(p);
    p.status.PollPhase = p.status.PollPhase >= 2 ? 1 : p.status.PollPhase + 1;
    // Nobody waits on the status at rest: its reply is looked for once it
    // has had the time to cross the line whole and the PLC a few scans to
    // answer, not woken for at each of its bytes on the way. The wait also
    // holds the line's pause after a command; a key still ends it.
    const std::string request = StatusRequest(p);
    if (SendLine(p, s.port, request) > 0) {
      const int64_t sent = MsSince(p, s.pollTimer);
      WaitForRest(p, LineMs(request.size() + 1 + UsualReplyLength(request)) + kStatusTurnMs);
      const int64_t paused = MsSince(p, s.pollTimer) - sent;
      if (paused < kAfterLineMs) p.clock.Sleep(kAfterLineMs - paused);
    }
    s.AwaitingStatus = true;
    return;
  }
  WaitForInput(p, s);
}

void OpenScreen(ToolsState& p, Session& s) {
  bcrt::Console& console = p.console;
  FullWindow(p);
  console.ClearWindow();
  s.CommandLine.clear();
  p.keyboard.QuitRequested = false;
  p.status.PollPhase = 0;
  p.status.StatusWord = 0;
  p.status.StatusBits = 0;
  CommandRing& ring = p.CommandHistory;
  ring.head = 1;
  ring.browse = 0;
  ring.count = 0;
  p.directScreen.valuesShown = false;
  s.pollTimer = TakeStamp(p);

  OpenCommandArea(p);
  OpenReplyArea(p);
  DrawStatusPanel(p, colour::kStatusText, PanelBack(p));
  SelectCommandArea(p);

  PurgePort(p, s.port);
  KV_LibN::CommRequest(p, s.port);
  PauseTenths(p, 1);

  DrawStatusPanel(p, colour::kStatusText, PanelBack(p));
  ShowStatusValues(p, kPanelLeft, console.ScreenWidth(), kPanelValueColumn);
  SelectCommandArea(p);
  ResetKeyboard(p);

  console.Write("Enter commands");
  NewLine(p);
  console.Write("or esc to quit");
  NewLine(p);
  PauseTenths(p, 1);
}

}  // namespace

std::string ReplyDisplayText(std::string_view received) {
  std::string text;
  for (char c : received) {
    const auto byte = static_cast<uint8_t>(c);
    if (byte == kLf || byte == kCr) continue;
    if (byte == kStx) {
      text.push_back('<');
    } else if (byte == kEtx) {
      text.push_back('>');
    } else if (byte >= ' ' && byte <= '~') {
      text.push_back(c);
    } else {
      text.push_back('*');
    }
  }
  return text;
}

void RunDirectCommands(ToolsState& p) {
  Session s;
  s.port = p.menu.ComPort;
  OpenScreen(p, s);

  for (;;) {
    if (s.resting) EndRest(p, s);
    const uint8_t k = PollKey(p);
    std::string& typeAhead = p.keyboard.TypeAhead;
    if (k != kEsc) {
      if ((k == 0 && typeAhead.empty()) || s.AwaitingStatus || s.AwaitingReply) {
        ReceiveStep(p, s);
      } else if (const std::optional<Key> key = TakeKey(typeAhead); key && !CheckEsc(p)) {
        if (s.firstKey) {
          // The first key clears the two hints away.
          OpenCommandArea(p);
          s.firstKey = false;
        }
        SelectCommandArea(p);
        ActOnKey(p, s, *key);
        ReceiveStep(p, s);
      }
    }
    // A command the PLC did not answer within 100 ms frees the screen. Its
    // row of the log ends with an empty reply, so the next command starts
    // on a row of its own and a late reply shows on the row it comes to.
    if (s.AwaitingReply && MsSince(p, s.replyTimer) > kReplyWaitMs) ShowReply(p, s, "");
    // So does a status request: unanswered, it would hold the typed
    // commands for ever. It read nothing, so the panel keeps what it shows.
    if (s.AwaitingStatus && MsSince(p, s.pollTimer) > kReplyWaitMs) {
      s.AwaitingStatus = false;
      // A port that went away is said on the panel, where the values stand.
      const SerialDevice* device = p.ports.Device(s.port);
      if (device == nullptr || device->Vanished()) {
        SelectStatusPanel(p, colour::kStatusText, PanelBack(p));
        ShowStatusValues(p, kPanelLeft, p.console.ScreenWidth(), kPanelValueColumn);
        SelectCommandArea(p);
      }
      BeginRest(p, s);
    }
    if (CheckEsc(p)) break;
  }

  // Back to the whole screen in the program's normal colours for the menu.
  FullWindow(p);
  p.console.SetTextColor(colour::kNormalText);
  p.console.SetBackColor(colour::kNormalBack);
}

}  // namespace pellin
