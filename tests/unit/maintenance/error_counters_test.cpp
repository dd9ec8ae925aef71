// The error counters, reached through the main menu and the component
// test, against the simulated plate store and the counts it carries.
#include "maintenance/error_counters.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/faults.h"
#include "support/printable.h"
#include "support/shaped_replies.h"
#include "unit/maintenance/store_fixture.h"

namespace pellin::testing {
namespace {

struct ResetAnswer {
  const char* key;
  bool resets;
  bool menuAgain;  // the component-test menu shows again (else: the main menu)
};

void PrintTo(const ResetAnswer& a, std::ostream* os) {
  *os << "answer " << Quoted(a.key) << (a.resets ? ", resets" : ", keeps")
      << (a.menuAgain ? ", the menu again" : ", the main menu");
}

class ErrorCounters : public MaintenanceScenario {};

class ErrorCountersScenario : public MaintenanceScenario,
                              public ::testing::WithParamInterface<ResetAnswer> {};

std::vector<std::string> CounterWrites(const std::vector<std::string>& commands) {
  std::vector<std::string> writes;
  for (const std::string& c : commands) {
    if (c.starts_with("WR DM21")) writes.push_back(c);
  }
  return writes;
}

TEST_P(ErrorCountersScenario, TheCountersAreShownAsReadAndResetOnlyOnY) {
  const ResetAnswer& answer = GetParam();
  UseStore(Profile("standard"));  // counts 3, 0, 1, 0, 0, 2, 0, 0, 4
  When("Enter Port Number to Pellin", "\r");
  When("Enter Operator Name", "\r");
  When("Enter [0..6]", "5\r");
  When("Select now", "8");
  When("Reset Counter [Y/N]", answer.key);
  if (answer.menuAgain) When("Select now", "\x1b");
  When("Enter [0..6]", "0\r");
  const std::string& shown = ShotWhen("Reset Counter [Y/N]");
  const std::string& reset = ShotWhen("Reset DM219 OK");
  Run();
  ASSERT_TRUE(AllStepsTaken());

  EXPECT_NE(shown.find("\nDM211 00003\nDM212 00000\nDM213 00001\nDM214 00000\nDM215 00000\n"
                       "DM216 00002\nDM217 00000\nDM218 00000\nDM219 00004\n\nReset Counter [Y/N]"),
            std::string::npos)
      << shown;
  std::vector<std::string> reads;
  for (const std::string& c : ToolCommands()) {
    if (c.starts_with("RD DM21")) reads.push_back(c);
  }
  EXPECT_EQ(reads,
            (std::vector<std::string>{"RD DM211", "RD DM212", "RD DM213", "RD DM214", "RD DM215",
                                      "RD DM216", "RD DM217", "RD DM218", "RD DM219"}));
  if (answer.resets) {
    EXPECT_EQ(CounterWrites(Commands()),
              (std::vector<std::string>{"WR DM211 0", "WR DM212 0", "WR DM213 0", "WR DM214 0",
                                        "WR DM215 0", "WR DM216 0", "WR DM217 0", "WR DM218 0",
                                        "WR DM219 0"}));
    for (int dm = 211; dm <= 219; ++dm) EXPECT_EQ(plc.Memory().Dm(dm), 0) << dm;
    EXPECT_NE(reset.find("\nReset DM211 OK\nReset DM212 OK\n"), std::string::npos) << reset;
    EXPECT_NE(reset.find("\nReset DM219 OK\n"), std::string::npos) << reset;
  } else {
    EXPECT_TRUE(CounterWrites(Commands()).empty());
    EXPECT_EQ(plc.Memory().Dm(211), 3);
  }
  // The preambles of "5" and "0" clear DM123; so does the component-test
  // menu after the counters, unless an Esc is pending then.
  EXPECT_EQ(Count("WR DM123 0"), answer.menuAgain ? 3u : 2u);
}

// The screen shows what the PLC answered: a counter that reads as an error
// reply shows it, and so does a write the PLC refused.
TEST_F(ErrorCounters, ARefusedWriteAndAnErrorReplyShowThePlcsAnswer) {
  UseStore(Profile("standard"));
  ShapedReplies replies(std::vector<std::pair<std::string, std::string>>{{"WR DM213 0", "E0\r\n"},
                                                                         {"RD DM214", "E1\r\n"}});
  session.SetFault(&replies);
  When("Enter Port Number to Pellin", "\r");
  When("Enter Operator Name", "\r");
  When("Enter [0..6]", "5\r");
  When("Select now", "8");
  When("Reset Counter [Y/N]", "y");
  When("Select now", "\x1b");
  When("Enter [0..6]", "0\r");
  const std::string& shown = ShotWhen("Reset Counter [Y/N]");
  const std::string& reset = ShotWhen("Reset DM219 OK");
  Run();
  ASSERT_TRUE(AllStepsTaken());
  EXPECT_NE(shown.find("\nDM213 00001\nDM214 E1\nDM215 00000\n"), std::string::npos) << shown;
  EXPECT_NE(reset.find("\nReset DM212 OK\nReset DM213 E0\nReset DM214 OK\n"), std::string::npos)
      << reset;
}

INSTANTIATE_TEST_SUITE_P(Answers, ErrorCountersScenario,
                         ::testing::Values(ResetAnswer{"y", true, true},
                                           ResetAnswer{"n", false, true},
                                           // Esc stays latched: the menu takes it as its answer.
                                           ResetAnswer{"\x1b", false, false}));

// A slow PLC, or late replies: no counter is ever shown with another
// counter's value (a reply taken for the next command's once showed
// DM216's count as DM217's). A counter whose reply did not come shows
// blank.
struct SlowLine {
  const char* name;
  int64_t scan_ms;
  const char* fault;  // "" for none
  bool all_read;      // every counter must have been read
};
void PrintTo(const SlowLine& c, std::ostream* os) { *os << c.name; }

class ErrorCountersOnASlowLine : public MaintenanceScenario,
                                 public ::testing::WithParamInterface<SlowLine> {};

TEST_P(ErrorCountersOnASlowLine, NoCounterIsShownWithAnothersValue) {
  const SlowLine& c = GetParam();
  session.~PlcSession();
  new (&session) sim::PlcSession(plc, sim::LineTiming{9600, 11, c.scan_ms * 1000});
  std::unique_ptr<sim::LineFaults> faults;
  if (*c.fault != '\0') {
    std::string error;
    faults = std::make_unique<sim::LineFaults>(
        std::vector<sim::Fault>{*sim::ParseFault(c.fault, error)}, 1);
    session.SetFault(faults.get());
  }
  UseStore(Profile("standard"));  // counts 3, 0, 1, 0, 0, 2, 0, 0, 4
  When("Enter Port Number to Pellin", "\r");
  When("Enter Operator Name", "\r");
  When("Enter [0..6]", "5\r");
  When("Select now", "8");
  When("Reset Counter [Y/N]", "n");
  When("Select now", "\x1b");
  When("Enter [0..6]", "0\r");
  const std::string& shown = ShotWhen("Reset Counter [Y/N]");
  Run();
  session.SetFault(nullptr);
  ASSERT_TRUE(AllStepsTaken());
  const char* counts[] = {"00003", "00000", "00001", "00000", "00000",
                          "00002", "00000", "00000", "00004"};
  for (int i = 0; i < 9; ++i) {
    // The screen's rows come without their trailing blanks.
    const std::string label = "\nDM" + std::to_string(211 + i);
    const size_t at = shown.find(label);
    ASSERT_NE(at, std::string::npos) << label << shown;
    const size_t end = shown.find('\n', at + 1);
    std::string value = shown.substr(at + label.size(), end - at - label.size());
    if (!value.empty()) value.erase(0, 1);
    EXPECT_TRUE(value == counts[i] || (!c.all_read && value.empty()))
        << "DM" << 211 + i << " shows " << value << "\n"
        << shown;
  }
}

INSTANTIATE_TEST_SUITE_P(Lines, ErrorCountersOnASlowLine,
                         ::testing::Values(SlowLine{"LateReplies", 5, "late=RD DM21?:200", false},
                                           SlowLine{"Scan150ms", 150, "", true},
                                           SlowLine{"Scan300ms", 300, "", true}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace pellin::testing
