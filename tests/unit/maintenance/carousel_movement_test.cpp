// The carousel movement test: the path of each rotation, the DM0 writes it
// makes (and the one it must not), the times against the simulated store's,
// the summary, and the way out of a wait for timer T20 that never ends.
#include "maintenance/carousel_movement.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "link/clock_services.h"
#include "link/registers.h"
#include "maintenance/component_exercises.h"
#include "unit/maintenance/store_fixture.h"

namespace pellin::testing {
namespace {

TEST(RotationPath, StepsForwardOnNinePositions) {
  const struct {
    int32_t start, target, path;
  } cases[] = {
      {7, 3, 5},
      {3, 3, 0},
      {1, 9, 8},
      {9, 1, 1},
      {1, 7, 6},
      {9, 9, 0},
      // No position of the nine: no path, and no taught time to compare.
      {0, 3, -1},
      {10, 3, -1},
      {44, 9, -1},
      {-1, 1, -1},  //
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RotationPath(c.start, c.target), c.path) << c.start << " -> " << c.target;
  }
}

class CarouselTest : public MaintenanceFixture {
 protected:
  // A generator state whose first draws, as the test makes them with a
  // pause range of 0 (a target, then a pause), give the targets wanted.
  uint32_t SeedFor(const std::vector<int32_t>& targets) {
    for (uint32_t seed = 0;; ++seed) {
      program.RandomState = seed;
      bool fits = true;
      for (int32_t target : targets) {
        fits = fits && RandomBetween(program, 1, kCarouselTestPositions) == target;
        RandomBetween(program, 0, 0);
      }
      if (fits) return seed;
    }
  }
};

// The rotation lines with a pause range of 0: count, target, path, the
// taught time, the rotation's time, its deviation, the deviations counted
// and the largest deviation; each followed by an empty line.
const std::regex kRotationLine(
    R"(^ {0,3}(\d+) Pos: (\d) Pth: (\d) wt:  0 tm0: *(\d+\.\d)  t1: *(\d+\.\d) te: *(\d+\.\d) Ers: +(\d+) max: *(\d+\.\d)$)");

TEST_F(CarouselTest, PathsTimesAndTheSummaryAgainstTheStore) {
  UseStore(Profile("old"));  // nine positions, as the test counts them
  OpenLink();
  program.RandomState = SeedFor({7, 3, 3});
  program.taughtTimes[6] = 2600;  // 6 steps
  program.taughtTimes[5] = 1200;  // 5 steps: far off, a deviation
  std::vector<std::string> lines;
  const std::string& summary = ShotWhen("Mean Acs Time:");
  clock.OnWait([&] {
    for (int row = 0; row < 25; ++row) {
      const std::string text = screen.Row(row);
      if (std::regex_match(text, kRotationLine) &&
          std::find(lines.begin(), lines.end(), text) == lines.end()) {
        lines.push_back(text);
      }
    }
  });
  When("Select now", "1");
  When("Enter Pause range 0..x s", "0\r");
  // Esc once the third rotation is on screen, then quit.
  Once([&] { return lines.size() == 3; }, "\x1b");
  AnswerQuestions({"q"});
  When("Rotation Access Time Summary", "\x1b");  // the closing key leaves the menu too
  RunComponentTest(program);
  ASSERT_TRUE(AllStepsTaken());

  // Home first, then 1 -> 7 and 7 -> 3; 3 -> 3 writes nothing.
  std::vector<std::string> writes;
  for (const std::string& c : Commands()) {
    if (c.starts_with("WR DM0 ")) writes.push_back(c);
  }
  EXPECT_EQ(writes, (std::vector<std::string>{"WR DM0 1", "WR DM0 7", "WR DM0 3"}));

  ASSERT_EQ(lines.size(), 3u);
  std::vector<std::tuple<int, int, int>> paths;
  std::vector<double> t1, te, max;
  std::vector<int> errors;
  for (const std::string& line : lines) {
    std::smatch m;
    std::regex_match(line, m, kRotationLine);
    paths.emplace_back(std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]));
    t1.push_back(std::stod(m[5]));
    te.push_back(std::stod(m[6]));
    errors.push_back(std::stoi(m[7]));
    max.push_back(std::stod(m[8]));
  }
  // The rotation of path 0 was shown with the count it would have had, and
  // is not counted.
  EXPECT_EQ(paths, (std::vector<std::tuple<int, int, int>>{{1, 7, 6}, {2, 3, 5}, {3, 3, 0}}));

  // The store turns a step in 0.4 s and settles in 0.2 s, each within 3 %;
  // the timer is read back to back, so the times shown are the store's.
  EXPECT_NEAR(t1[0], 2.6, 0.15);
  EXPECT_NEAR(t1[1], 2.2, 0.15);
  EXPECT_LT(t1[2], 0.1);
  EXPECT_NEAR(te[0], std::abs(t1[0] - 2.6), 0.11);
  EXPECT_NEAR(te[1], t1[1] - 1.2, 0.11);
  EXPECT_EQ(te[2], 0.0);
  EXPECT_EQ(errors, (std::vector<int>{0, 1, 1}));  // only the second is off by more than 0.6 s
  EXPECT_EQ(max[1], te[1]);
  EXPECT_EQ(max[2], te[1]);

  const std::string column(19, ' ');
  EXPECT_NE(
      summary.find(column + "Rotation Access Time Summary\n\n" + column +
                   "Access Procedure:   Sequence\n\n" + column + "Total Accesses:           2\n"),
      std::string::npos)
      << summary;
  std::smatch m;
  ASSERT_TRUE(
      std::regex_search(summary, m,
                        std::regex(R"(Min Acs Time: +(\d+\.\d)\n +Max Acs Time: +(\d+\.\d)\n +)"
                                   R"(Mean Acs Time: +(\d+\.\d)\n {9}_{55})")))
      << summary;
  EXPECT_NEAR(std::stod(m[1]), t1[1], 0.051);
  EXPECT_NEAR(std::stod(m[2]), t1[0], 0.051);
  EXPECT_NEAR(std::stod(m[3]), (t1[0] + t1[1]) / 2, 0.1);
  // Esc closed the summary and the menu: DM123 is not written after it.
  EXPECT_EQ(Count("WR DM123 0"), 0u);
  EXPECT_TRUE(store().Violations().empty());
}

