// The endurance tests on a line that misbehaves: the simulator loses, delays
// or garbles chosen replies, and the test must neither take one command's
// reply for another's nor count an access the store did not make.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "sim/faults.h"
#include "unit/endurance/endurance_scenario.h"

namespace pellin::testing {
namespace {

class LineFaults : public EnduranceScenario {
 protected:
  void Faults(std::vector<std::string> texts, uint64_t seed = 1) {
    std::vector<sim::Fault> faults;
    for (const std::string& text : texts) {
      std::string error;
      const auto fault = sim::ParseFault(text, error);
      ASSERT_TRUE(fault) << text << ": " << error;
      faults.push_back(*fault);
    }
    faults_ = std::make_unique<sim::LineFaults>(std::move(faults), seed);
    session.SetFault(faults_.get());
  }
  // A standard random-access test, transfer station, fixed interval 0.
  void StandardTest() {
    StartTest("Y");
    When("Enter Interval Time (>1sec)", "0\r");
    When("Invers. Mode [Y/N]", "N");
  }
  // The value after a summary label in the data file, or -1.
  int64_t FileCount(const std::string& label) const {
    const std::string file = FileText();
    const size_t at = file.find(label);
    if (at == std::string::npos) return -1;
    return std::stoll(file.substr(at + label.size()));
  }

  // Whether any screen the program waited on showed the text.
  std::shared_ptr<bool> Watch(const std::string& text) {
    auto seen = std::make_shared<bool>(false);
    clock.OnWait([this, text, seen] {
      if (!*seen && screen.Shows(text)) *seen = true;
    });
    return seen;
  }

  std::unique_ptr<sim::LineFaults> faults_;
};

TEST_F(LineFaults, ALostLoadAndTheUnloadTheStoreThenRefusesAreCountedAsFailed) {
  UseStore(Store(10, 5));
  // The second Load never reaches the store: the Unload after it finds its
  // slot empty and is refused.
  Faults({"noreply=ST 1904#2"});
  StandardTest();
  QuitAfter(kUnload, 4);
  const auto unanswered = Watch("!E?"), refused = Watch("!E1");
  Run();
  EXPECT_TRUE(AllStepsTaken());
  ASSERT_EQ(store().Violations().size(), 1u);
  EXPECT_EQ(store().Violations()[0].relay, kUnload);
  // The lost Load shows that its command went unanswered, the refused
  // Unload the store's error number ("slot empty").
  EXPECT_TRUE(*unanswered);
  EXPECT_TRUE(*refused);
  EXPECT_EQ(program.handlingTimes.failedAccesses, 2u);
  EXPECT_EQ(FileCount("Failed Accesses:"), 2);
  EXPECT_EQ(FileCount("Total Accesses:"), program.handlingTimes.accesses);
  // Only accesses the store made are timed: a Load or an Unload takes more
  // than 6 s, a refusal or a lost command well under 4.
  EXPECT_GT(program.handlingTimes.readyMin, 6000);
  uint64_t counted = 0;
  for (const auto& row : program.histogram.rows) counted += row[HandlingTimeHistogram::kReadyAll];
  EXPECT_EQ(counted, program.handlingTimes.accesses + 1);  // and the one the quit cut
}

}  // namespace
}  // namespace pellin::testing
