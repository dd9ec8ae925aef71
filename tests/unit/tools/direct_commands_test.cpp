// The Direct Commands screen on the memory console against the simulated
// PLC, under the virtual clock: what goes on the wire, and the two-column
// log of commands and replies beside the status panel.
#include "tools/direct_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/faults.h"
#include "support/scenario.h"

namespace pellin::testing {
namespace {

constexpr uint8_t kYellowOnBlue = 0x1E, kYellowOnRed = 0x4E;
constexpr uint8_t kRedOnGrey = 0x74, kBlueOnGrey = 0x71;

// A reply held back for the commands that match a pattern.
class LateReplies final : public sim::LineFault {
 public:
  LateReplies(std::string pattern, int64_t delay_ms)
      : pattern_(std::move(pattern)), delay_ms_(delay_ms) {}
  void BeforeCommand(sim::Exchange& exchange) override {
    if (sim::GlobMatches(pattern_, exchange.command)) exchange.delay_us = delay_ms_ * 1000;
  }

 private:
  std::string pattern_;
  int64_t delay_ms_;
};

class DirectCommands : public Scenario {
 protected:
  void SetUp() override {
    OpenLink();
    program.device.SerialNumber = 1234;
    program.device.ExtendedStatus = true;
    SetRelay(1915, true);
  }

  // The command area's row r (1-based), and the reply beside it (from the
  // reply area's second column), trailing blanks removed.
  std::string CommandRow(int r) const { return Trim(screen.Row(r - 1).substr(0, 16)); }
  std::string ReplyRow(int r) const {
    const std::string row = screen.Row(r - 1);
    return row.size() > 17 ? Trim(row.substr(17, 18)) : "";
  }
  static std::string Trim(std::string text) {
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  }
  // Runs the screen from now, with keys and checks scheduled relative to
  // its start, until an Esc typed at end_ms.
  void RunFor(int64_t end_ms) {
    TypeAt(start_ + end_ms, "\x1b");
    RunDirectCommands(program);
  }
  void TypeIn(int64_t ms, std::string keys) { TypeAt(start_ + ms, std::move(keys)); }
  void PressIn(int64_t ms, uint16_t key, uint8_t mods = 0) { PressAt(start_ + ms, key, mods); }
  void CheckIn(int64_t ms, std::function<void()> check) { At(start_ + ms, std::move(check)); }
  // Starts the schedule afresh for another run in the same test.
  void Restart() {
    start_ = clock.MonotonicMs();
    session.ClearLog();
  }

  // The commands sent that are not status requests or the link request.
  std::vector<std::string> OperatorCommands() const {
    std::vector<std::string> result;
    for (const std::string& c : Commands()) {
      if (c != "CR" && c != "RD DM200" && c != "RD DM204" && c != "RD 1915") result.push_back(c);
    }
    return result;
  }
  std::vector<std::string> StatusRequests() const {
    std::vector<std::string> result;
    for (const std::string& c : Commands()) {
      if (c == "RD DM200" || c == "RD DM204" || c == "RD 1915") result.push_back(c);
    }
    return result;
  }

  // The panel's labels of row 2, "Process" at column C - 8 and "Ready" at
  // P - 8: the panel has been drawn.
  bool PanelLabelsShown() const {
    const std::string row = screen.Row(1);
    return row.size() > 75 && row.substr(51, 7) == "Process" && row.substr(71, 5) == "Ready";
  }

