// Every screen that shows a PLC reply, against a line that answers with
// terminal escapes or with garbage: the program's own bells are all that
// sound, and no reply shows beyond the column its screen gives it.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/faults.h"
#include "sim/profiles.h"
#include "support/scenario.h"
#include "support/scratch_directory.h"

namespace pellin::testing {
namespace {

struct ScreenCase {
  const char* name;
  const char* pattern;                                     // the commands whose replies are spoilt
  std::vector<std::pair<std::string, std::string>> steps;  // text, keys
  // Esc once a command has been sent so often, in order.
  std::vector<std::pair<std::string, int>> escs;
  size_t ownTones;  // the program's own bells on this road
};

struct SpoiltScreen {
  ScreenCase screen;
  const char* kind;  // the fault: "escape", "garbage", or "" for a sound line
};

void PrintTo(const SpoiltScreen& c, std::ostream* os) {
  *os << c.screen.name << ", " << (*c.kind ? c.kind : "sound") << " " << c.screen.pattern;
}

constexpr int64_t kSettleMs = 200;

class ReplyScreens : public Scenario, public ::testing::WithParamInterface<SpoiltScreen> {
 protected:
  // The all-slots test writes its record where it runs.
  ScratchDirectory scratch_{"pellin-reply-screens"};
};

TEST_P(ReplyScreens, RepliesNeitherRingNorRunPastTheirColumn) {
  const ScreenCase& c = GetParam().screen;
  const std::string kind = GetParam().kind;
  UseStore(*sim::FindProfile("standard"));
  std::unique_ptr<sim::LineFaults> faults;
  if (!kind.empty()) {
    std::string error;
    const std::optional<sim::Fault> fault = sim::ParseFault(kind + "=" + c.pattern, error);
    ASSERT_TRUE(fault.has_value()) << error;
    faults = std::make_unique<sim::LineFaults>(std::vector<sim::Fault>{*fault}, 1);
    session.SetFault(faults.get());
  }
  When("Enter Port Number to Pellin", "\r");
  When("Enter Operator Name", "\r");
  for (const auto& [text, keys] : c.steps) When(text, keys);
  When("Enter [0..6]", "0\r");
  bool escapeShown = false, headerLost = false;
  size_t seen = 0, nextEsc = 0;
  std::map<std::string, int> sent;
  clock.OnWait([&] {
    // The escape fault's text shows only past the column a reply is given.
    escapeShown = escapeShown || screen.Shows("was here");
    headerLost = headerLost || (screen.Shows("Tovarik PLN Terminal") &&
                                !screen.Shows(" Send            : Receive"));
    const auto& log = session.Log();
    for (; seen < log.size(); ++seen) {
      if (log[seen].direction == sim::WireRecord::Direction::kToPlc) ++sent[log[seen].text];
    }
    if (nextEsc < c.escs.size() && sent[c.escs[nextEsc].first] >= c.escs[nextEsc].second) {
      // A moment later, when the reply is in and the tool waits: an Esc
      // that cut a transaction short would leave its reply on the line.
      ++nextEsc;
      TypeAt(clock.MonotonicMs() + kSettleMs, "\x1b");
    }
  });
  Run();
  session.SetFault(nullptr);
  EXPECT_TRUE(AllStepsTaken());
  EXPECT_EQ(screen.Tones().size(), c.ownTones);
  EXPECT_FALSE(escapeShown);
  EXPECT_FALSE(headerLost);
}

std::vector<SpoiltScreen> AllSpoilt(const std::vector<ScreenCase>& screens) {
  std::vector<SpoiltScreen> all;
  for (const ScreenCase& c : screens) {
    for (const char* kind : {"", "escape", "garbage"}) all.push_back({c, kind});
  }
  return all;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Screens, ReplyScreens,
    ::testing::ValuesIn(AllSpoilt({
        ScreenCase{"menu_cycle", "CQ", {{"Enter [0..6]", "9\r"}}, {}, 0},
        ScreenCase{"all_slots_trace", "WR DM0 *",
                   {{"Enter [0..6]", "6\r"}, {"Standard Test [Y/Q/N]", "Y"},
                    {"Inverse Mode [Y/N]", "N"}, {"Quit/Term ?", "q"}},
                   {{"ST 1908", 3}}, 3},
        ScreenCase{"gate_exercise", "ST 1901",
                   {{"Enter [0..6]", "5\r"}, {"Select now", "5"}, {"Enter Pause [s]", "0\r"},
                    {"Enter Open Time [s]", "0\r"}, {"Quit/Term ?", "q"}, {"Select now", "\x1b"}},
                   {{"ST 1901", 3}}, 1},
        ScreenCase{"carousel_test", "WR DM0 *",
                   {{"Enter [0..6]", "5\r"}, {"Select now", "1"},
                    {"Enter Pause range 0..x s", "0\r"}, {"Quit/Term ?", "q"},
                    {"Total Accesses:", "x"}, {"Select now", "\x1b"}},
                   {{"RD DM1", 6}}, 1},
        ScreenCase{"error_counters", "RD DM21?",
                   {{"Enter [0..6]", "5\r"}, {"Select now", "8"}, {"Reset Counter [Y/N]", "N"},
                    {"Select now", "\x1b"}},
                   {}, 0},
        ScreenCase{"plc_terminal", "RD DM100",
                   {{"Enter [0..6]", "5\r"}, {"Select now", "5"}, {"Enter Pause [s]", "0\r"},
                    {"Enter Open Time [s]", "0\r"}, {"Quit/Term ?", "t"},
                    {"Tovarik PLN Terminal", "RD DM100\r"}, {"Quit/Term ?", "q"},
                    {"Select now", "\x1b"}},
                   {{"ST 1901", 2}, {"RD DM100", 1}, {"ST 1901", 5}}, 2}})),
    [](const ::testing::TestParamInfo<SpoiltScreen>& param) {
      return std::string(param.param.screen.name) + "_" +
             (*param.param.kind ? param.param.kind : "sound");
    });
// clang-format on

}  // namespace
}  // namespace pellin::testing
