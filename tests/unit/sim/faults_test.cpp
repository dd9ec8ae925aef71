// Faults switched on from a text, as --fault takes them, and what a host on
// the line then meets.
#include "sim/faults.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/plate_store.h"
#include "sim/profiles.h"
#include "sim/scripted_host.h"

namespace pellin::sim {
namespace {

// Each form is kind=pattern, with #n for the occurrence and :n for a number. Parts left out become
// 0 or a default, and the text is kept exactly as given.
TEST(SimFaults, ParsesEachForm) {
  using K = Fault::Kind;
  const struct {
    const char* text;
    K kind;
    std::string pattern;
    int occurrence;
    // The number is the delay in ms for late, the access number for noready and the command number
    // for drop and vanish. dead_ms is how long a dropped line stays dead.
    int64_t number, dead_ms;
  } cases[] = {
      {"noreply=RD 1915", K::kNoReply, "RD 1915", 0, 0, 0},
      {"noreply=RD DM*#3", K::kNoReply, "RD DM*", 3, 0, 0},
      {"late=RD 1915", K::kLate, "RD 1915", 0, kDefaultLateMs, 0},
      {"late=ST 19??:250", K::kLate, "ST 19??", 0, 250, 0},
      {"late=RD DM1#2:80", K::kLate, "RD DM1", 2, 80, 0},
      {"hold=CR", K::kHold, "CR", 0, 0, 0},
      {"hold=RD DM*#2", K::kHold, "RD DM*", 2, 0, 0},
      {"garbage=*", K::kGarbage, "*", 0, 0, 0},
      {"escape=RD DM200", K::kEscape, "RD DM200", 0, 0, 0},
      {"noready", K::kNoReady, "", 0, 1, 0},
      {"noready=4", K::kNoReady, "", 0, 4, 0},
      {"drop=7", K::kDrop, "", 0, 7, kDefaultDropDeadMs},
      {"drop=7:0", K::kDrop, "", 0, 7, 0},
      {"drop=7:2500", K::kDrop, "", 0, 7, 2500},
      {"vanish=12", K::kVanish, "", 0, 12, 0},
  };
  for (const auto& c : cases) {
    std::string error;
    const std::optional<Fault> fault = ParseFault(c.text, error);
    ASSERT_TRUE(fault.has_value()) << c.text << ": " << error;
    EXPECT_EQ(fault->kind, c.kind) << c.text;
    EXPECT_EQ(fault->pattern, c.pattern) << c.text;
    EXPECT_EQ(fault->occurrence, c.occurrence) << c.text;
    EXPECT_EQ(fault->number, c.number) << c.text;
    EXPECT_EQ(fault->dead_ms, c.dead_ms) << c.text;
    EXPECT_EQ(fault->text, c.text);
  }
}

// Zero is refused as the delay, the occurrence and the vanish command, and so is a negative access
// number. The error names the part at fault.
TEST(SimFaults, RefusesWhatItCannotReadAndSaysWhy) {
  const struct {
    const char* text;
    const char* mentioned;
  } cases[] = {
      {"bogus", "unknown fault 'bogus'"},      {"noreply", "needs a command pattern"},
      {"noreply=", "needs a command pattern"}, {"late=RD 1915:soon", "the delay"},
      {"hold", "needs a command pattern"},     {"hold=#2", "needs a command pattern"},
      {"late=RD 1915:0", "the delay"},         {"noreply=RD 1915#0", "must be 1 or more"},
      {"drop", "the command number"},          {"drop=x:10", "the command number"},
      {"vanish=0", "the command number"},      {"noready=-1", "the access number"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(ParseFault(c.text, error).has_value()) << c.text;
    EXPECT_NE(error.find(c.mentioned), std::string::npos) << c.text << ": " << error;
  }
}

// Matching ignores case and covers the whole command: ? takes exactly one character, * takes any
// run including none, and an empty pattern does not match CR.
TEST(SimFaults, PatternsAreGlobsOverTheWholeCommand) {
  const struct {
    const char* pattern;
    const char* command;
    bool matches;
  } cases[] = {
      {"RD 1915", "RD 1915", true},    {"RD 1915", "RD 19150", false},
      {"rd 1915", "RD 1915", true},    {"RD DM*", "RD DM200", true},
      {"RD DM*", "WR DM200 1", false}, {"ST 19??", "ST 1908", true},
      {"ST 19??", "ST 190", false},    {"*", "", true},
      {"*1915", "RD 1915", true},      {"W*DM5 *", "WR DM5 7", true},
      {"W*DM5 *", "WR DM50 7", false}, {"", "CR", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GlobMatches(c.pattern, c.command), c.matches) << c.pattern << " / " << c.command;
  }
}

// The store behind a line with faults on it.
struct FaultyRig {
  // Members are built in declaration order, so plc exists before the store and session that take
  // it, and the session exists before the host on it. One seed drives both the store and the
  // faults. Line faults go to the session, and device faults such as noready go to the store.
  explicit FaultyRig(const std::vector<const char*>& texts, uint64_t seed = 5)
      : store(plc, DefaultProfile(), seed),
        session(plc),
        faults(Parsed(texts), seed),
        host(session) {
    session.SetFault(&faults);
    ApplyDeviceFaults(Parsed(texts), store);
  }
  // Every text is expected to parse, because the optional is taken without a check.
  static std::vector<Fault> Parsed(const std::vector<const char*>& texts) {
    std::vector<Fault> faults_given;
    std::string error;
    for (const char* text : texts) faults_given.push_back(*ParseFault(text, error));
    return faults_given;
  }
  Plc plc;
  PlateStore store;
  PlcSession session;
  LineFaults faults;
  ScriptedHost host;
};

TEST(SimFaults, ALostCommandIsNeitherAnsweredNorCarriedOut) {
  // Only the second RD 1915 is lost. The lost ST 1908 starts no pick, so slot 1,1 still holds its
  // plate and ready still reads 1.
  FaultyRig rig({"noreply=ST 19*", "noreply=RD 1915#2"});
  EXPECT_EQ(rig.host.Ask("CR"), "CC");
  EXPECT_EQ(rig.host.Ask("RD 1915"), "1");
  EXPECT_EQ(rig.host.Ask("RD 1915"), "");
  EXPECT_EQ(rig.host.Partial(), "");
  EXPECT_EQ(rig.host.Ask("RD 1915"), "1") << "only the second";
  EXPECT_EQ(rig.host.Ask("ST 1908"), "");
  EXPECT_EQ(rig.host.Ask("RD 1915"), "1") << "the pick never began";
  EXPECT_TRUE(rig.store.Slot(1, 1));
  EXPECT_EQ(rig.host.Ask("ST 1903"), "") << "the glob covers the other 19xx too";
  EXPECT_EQ(rig.host.Ask("ST 1801"), "OK") << "but nothing else";
}

TEST(SimFaults, ALateReplyArrivesAfterThePollWindowAndIsStaleForTheNext) {
  FaultyRig rig({"late=RD DM1:100"});
  EXPECT_EQ(rig.host.Ask("CR"), "CC");
  // No reply comes within the default window. After the 100 ms delay the reply lands before the
  // next command and is kept as stale rather than taken as that command's answer.
  EXPECT_EQ(rig.host.Ask("RD DM1"), "");
  rig.host.Sleep(100'000);
  EXPECT_EQ(rig.host.Ask("RD DM5"), "00000");
  EXPECT_EQ(rig.host.Stale(), "00001\r\n");
  // Within a long enough window, the same reply is had whole.
  EXPECT_EQ(rig.host.Ask("RD DM1", 200'000), "00001");
}

TEST(SimFaults, AHeldReplyWaitsForItsReleaseAndThenComesWhole) {
  FaultyRig rig({"hold=RD DM*"});
  EXPECT_EQ(rig.host.Ask("CR"), "CC");
  EXPECT_FALSE(rig.faults.Holding());
  EXPECT_EQ(rig.host.Ask("WR DM3 7"), "OK") << "only reads of DM words";
  // However long the host waits, nothing of a held reply comes.
  EXPECT_EQ(rig.host.Ask("RD DM3", 10'000'000), "");
  EXPECT_EQ(rig.host.Partial(), "");
  EXPECT_TRUE(rig.faults.Holding());
  // A second held reply queues behind the first.
  EXPECT_EQ(rig.host.Ask("RD DM1"), "");
  EXPECT_EQ(rig.host.Ask("RD 1915"), "1") << "other commands are answered meanwhile";
  // Let go: both, in the order they were made, whole; nothing more held.
  EXPECT_EQ(rig.faults.Release(), "00007\r\n00001\r\n");
  EXPECT_FALSE(rig.faults.Holding());
  EXPECT_EQ(rig.faults.Release(), "");
  // That release came with nothing held: it is owed to the next one, which
  // is answered as usual; the one after it is held again.
  EXPECT_EQ(rig.host.Ask("RD DM3"), "00007");
  EXPECT_EQ(rig.host.Ask("RD DM3"), "");
  EXPECT_EQ(rig.faults.Release(), "00007\r\n");
}

TEST(SimFaults, AHeldReplyIsHeldAsTheOtherFaultsShapedIt) {
  FaultyRig rig({"escape=RD 1915", "hold=RD 1915#2"});
  EXPECT_EQ(rig.host.Ask("CR"), "CC");
  // The hold takes only the second RD 1915, and it keeps the escape bytes that the other fault put
  // in front.
  EXPECT_EQ(rig.host.Ask("RD 1915", 200'000), std::string(kEscapeBytes) + "1") << "the first";
  EXPECT_EQ(rig.host.Ask("RD 1915", 200'000), "");
  EXPECT_EQ(rig.faults.Release(), std::string(kEscapeBytes) + "1\r\n");
  EXPECT_EQ(rig.host.Ask("RD 1915", 200'000), std::string(kEscapeBytes) + "1") << "the third";
}

TEST(SimFaults, GarbageAndEscapesReplaceOrPrecedeTheReply) {
  std::string first_garbage;
  // Two rigs built with the same seed 5 must give the same garbage, which the second run checks
  // against the first.
  for (int run = 0; run < 2; ++run) {
    FaultyRig rig({"garbage=RD DM109", "escape=RD 1915"});
    EXPECT_EQ(rig.host.Ask("CR"), "CC");
    const std::string garbage = rig.host.Ask("RD DM109");
    // Garbage replaces the reply: it is never the true 01234, it has at least three bytes and it
    // holds no line end.
    EXPECT_NE(garbage, "01234");
    EXPECT_GE(garbage.size(), 3u);
    EXPECT_EQ(garbage.find_first_of("\r\n"), std::string::npos);
    if (run == 0) first_garbage = garbage;
    EXPECT_EQ(garbage, first_garbage) << "the same seed, the same garbage";
    // A long reply: a host that has seen its start waits for its end.
    const std::string escaped = rig.host.Ask("RD 1915", 200'000);
    EXPECT_EQ(escaped, std::string(kEscapeBytes) + "1");
    EXPECT_NE(escaped.find("\x1b]0;"), std::string::npos) << "a title change";
    EXPECT_NE(escaped.find("\x1b[2J"), std::string::npos) << "a screen clear";
    EXPECT_EQ(rig.host.Ask("RD DM1"), "00001") << "other commands untouched";
  }
  FaultyRig other({"garbage=RD DM109"}, 6);
  other.host.Ask("CR");
  EXPECT_NE(other.host.Ask("RD DM109"), first_garbage) << "another seed, other garbage";
}

TEST(SimFaults, ADroppedLineStopsMidReplyAndStaysDeadForItsTime) {
  // The third command is cut after 3 of the 7 bytes of 12345 CR LF, and the line then stays dead
  // for 500 ms.
  FaultyRig rig({"drop=3:500"});
  EXPECT_EQ(rig.host.Ask("CR"), "CC");
  EXPECT_EQ(rig.host.Ask("WR DM3 12345"), "OK");
  EXPECT_EQ(rig.host.Ask("RD DM3"), "");
  EXPECT_EQ(rig.host.Partial(), "123") << "half of 12345 CR LF";
  EXPECT_EQ(rig.host.Ask("RD DM3"), "") << "dead";
  EXPECT_EQ(rig.host.Partial(), "");
  // 500000 µs is the 500 ms dead time, after which the line answers again.
  rig.host.Sleep(500'000);
  EXPECT_EQ(rig.host.Ask("RD DM3"), "12345");
}

TEST(SimFaults, AVanishedPortAnswersNothingMore) {
  // The second command is still answered. From then on the session reports itself vanished and
  // nothing comes, even within a one-second window.
  FaultyRig rig({"vanish=2"});
  EXPECT_EQ(rig.host.Ask("CR"), "CC");
  EXPECT_FALSE(rig.session.Vanished(rig.host.NowUs()));
  EXPECT_EQ(rig.host.Ask("RD 1915"), "1") << "the second command is still answered";
  EXPECT_TRUE(rig.session.Vanished(rig.host.NowUs()));
  EXPECT_EQ(rig.host.Ask("RD 1915", 1'000'000), "");
  EXPECT_EQ(rig.host.Partial(), "");
}

TEST(SimFaults, ReadyNeverReturnsFromTheNamedAccessUntilSystemReset) {
  FaultyRig rig({"noready=2"});
  EXPECT_EQ(rig.host.Ask("CR"), "CC");
  // Access windows are 60 s. The second access, named by noready=2, never ends and leaves ready
  // false.
  EXPECT_TRUE(rig.host.Access(1, 1, 1908, 60'000'000)) << "the first access ends";
  EXPECT_FALSE(rig.host.Access(1, 2, 1909, 60'000'000)) << "the second does not";
  EXPECT_FALSE(rig.host.Relay(1915));
  // After Set(1900), ready returns within the 5 s window, and the store still holds its one plate
  // with no violation recorded.
  rig.host.Set(1900);
  EXPECT_TRUE(rig.host.WaitReady(100'000, 5'000'000));
  EXPECT_EQ(rig.store.Plates().Count(), 1) << "the plate is somewhere";
  EXPECT_TRUE(rig.store.Violations().empty());
}

}  // namespace
}  // namespace pellin::sim