TEST_F(CarouselTest, WithAPauseRangeTheLinesCountNoDeviationsAndHaveNoEmptyLine) {
  UseStore(Profile("standard"));
  OpenLink();
  std::string screenAtQuestion;
  When("Enter Pause range 0..x s", "2\r");
  const auto turns = Counter([](const std::string& c) { return c.starts_with("WR DM0 "); });
  Once([&] { return turns() >= 4; }, "\x1b");
  clock.OnWait([&] {
    if (screenAtQuestion.empty() && screen.Shows("Quit/Term ?")) screenAtQuestion = screen.Screen();
  });
  AnswerQuestions({"q"});
  When("Rotation Access Time Summary", "x");
  RunCarouselTest(program);
  ASSERT_TRUE(AllStepsTaken());
  EXPECT_EQ(program.menu.ToolKey, 'x');

  const std::regex line(
      R"(^ {0,3}\d+ Pos: \d Pth: \d wt: +[0-2] tm0: +\d+\.\d  t1: +\d+\.\d te: +\d+\.\d max: +\d+\.\d$)");
  int rotations = 0;
  size_t start = 0;
  std::string previous;
  while (start < screenAtQuestion.size()) {
    size_t end = screenAtQuestion.find('\n', start);
    if (end == std::string::npos) end = screenAtQuestion.size();
    const std::string text = screenAtQuestion.substr(start, end - start);
    if (std::regex_match(text, line)) {
      ++rotations;
      EXPECT_NE(previous, "") << "consecutive rotation lines";
    }
    EXPECT_EQ(text.find("Ers:"), std::string::npos) << text;
    previous = text;
    start = end + 1;
  }
  EXPECT_GE(rotations, 3);
}

TEST_F(CarouselTest, EscEndsTheWaitForATimerThatNeverRunsOut) {
  // Ready, but timer T20 never runs out: the carousel never reports rest.
  SetRelay(reg::kReady, true);
  OpenLink();
  const std::string& summary = ShotWhen("Mean Acs Time:");
  When("Enter Pause range 0..x s", "0\r");
  Once([this] { return clock.MonotonicMs() > 10'000; }, "\x1b");
  AnswerQuestions({"q"});
  When("Rotation Access Time Summary", "x");
  RunCarouselTest(program);
  ASSERT_TRUE(AllStepsTaken());

  EXPECT_GT(Count("RD T20"), 100u) << "read back to back until the Esc";
  EXPECT_FALSE(screen.Shows(" Pos: "));
  const std::string column(19, ' ');
  EXPECT_NE(summary.find(column + "Total Accesses:           0\n" + column +
                         "Min Acs Time:        0.0\n" + column + "Max Acs Time:        0.0\n" +
                         column + "Mean Acs Time:       0.0\n"),
            std::string::npos)
      << summary;
}

}  // namespace
}  // namespace pellin::testing
