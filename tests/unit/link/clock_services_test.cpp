/*
 * Tests the program's clock and random-number services against a virtual clock that advances only
 * when the code sleeps or waits. Each fixture test runs on the shared `program` state and `clock`,
 * and keys are scheduled with `TypeAt` at set virtual moments. Other tests build their own
 * `LinkState` over a chosen clock. The last two tests check the virtual clock itself: the order of
 * its events and its stall on waits that cannot end.
 */
#include "link/clock_services.h"

#include <gtest/gtest.h>

#include <set>

#include "support/console_fixture.h"

namespace pellin::testing {
namespace {

using ClockServices = ConsoleFixture;

TEST_F(ClockServices, DateAndTimeTexts) {
  VirtualClock morning({2026, 12, 6, 7, 7, 5, 9, 250});
  LinkState p(screen, morning);
  const TimeStamp stamp = TakeStamp(p);
  EXPECT_EQ(DateText(stamp), "06-12-26");
  EXPECT_EQ(TimeText(stamp), "07:05:09");
  EXPECT_EQ(stamp.dayOfWeek, 7);  // 6 December 2026 is a Sunday
  uint16_t h, m, s, hundredths;
  GetTime(p, h, m, s, hundredths);
  // The start time's 250 ms reads back as 25 hundredths.
  EXPECT_EQ(hundredths, 25);
  uint16_t y, mo, d, dow;
  GetDate(p, y, mo, d, dow);
  EXPECT_EQ(y, 2026);
  EXPECT_EQ(d, 6);
}

TEST_F(ClockServices, MsSinceUsesTheMonotonicClockAndIsNeverNegative) {
  const TimeStamp start = TakeStamp(program);
  clock.Sleep(1500);
  TimeStamp now;
  EXPECT_EQ(MsSince(program, start, now), 1500);
  EXPECT_EQ(now.monotonicMs, 1500);
  TimeStamp future = now;
  future.monotonicMs += 250;
  // A stamp 250 ms ahead of the clock gives 250, not -250.
  EXPECT_EQ(MsSince(program, future), 250);
  // A wall clock set back by an hour between two stamps changes nothing.
  TimeStamp skewed = start;
  skewed.hour = static_cast<uint16_t>(skewed.hour + 1);
  EXPECT_EQ(MsSince(program, skewed), 1500);
}

TEST_F(ClockServices, WaitSecondsStepsJustOverASecond) {
  EXPECT_EQ(WaitSeconds(program, 0), 0);
  EXPECT_EQ(clock.MonotonicMs(), 0);
  WaitSeconds(program, 3);
  // Three one-second steps end past 3000 ms but by no more than 30 ms in all.
  EXPECT_GT(clock.MonotonicMs(), 3000);
  EXPECT_LE(clock.MonotonicMs(), 3030);
}

TEST_F(ClockServices, EscInTheSecondStepEndsTheWaitAtOnce) {
  TypeAt(1500, "\x1b");
  WaitSeconds(program, 5);
  // Esc at 1500 ms ends the wait at that moment and leaves the latch set.
  EXPECT_EQ(clock.MonotonicMs(), 1500);
  EXPECT_TRUE(program.keyboard.EscLatch);
}

TEST_F(ClockServices, OtherKeysDoNotEndTheWaitButAreKept) {
  TypeAt(500, "a");
  WaitSeconds(program, 2);
  EXPECT_GT(clock.MonotonicMs(), 2000);
  EXPECT_EQ(program.keyboard.TypeAhead, "a");
}

TEST_F(ClockServices, TheGeneratorIsTheLinearCongruenceScaledByItsHighBits) {
  // state := state * 134775813 + 1; draw = high 32 bits of state * n
  uint32_t state = 0;
  for (int i = 0; i < 1000; ++i) {
    state = state * 134775813u + 1u;
    // The draw is always below n; the first state is 1, and (1 * 1000) >> 32 gives 0.
    const uint32_t expected = static_cast<uint32_t>((uint64_t{state} * 1000u) >> 32);
    ASSERT_EQ(RandomBelow(program, 1000), expected) << "draw " << i;
  }
  EXPECT_EQ(program.RandomState, state);
}

TEST_F(ClockServices, RandomBetweenStaysInItsRange) {
  std::set<int32_t> seen;
  for (int i = 0; i < 2000; ++i) {
    const int32_t r = RandomBetween(program, 3, 9);
    ASSERT_GE(r, 3);
    ASSERT_LE(r, 9);
    seen.insert(r);
    ASSERT_EQ(RandomBetween(program, 1, 1), 1);
  }
  // 2000 draws reach all seven values from 3 to 9.
  EXPECT_EQ(seen.size(), 7u);
  // A range the wrong way round would never end; it answers its low bound.
  EXPECT_EQ(RandomBetween(program, 5, 4), 5);
}

TEST_F(ClockServices, EveryRunStartsAtTheSameStateAndStirringDependsOnTheClock) {
  LinkState other(screen, clock);
  EXPECT_EQ(RandomBelow(program, 1u << 31), RandomBelow(other, 1u << 31));

  VirtualClock at_8h({2026, 12, 7, 1, 8, 0, 0, 17});
  LinkState stirred(screen, at_8h);
  StirRandom(stirred);
  LinkState reference(screen, at_8h);
  // Stirring at this clock leaves the same state as 8 + 17 = 25 plain draws.
  for (int i = 0; i < 8 + 17; ++i) RandomBelow(reference, 100);
  EXPECT_EQ(stirred.RandomState, reference.RandomState);
}

TEST(VirtualClockTest, WaitingForInputThatCannotComeEndsTheRun) {
  MemoryConsole screen;
  VirtualClock clock;
  // A wait with no events pending throws; so does a sleep that would pass the set limit.
  EXPECT_THROW(clock.WaitForInput(-1, {&screen}), VirtualClockStall);
  clock.SetLimit(1000);
  EXPECT_THROW(clock.Sleep(2000), VirtualClockStall);
}

TEST(VirtualClockTest, EventsRunInTimeOrderAndWaitsReturnOnInput) {
  MemoryConsole screen;
  VirtualClock clock;
  std::string order;
  clock.At(30, [&] { order += "b"; });
  clock.At(10, [&] { order += "a"; });
  clock.At(30, [&] {
    order += "c";
    screen.Type("x");
  });
  clock.At(40, [&] { order += "d"; });
  // Events at the same moment run in the order they were added. The wait returns at 30 ms, when
  // "c" types a key, so "d" runs only in the later sleep.
  clock.WaitForInput(100, {&screen});
  EXPECT_EQ(order, "abc");
  EXPECT_EQ(clock.MonotonicMs(), 30);
  clock.Sleep(100);
  EXPECT_EQ(order, "abcd");
  EXPECT_EQ(clock.MonotonicMs(), 130);
}

}  // namespace
}  // namespace pellin::testing
