#include "endurance/answer_keys.h"

#include <gtest/gtest.h>

namespace pellin::testing {
namespace {

// The two tests read the transfer-station answer differently, and a
// technician's habit depends on it: every answer must still choose the
// station in each test exactly as it always has.
TEST(StationAnswer, EachTestKeepsItsOwnReadingOfEveryAnswer) {
  struct Case {
    uint8_t key;  // as AskKey gives it: upper-cased, 0 for a special key
    bool allSlots;
    bool randomAccess;
  };
  const Case cases[] = {
      {'Y', true, true},   {'N', false, false}, {'J', false, true},  {'1', false, true},
      {'\r', false, true}, {0, false, true},    {0x99, false, true},  // an accented capital
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StationAnswer(StationRule::kOnlyYes, c.key), c.allSlots) << int{c.key};
    EXPECT_EQ(StationAnswer(StationRule::kAllButNo, c.key), c.randomAccess) << int{c.key};
  }
}

}  // namespace
}  // namespace pellin::testing