  int64_t start_ = 0;
};

TEST_F(DirectCommands, OpensWithTheHintsAndThePanel) {
  CheckIn(400, [this] {
    EXPECT_EQ(CommandRow(1), "Enter commands");
    EXPECT_EQ(CommandRow(2), "or esc to quit");
    EXPECT_TRUE(PanelLabelsShown());
    EXPECT_EQ(screen.At(40, 10).attr, kYellowOnBlue);
  });
  RunFor(600);
  EXPECT_EQ(Commands().front(), "CR");
}

TEST_F(DirectCommands, ACommandAndItsReplyShareARow) {
  TypeIn(1000, "rd 1915\r");
  CheckIn(1400, [this] {
    EXPECT_EQ(CommandRow(1), "rd 1915");  // the first key cleared the hints
    EXPECT_EQ(ReplyRow(1), "1");
    EXPECT_EQ(CommandRow(2), "");
    EXPECT_EQ(screen.CursorX(), 0);  // the next command is typed on row 2
    EXPECT_EQ(screen.CursorY(), 1);
  });
  RunFor(1500);
  EXPECT_EQ(OperatorCommands(), std::vector<std::string>{"rd 1915"});
}

TEST_F(DirectCommands, EnterOnAnEmptyLineWithNoHistorySendsAnEmptyLine) {
  TypeIn(1000, "\r");
  RunFor(1300);
  EXPECT_EQ(OperatorCommands(), std::vector<std::string>{""});
  EXPECT_EQ(ReplyRow(1), "E1");
}

TEST_F(DirectCommands, HistoryUpDownAndABareEnter) {
  SetRelay(1814, false);
  TypeIn(1000, "rd 1915\r");
  TypeIn(1200, "rd 1915\r");  // the same again: stored once
  TypeIn(1400, "rd 1814\r");
  struct Step {
    uint16_t key;
    std::string shown;
  };
  const Step steps[] = {
      {vk::kUp, "rd 1814"},   {vk::kUp, "rd 1915"},
      {vk::kUp, "rd 1915"},                     // beyond the oldest: nothing changes
      {vk::kDown, "rd 1814"}, {vk::kDown, ""},  // the slot the next command will take
      {vk::kDown, ""},
  };
  int64_t at = 1600;
  for (const Step& step : steps) {
    PressIn(at, step.key);
    CheckIn(at + 50, [this, step, at] { EXPECT_EQ(CommandRow(4), step.shown) << "at " << at; });
    at += 100;
  }
  TypeIn(at, "\r");  // a bare Enter: the newest command again
  CheckIn(at + 200, [this] {
    EXPECT_EQ(CommandRow(4), "rd 1814");
    EXPECT_EQ(ReplyRow(4), "0");
  });
  RunFor(at + 300);
  EXPECT_EQ(OperatorCommands(),
            (std::vector<std::string>{"rd 1915", "rd 1915", "rd 1814", "rd 1814"}));
}

TEST_F(DirectCommands, NegativeNumbersGoOutAsTheir16BitComplement) {
  struct Case {
    std::string typed, sent;
    uint16_t dm7;
  };
  const Case cases[] = {{"WR DM7 -1", "WR DM7 65535", 65535},
                        {"WR DM7 -0", "WR DM7 0", 0},
                        {"WR DM7 -32768", "WR DM7 32768", 32768},
                        {"WR DM7 12", "WR DM7 12", 12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    Restart();
    TypeIn(1000, c.typed + "\r");
    RunFor(1300);
    EXPECT_EQ(OperatorCommands(), std::vector<std::string>{c.sent});
    EXPECT_EQ(plc.Memory().Dm(7), c.dm7);
    EXPECT_EQ(CommandRow(1), c.typed);  // the line stays as it was typed
    EXPECT_EQ(ReplyRow(1), "OK");
  }
}

TEST_F(DirectCommands, AltSUnlocksDm123AndLocksItAgain) {
  PressIn(1000, 'S', kModAlt);
  CheckIn(1300, [this] {
    EXPECT_EQ(plc.Memory().Dm(123), 47211);
    EXPECT_TRUE(program.menu.Dm123Active);
    EXPECT_EQ(screen.At(50, 20).attr, kYellowOnRed);
    EXPECT_EQ(screen.At(0, 0).attr, kRedOnGrey);
    EXPECT_TRUE(PanelLabelsShown());  // redrawn
  });
  PressIn(1600, 'S', kModAlt);
  CheckIn(1900, [this] {
    EXPECT_EQ(plc.Memory().Dm(123), 0);
    EXPECT_FALSE(program.menu.Dm123Active);
    EXPECT_EQ(screen.At(50, 20).attr, kYellowOnBlue);
    EXPECT_EQ(screen.At(0, 1).attr, kBlueOnGrey);
  });
  RunFor(2000);
  EXPECT_EQ(OperatorCommands(), (std::vector<std::string>{"WR DM123 47211", "WR DM123 0"}));
  EXPECT_EQ(CommandRow(1), "WR DM123 47211");
  EXPECT_EQ(CommandRow(2), "WR DM123 0");
}

TEST_F(DirectCommands, AltRAndAltISendTheirCommands) {
  const std::pair<uint16_t, std::string> cases[] = {{'R', "ST 1900"}, {'I', "ST 1801"}};
  for (const auto& [key, command] : cases) {
    SCOPED_TRACE(command);
    Restart();
    PressIn(1000, key, kModAlt);
    RunFor(1300);
    EXPECT_EQ(OperatorCommands(), std::vector<std::string>{command});
    EXPECT_EQ(CommandRow(1), command);
    EXPECT_EQ(ReplyRow(1), "OK");
  }
}

TEST_F(DirectCommands, CursorEditing) {
  struct Case {
    const char* name;
    std::function<void(int64_t)> keys;  // typed from the given moment on
    std::string line;
    size_t bells;
  };
  auto type = [this](std::string text) { return [this, text](int64_t at) { TypeIn(at, text); }; };
  auto press = [this](uint16_t key) { return [this, key](int64_t at) { PressIn(at, key); }; };
  auto then = [](std::function<void(int64_t)> a, std::function<void(int64_t)> b) {
    return [a, b](int64_t at) {
      a(at);
      b(at + 10);
    };
  };
  const Case cases[] = {
      {"Home, Delete", then(type("rd 1915"), then(press(vk::kHome), press(vk::kDelete))), "d 1915",
       0},
      {"Left twice, Backspace",
       then(type("rd 1915"), then(press(vk::kLeft), then(press(vk::kLeft), type("\b")))), "rd 115",
       0},
      {"Home, Right, insert",
       then(type("rd 1915"), then(press(vk::kHome), then(press(vk::kRight), type("x")))),
       "rxd 1915", 0},
      {"End after Home",
       then(type("rd 191"), then(press(vk::kHome), then(press(vk::kEnd), type("5")))), "rd 1915",
       0},
      {"Backspace beyond the start", type("rd\b\b\b"), "", 1},
      {"Delete at the end", then(type("rd"), press(vk::kDelete)), "rd", 0},
      {"Left at the start",
       then(type("d"), then(press(vk::kHome), then(press(vk::kLeft), type("r")))), "rd", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    const size_t tones = screen.Tones().size();
    c.keys(1000);
    CheckIn(1200, [this, &c] { EXPECT_EQ(CommandRow(1), c.line); });
    TypeIn(1300, "\r");
    RunFor(1600);
    EXPECT_EQ(screen.Tones().size() - tones, c.bells);
    EXPECT_EQ(OperatorCommands(), std::vector<std::string>{c.line});
  }
}

TEST_F(DirectCommands, AShortenedLongLineLeavesNothingStanding) {
  TypeIn(1000, "WR DM1000 65535");  // 15 of the area's 16 columns
  TypeIn(1100, "\b\b\b\b\b");
  CheckIn(1200, [this] {
    EXPECT_EQ(CommandRow(1), "WR DM1000");
    EXPECT_EQ(screen.Row(0).substr(9, 7), std::string(7, ' '));
  });
  RunFor(1300);
}

TEST_F(DirectCommands, ALineLongerThanTheAreaStaysOnItsRow) {
  TypeIn(1000, "WR DM100 123456789");  // 18 characters in 16 columns
  CheckIn(1100, [this] {
    EXPECT_EQ(CommandRow(1), "DM100 123456789");  // the end, the cursor behind it
    EXPECT_EQ(CommandRow(2), "");
    EXPECT_EQ(screen.CursorX(), 15);
    EXPECT_EQ(screen.CursorY(), 0);
  });
  TypeIn(1200, "\b");
  CheckIn(1300, [this] {
    EXPECT_EQ(CommandRow(1), " DM100 12345678");
    EXPECT_EQ(CommandRow(2), "");
    EXPECT_EQ(screen.CursorX(), 15);
    EXPECT_EQ(screen.CursorY(), 0);
  });
  PressIn(1400, vk::kHome);
  CheckIn(1500, [this] {
    EXPECT_EQ(CommandRow(1), "WR DM100 123456");
    EXPECT_EQ(screen.CursorX(), 0);
    EXPECT_EQ(screen.CursorY(), 0);
  });
  TypeIn(1600, "\r");
  TypeIn(2000, "rd 1915\r");
  CheckIn(2400, [this] {
    EXPECT_EQ(CommandRow(2), "rd 1915");
    EXPECT_EQ(CommandRow(3), "");
  });
  RunFor(2500);
  EXPECT_EQ(OperatorCommands(), (std::vector<std::string>{"WR DM100 12345678", "rd 1915"}));
}

TEST_F(DirectCommands, KeysWithoutAFunctionRingTheBell) {
  struct Case {
    const char* name;
    std::function<void()> key;
  };
  const Case cases[] = {
      {"Page Up", [this] { screen.PressKey(vk::kPageUp); }},
      {"F1", [this] { screen.PressKey(vk::kF1); }},
      {"{", [this] { screen.Type("{"); }},
      // A typed character of code page 850 whose byte equals Alt+R's code:
      // a bell, not a System Reset.
      {"o with circumflex", [this] { screen.Type("\x93"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    const size_t tones = screen.Tones().size();
    TypeIn(1000, "rd");
    CheckIn(1100, c.key);
    CheckIn(1200, [this] { EXPECT_EQ(CommandRow(1), "rd"); });
    RunFor(1300);
    EXPECT_EQ(screen.Tones().size() - tones, 1u);
    EXPECT_TRUE(OperatorCommands().empty());
  }
}

TEST_F(DirectCommands, KeysTypedWhileAReplyIsAwaitedRunInOrderAfterIt) {
  struct Case {
    const char* name;
    const char* latePattern;
    int64_t typedAt;
    std::string keys;
    std::vector<std::string> sent;
  };
  const Case cases[] = {
      {"the operator's command",
       "rd 1915",
       1000,
       "rd 1915\rRD 1814\rRD 500\r",
       {"rd 1915", "RD 1814", "RD 500"}},
      // The first status request goes out 501 ms after the screen opened.
      {"a status request", "RD DM200", 505, "rd 1814\r", {"rd 1814"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    LateReplies late(c.latePattern, 60);
    session.SetFault(&late);
    TypeIn(c.typedAt, c.keys);
    RunFor(1400);
    session.SetFault(nullptr);
    EXPECT_EQ(OperatorCommands(), c.sent);
    // On the wire every command waits for the reply before it.
    const auto& log = session.Log();
    for (size_t i = 1; i < log.size(); ++i) {
      if (log[i].direction != sim::WireRecord::Direction::kToPlc) continue;
      EXPECT_EQ(log[i - 1].direction, sim::WireRecord::Direction::kFromPlc) << log[i].text;
      EXPECT_GE(log[i].start_us, log[i - 1].end_us) << log[i].text;
    }
    for (size_t r = 0; r < c.sent.size(); ++r) {
      EXPECT_EQ(CommandRow(static_cast<int>(r) + 1), c.sent[r]);
      EXPECT_EQ(ReplyRow(static_cast<int>(r) + 1), c.sent[r] == "rd 1915" ? "1" : "0");
    }
  }
}

TEST_F(DirectCommands, StatusRequestsAlternateAndFillThePanel) {
  struct Case {
    bool extended;
    std::string second;
  };
  for (const Case& c : {Case{true, "RD DM204"}, Case{false, "RD 1915"}}) {
    SCOPED_TRACE(c.second);
    Restart();
    program.device.ExtendedStatus = c.extended;
    SetDm(200, 0x1203);
    SetDm(204, 0x8000);
    RunFor(3200);
    const std::vector<std::string> requests = StatusRequests();
    ASSERT_GE(requests.size(), 5u);
    for (size_t i = 0; i < requests.size(); ++i) {
      EXPECT_EQ(requests[i], i % 2 == 0 ? "RD DM200" : c.second) << i;
    }
    // Half a second apart: the spacing is the screen's, whatever the line.
    int64_t last = -1;
    for (const sim::WireRecord& record : session.Log()) {
      if (record.direction != sim::WireRecord::Direction::kToPlc || record.text == "CR") continue;
      if (last >= 0) {
        EXPECT_GE(record.start_us - last, 500'000);
      }
      last = record.start_us;
    }
    const std::string row2 = screen.Row(1);
    EXPECT_EQ(row2.substr(35 + 7, 1), "3");   // the error after " Error "
    EXPECT_EQ(row2.substr(35 + 43, 1), "1");  // Ready
    if (c.extended) {
      EXPECT_EQ(row2.substr(35 + 24, 4), "1, 2");
      EXPECT_TRUE(screen.Row(4).ends_with("System Status  $8000"));
    } else {
      EXPECT_EQ(screen.Row(2).substr(35), " SysStat $1203");
    }
  }
}

// At rest the screen keeps its 10 ms pause after a status reply without a
// wake-up of its own: from a status reply to the next request it sleeps
// once, for the whole of it, and no other wait begins in between.
TEST_F(DirectCommands, AtRestNothingWakesTheScreenBetweenAStatusReplyAndTheNextRequest) {
  auto waits = std::make_shared<std::vector<int64_t>>();
  clock.OnWait([this, waits] { waits->push_back(clock.MonotonicMs()); });
  RunFor(3200);
  const auto& log = session.Log();
  using Direction = sim::WireRecord::Direction;
  int rests = 0;
  for (size_t i = 1; i < log.size(); ++i) {
    const bool statusReply = log[i].direction == Direction::kFromPlc &&
                             log[i - 1].direction == Direction::kToPlc &&
                             log[i - 1].text.starts_with("RD ");
    if (!statusReply) continue;
    size_t next = i + 1;
    while (next < log.size() && log[next].direction != Direction::kToPlc) ++next;
    if (next == log.size()) break;
    // The milliseconds strictly inside the rest: after the one in which
    // the reply's last byte came, before the one of the next request.
    // One wait may begin there: the one for the next request, when the
    // reply was looked for a little after its end.
    const int64_t from = (log[i].end_us + 999) / 1000 + 1, to = log[next].start_us / 1000 - 1;
    ++rests;
    EXPECT_LE(std::count_if(waits->begin(), waits->end(),
                            [&](int64_t at) { return at >= from && at <= to; }),
              1)
        << "waits began in the rest after the reply to " << log[i - 1].text;
  }
  EXPECT_GE(rests, 4);
}

TEST_F(DirectCommands, ARepliesControlBytesNeverActOnTheScreen) {
  std::string error;
  const auto fault = sim::ParseFault("escape=rd 1915", error);
  ASSERT_TRUE(fault) << error;
  sim::LineFaults faults({*fault}, 1);
  session.SetFault(&faults);
  TypeIn(1000, "rd 1915\r");
  CheckIn(1400, [this] {
    EXPECT_EQ(CommandRow(1), "rd 1915");
    EXPECT_EQ(ReplyRow(1), "*]0;pellin-plc-sim");
    EXPECT_EQ(CommandRow(2), "");
  });
  RunFor(1500);
  session.SetFault(nullptr);
  EXPECT_TRUE(screen.Tones().empty());
  EXPECT_TRUE(screen.Titles().empty());
  EXPECT_TRUE(PanelLabelsShown());
  for (int y = 0; y < 25; ++y) {
    for (int x = 16; x < 35; ++x) {
      const uint8_t ch = screen.At(x, y).ch;
      EXPECT_TRUE(ch >= 32 && ch <= 126) << x << "," << y << ": " << int{ch};
    }
  }
  // The whole reply, wrapped within the reply area.
  std::string reply = screen.Row(0).substr(17, 18);
  for (int y = 1; y < 3; ++y) reply += screen.Row(y).substr(16, 19);
  EXPECT_TRUE(reply.starts_with("*]0;pellin-plc-sim was here**[2J*[H**31m1")) << reply;
}

TEST_F(DirectCommands, ACommandWithoutReplyFreesTheScreenAfter100Ms) {
  std::string error;
  sim::LineFaults faults({*sim::ParseFault("noreply=RD 1814", error)}, 1);
  session.SetFault(&faults);
  TypeIn(1000, "RD 1814\rrd 1915\r");
  RunFor(1500);
  session.SetFault(nullptr);
  EXPECT_EQ(OperatorCommands(), (std::vector<std::string>{"RD 1814", "rd 1915"}));
  int64_t first = 0, second = 0;
  for (const sim::WireRecord& record : session.Log()) {
    if (record.text == "RD 1814") first = record.start_us;
    if (record.text == "rd 1915" && record.direction == sim::WireRecord::Direction::kToPlc) {
      second = record.start_us;
    }
  }
  EXPECT_GE(second - first, 100'000);
  EXPECT_LT(second - first, 120'000);
  // Each command on a row of its own, the unanswered one with no reply.
  EXPECT_EQ(CommandRow(1), "RD 1814");
  EXPECT_EQ(ReplyRow(1), "");
  EXPECT_EQ(CommandRow(2), "rd 1915");
  EXPECT_EQ(ReplyRow(2), "1");
}

TEST_F(DirectCommands, AnUnansweredStatusRequestHoldsTheKeysOnlyForItsWindow) {
  std::string error;
  sim::LineFaults faults({*sim::ParseFault("noreply=RD DM20?", error)}, 1);
  session.SetFault(&faults);
  // Typed while the first status request (at 500 ms) waits for its reply.
  TypeIn(540, "rd 1814\r");
  RunFor(3000);  // returns: Esc still ends the screen
  session.SetFault(nullptr);
  EXPECT_EQ(OperatorCommands(), std::vector<std::string>{"rd 1814"});
  EXPECT_GE(StatusRequests().size(), 4u);  // still every 500 ms
  // Sent once the window of the status request it waited for had passed.
  const auto& log = session.Log();
  double sentMs = 0, statusMs = 0;
  for (const sim::WireRecord& r : log) {
    if (r.direction != sim::WireRecord::Direction::kToPlc) continue;
    if (r.text == "rd 1814") {
      sentMs = static_cast<double>(r.end_us) / 1000.0;
      break;
    }
    if (r.text.starts_with("RD DM20")) statusMs = static_cast<double>(r.end_us) / 1000.0;
  }
  EXPECT_GE(sentMs - statusMs, 100);
  EXPECT_LE(sentMs - statusMs, 200);
}

// A status request that got no reply has read nothing: the panel keeps
// the values it showed, rather than zeros that were never read.
TEST_F(DirectCommands, AnUnansweredStatusRequestLeavesThePanelsLastValues) {
  program.device.ExtendedStatus = true;
  SetDm(200, 0x1203);
  SetDm(204, 0x8000);
  std::string error;
  sim::LineFaults faults({*sim::ParseFault("noreply=RD DM20?", error)}, 1);
  std::string before, after;
  CheckIn(1700, [&] {
    before = screen.Row(1) + "\n" + screen.Row(4);
    session.SetFault(&faults);
  });
  CheckIn(3500, [&] { after = screen.Row(1) + "\n" + screen.Row(4); });
  RunFor(3700);
  session.SetFault(nullptr);
  EXPECT_EQ(before.substr(35 + 7, 1), "3") << before;
  EXPECT_NE(before.find("System Status  $8000"), std::string::npos) << before;
  EXPECT_EQ(after, before);
}

// A port that went away reads nothing: the panel says so and shows no
// value that could be taken for a reading.
TEST_F(DirectCommands, APortThatWentAwayNeverLooksLikeReadings) {
  program.device.ExtendedStatus = true;
  SetDm(200, 0x1203);
  SetDm(204, 0x8000);
  std::string before, after;
  CheckIn(1700, [&] {
    before = screen.Screen();
    session.Vanish(clock.MonotonicMs() * 1000);
  });
  CheckIn(3000, [&] { after = screen.Screen(); });
  RunFor(3200);
  EXPECT_EQ(before.find("no port"), std::string::npos) << before;
  EXPECT_NE(after.find("ComPort  1  no port "), std::string::npos) << after;
  const std::string row2 = after.substr(after.find('\n') + 1, 80);
  EXPECT_EQ(row2.substr(35 + 7, 3), "  -") << row2;  // no error number
  EXPECT_EQ(row2.substr(35 + 43, 1), "-") << row2;   // no Ready
  EXPECT_EQ(after.find("System Status  $8000"), std::string::npos) << after;
}

TEST_F(DirectCommands, ALateReplyWhileALineIsTypedMovesTheLineOn) {
  LateReplies late("RD 1814", 150);
  session.SetFault(&late);
  TypeIn(1000, "RD 1814\r");
  TypeIn(1120, "rd 19");  // the reply is given up; the next line begins
  CheckIn(1300, [this] {
    EXPECT_EQ(CommandRow(1), "RD 1814");
    EXPECT_EQ(CommandRow(2), "");
    EXPECT_EQ(ReplyRow(2), "0");  // the late reply, on the row it came to
    EXPECT_EQ(CommandRow(3), "rd 19");
  });
  TypeIn(1310, "15\r");
  RunFor(1600);
  session.SetFault(nullptr);
  EXPECT_EQ(OperatorCommands(), (std::vector<std::string>{"RD 1814", "rd 1915"}));
  EXPECT_EQ(ReplyRow(3), "1");
}

TEST(ReplyDisplayText, EveryByteIsShownSafely) {
  const std::pair<std::string, std::string> cases[] = {
      {"OK\r\n", "OK"},
      {std::string("\x02"
                   "12\x03",
                   4),
       "<12>"},
      {"\x1b]0;x\x07", "*]0;x*"},
      {"\x9b"
       "31m\b\t",
       "*31m**"},
      {std::string("a\0b", 3), "a*b"},
      {"~\x7f", "~*"},
  };
  for (const auto& [received, shown] : cases) EXPECT_EQ(ReplyDisplayText(received), shown);
}

TEST_F(DirectCommands, FromTheMainMenuAndBack) {
  Device(1234);
  When("Enter Port Number to Pellin", "\r");
  When("Enter Operator Name", "Tester\r");
  When("Enter [0..6]", "1\r");
  When("or esc to quit", "rd 1915\r");
  When("rd 1915", "\x1b");
  When("Enter [0..6]", "0\r");
  const ShellOutcome outcome = Run();
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_TRUE(AllStepsTaken());
  EXPECT_EQ(Count("rd 1915"), 1u);
}

}  // namespace
}  // namespace pellin::testing
