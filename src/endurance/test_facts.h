// What the tool writes beside the data file for the page of the test
// (pellin-report): the facts that no line of the data file holds, and the
// live page of a test that is still running.
//
// The facts file (1234_00_facts.txt) is "name=value" lines: the store's
// model, serial number and firmware, the tool's version, the operator (in
// UTF-8), the port, the settings of the test, its start and, when it ends,
// its end, each date in full. It is created new beside the data file when
// the test starts and gets its end line when the test ends; the data file
// keeps its layout for the programs that read it. Like the access record
// it is an extra: when it cannot be written the test goes on without it.
#pragma once

#include <string>
#include <string_view>

#include "endurance/endurance_state.h"

namespace pellin {

inline constexpr std::string_view kFactsFileSuffix = "_facts.txt";
// The live page is written anew this often while the test runs.
inline constexpr int64_t kLivePageEveryMs = 10 * 60 * 1000;

// Which test's settings the facts file names.
enum class FactsOf { kRandomAccess, kAllSlots };

// The facts file beside the record `recordName` (the data file, or the
// all-slots test's record), with everything but the end.
void WriteTestFacts(EnduranceState& p, const std::string& recordName, FactsOf test);
// Its end line, when the test has ended.
void WriteTestEnd(EnduranceState& p);
// The text of the facts file before the end line.
std::string TestFactsText(EnduranceState& p, const std::string& recordName, FactsOf test,
                          const TimeStamp& start);

// Writes the end line on every way out of the all-slots test.
class TestFactsScope {
 public:
  explicit TestFactsScope(EnduranceState& p) : p_(p) {}
  ~TestFactsScope() { WriteTestEnd(p_); }
  TestFactsScope(const TestFactsScope&) = delete;
  TestFactsScope& operator=(const TestFactsScope&) = delete;

 private:
  EnduranceState& p_;
};

// The live page: at the start (`running`, at once), then from the status
// refresh every kLivePageEveryMs, and at the end (not `running`, at once).
// Nothing without --live-report.
void WriteLivePage(EnduranceState& p, bool running);
void LivePageStep(EnduranceState& p);

}  // namespace pellin
