// The endurance tests on a line that misbehaves: the simulator loses, delays
// or garbles chosen replies, and the test must neither take one command's
// reply for another's nor count an access the store did not make.
#include <gtest/gtest.h>

#include <cerrno>
#include <regex>
#include <sstream>
#include <string>

#include "sim/faults.h"
#include "support/sim_serial.h"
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

  std::unique_ptr<sim::LineFaults> faults_;
};

TEST_F(LineFaults, ALostLoadIsCountedAsFailedAndMadeAgainFromWhereThePlateIs) {
  UseStore(Store(10, 5));
  // The second Load never reaches the store. Its plate stays at the
  // transfer station, as the sensors tell: the Load is made again, and the
  // Unload after it finds the plate in its slot (on the old course it was
  // refused, and so was every access after it).
  Faults({"noreply=ST 1904#2"});
  StandardTest();
  QuitAfter(kUnload, 4);
  const std::string& unanswered = ShotWhen("!E?");
  const std::string& redone = ShotWhen(" redo ");
  Run();
  EXPECT_TRUE(AllStepsTaken());
  EXPECT_TRUE(store().Violations().empty()) << store().Violations().front().text;
  // The lost Load shows that its command went unanswered.
  EXPECT_NE(unanswered, "");
  EXPECT_NE(redone, "");
  const std::vector<Access> loads = Only(kLoad);
  ASSERT_GE(loads.size(), 3u);
  EXPECT_EQ(loads[1], loads[2]);  // the same slot, made again
  EXPECT_EQ(program.handlingTimes.failedAccesses, 1u);
  EXPECT_EQ(FileCount("Failed Accesses:"), 1);
  // The record of every access says the same, row by row: failed, not
  // valid, with the error number when the store gave one (-1 when not).
  const std::vector<std::string> rows = Lines(File("1234_00.csv"));
  std::vector<std::string> failed;
  for (const std::string& line : rows) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, ',');) fields.push_back(field);
    ASSERT_EQ(fields.size(), 14u) << line;
    if (fields[11] == "1") failed.push_back(fields[4] + " valid " + fields[10] + " E" + fields[12]);
  }
  EXPECT_GT(rows.size(), 4u);
  EXPECT_EQ(failed, (std::vector<std::string>{"L valid 0 E-1"}));
  EXPECT_EQ(FileCount("Total Accesses:"), program.handlingTimes.accesses);
  // Only accesses the store made are timed: a Load or an Unload takes more
  // than 6 s, a refusal or a lost command well under 4.
  EXPECT_GT(program.handlingTimes.readyMin, 6000);
  uint64_t counted = 0;
  for (const auto& row : program.histogram.rows) counted += row[HandlingTimeHistogram::kReadyAll];
  EXPECT_EQ(counted, program.handlingTimes.accesses + 1);  // and the one the quit cut
}

// The handler test, the same: the second Place never reaches the store,
// the sensors show the plate still on the shovel, and the Place is made
// again into the same level, with the carousel left where it stands (no
// DM0 written); the Pick after it finds its plate.
TEST_F(LineFaults, ALostPlaceInTheHandlerTestIsMadeAgainFromWhereThePlateIs) {
  UseStore(Store(10, 5));
  Faults({"noreply=ST 1909#2"});
  StartTest("N");
  When("Test Carrousel, Handler, Both [C,H,B]", "H");
  When("Include X-fer Station", "N");
  When("Blank Level [0=none]", "0\r");
  When("Plate Tracing [Y/N]", "N");
  When("Carousel Interpos. [Y/N]", "N");
  When("Legacy DM0 Addressing  [Y/N]", "Y");
  When("Enter Interval Time [n=min,0=Random Sec,-1=sec]:", "0\r");
  When("Enter Max. Random Interval [Sec]", "2\r");
  When("Invers. Mode [Y/N]", "N");
  QuitAfter(kPick, 5);
  const std::string& redone = ShotWhen(" redo ");
  Run();
  EXPECT_TRUE(AllStepsTaken());
  EXPECT_TRUE(store().Violations().empty()) << store().Violations().front().text;
  EXPECT_NE(redone, "");
  EXPECT_EQ(program.handlingTimes.failedAccesses, 1u);
  EXPECT_EQ(FileCount("Failed Accesses:"), 1);
  // After the preparation's Pick of 1/1: Place, Place made again, then
  // Place and Pick in pairs, each pair at one level.
  const std::vector<Access> accesses = Accesses();
  ASSERT_GE(accesses.size(), 6u);
  EXPECT_EQ(accesses[0], (Access{1, 1, kPick}));
  std::vector<int> relays;
  for (const Access& a : accesses) relays.push_back(a.relay);
  EXPECT_EQ(std::vector<int>(relays.begin() + 1, relays.begin() + 6),
            (std::vector<int>{kPlace, kPick, kPlace, kPlace, kPick}));
  EXPECT_EQ(accesses[3].dm5, accesses[4].dm5);
  EXPECT_EQ(accesses[4].dm5, accesses[5].dm5);
  size_t cassetteWrites = 0;
  for (const std::string& command : Commands()) cassetteWrites += command.starts_with("WR DM0 ");
  EXPECT_EQ(cassetteWrites, 1u);  // the preparation's
}

// Every reply to the commands matching a pattern replaced by one text.
class Rewrite final : public sim::LineFault {
 public:
  Rewrite(std::string pattern, std::string reply)
      : pattern_(std::move(pattern)), reply_(std::move(reply)) {}
  void BeforeCommand(sim::Exchange&) override {}
  void ShapeReply(sim::Exchange& exchange, std::string& bytes) override {
    if (sim::GlobMatches(pattern_, exchange.command)) bytes = reply_ + "\r\n";
  }

 private:
  std::string pattern_, reply_;
};

// One fault on a value that decides what moves: the value is read again,
// and the test goes on exactly as on a clean line. Each of these once had
// the test act on a value it never read.
struct DecidingRead {
  const char* name;
  const char* profile;
  std::vector<std::string> faults;
  int lift;  // the only lift height but 0 written; -1: not looked at
};
void PrintTo(const DecidingRead& c, std::ostream* out) { *out << c.name; }

class ADecidingReadFault : public LineFaults, public ::testing::WithParamInterface<DecidingRead> {};

TEST_P(ADecidingReadFault, IsReadAgainAndTheTestGoesOnAsOnACleanLine) {
  const DecidingRead& c = GetParam();
  storeSeed = 5;
  UseStore(std::string(c.profile) == "store" ? Store(10, 5) : Profile(c.profile));
  Faults(c.faults);
  const std::string& offered = ShotWhen("Set to type");
  StandardTest();
  QuitAfter(kUnload, 3);
  Run();
  EXPECT_TRUE(AllStepsTaken());
  EXPECT_EQ(offered, "") << "a table write was offered";
  EXPECT_TRUE(store().Violations().empty()) << store().Violations().front().text;
  EXPECT_EQ(program.handlingTimes.failedAccesses, 0u);
  EXPECT_GE(program.handlingTimes.accesses, 3u);
  // The plate was at the station's side of the test from the start: no
  // transfer from the shovel, which has none.
  EXPECT_EQ(Count("ST 1906"), 0u);
  size_t lifts = 0;
  for (const std::string& command : Commands()) {
    // The table (DM251 on) is not written; DM25, the level count, is.
    EXPECT_FALSE(command.starts_with("WR DM25") && command[7] != ' ') << command;
    if (c.lift < 0 || !command.starts_with("WR DM6 ")) continue;
    ++lifts;
    EXPECT_TRUE(command == "WR DM6 0" || command == "WR DM6 " + std::to_string(c.lift)) << command;
  }
  if (c.lift >= 0) {
    EXPECT_GT(lifts, 0u);
  }
  EXPECT_GT(program.line.noReplies + program.line.misshapenReplies, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ADecidingReadFault,
    ::testing::Values(
        // 600 x (5 - 1) + 1500: the lift base read again after its late reply.
        DecidingRead{"LateLiftBase", "store", {"late=RD DM20#1:200"}, 3900},
        DecidingRead{"LostShovelSensor", "store", {"noreply=RD 1812#1"}, 3900},
        DecidingRead{"LostStationSensor", "store", {"noreply=RD 1813#1"}, 3900},
        DecidingRead{"GarbledStationSensor", "store", {"garbage=RD 1813#1"}, 3900},
        DecidingRead{"StationSensorTwoSecondsLate", "store", {"late=RD 1813#1:2000"}, 3900},
        DecidingRead{"LostCassetteTableWord", "mixed", {"noreply=RD DM252#1"}, -1},
        DecidingRead{"LateCassetteTableWord", "mixed", {"late=RD DM252#1:300"}, -1}),
    [](const auto& param) { return std::string(param.param.name); });

// A value that decides what moves and never comes: the program says which
// register it could not read, moves nothing and writes nothing, and goes
// back to where the operator decides.
struct UnreadableCase {
  const char* name;
  const char* profile;
  const char* fault;
  const char* message;
  const char* last_screen;  // what the program waits on after the message
};
void PrintTo(const UnreadableCase& c, std::ostream* out) { *out << c.name; }

class AnUnreadableValue : public LineFaults,
                          public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(AnUnreadableValue, IsNamedOnScreenAndNothingMoves) {
  const UnreadableCase& c = GetParam();
  UseStore(std::string(c.profile) == "store" ? Store(10, 5) : Profile(c.profile));
  Faults({c.fault});
  const std::string& offered = ShotWhen("Set to type");
  When("Enter Port Number to Pellin", "\r");
  When("Enter Operator Name", "Tester\r");
  When("Enter [0..6]", "7\r");
  if (std::string(c.last_screen) == "Mean UnLoad Time") {
    When("Standard Test [Y/N]", "Y");
    When("Enter Interval Time (>1sec)", "0\r");
    When("Invers. Mode [Y/N]", "N");
  }
  When(c.message, " ");
  When("Enter [0..6]", "0\r");
  Run();
  EXPECT_TRUE(AllStepsTaken()) << screen.Screen();
  EXPECT_EQ(offered, "");
  for (const std::string& command : Commands()) {
    // The menu's own "WR DM123 0" and the carousel's activation move nothing.
    const bool moves = (command.starts_with("ST ") && command != "ST 1801") ||
                       (command.starts_with("WR DM") && command != "WR DM123 0");
    EXPECT_FALSE(moves) << command;
  }
  EXPECT_TRUE(store().Violations().empty());
  EXPECT_GT(program.line.unreadable, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, AnUnreadableValue,
    ::testing::Values(
        UnreadableCase{"LiftBase", "store", "noreply=RD DM20",
                       "Could not read DM20 (lift base): nothing was moved.", "Enter [0..6]"},
        UnreadableCase{"CassetteTable", "mixed", "noreply=RD DM252",
                       "Could not read DM252 (cassette table): nothing was moved.", "Enter [0..6]"},
        UnreadableCase{"PlateSensors", "store", "garbage=RD 1813",
                       "Could not read relays 1812, 1813 (plate sensors)", "Mean UnLoad Time"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(LineFaults, AnImpossibleLevelCountIsReadOnceMoreThenRefusedWithNothingMoved) {
  UseStore(Store(10, 5));
  Rewrite rewrite("RD DM25", "00000");
  When("Enter Port Number to Pellin", "\r");
  When("Enter Operator Name", "Tester\r");
  When("Enter [0..6]", "7\r");
  When("Levels (DM25) read as 0: impossible, check the line", " ");
  When("Enter [0..6]", "0\r");
  // From the test's own readings of DM25 on.
  session.SetRecorder([&](const sim::WireRecord& r, const std::string&) {
    if (r.direction == sim::WireRecord::Direction::kToPlc && r.text == "RD DM46")
      session.SetFault(&rewrite);
  });
  Run();
  session.SetFault(nullptr);
  EXPECT_TRUE(AllStepsTaken());
  const std::vector<std::string> commands = Commands();
  const size_t from = FirstCommand("RD DM46");
  ASSERT_LT(from, commands.size());
  for (size_t i = from; i < commands.size(); ++i) {
    const std::string& c = commands[i];
    // The menu's own "WR DM123 0" moves nothing.
    EXPECT_FALSE(c.starts_with("ST ") || (c.starts_with("WR DM") && c != "WR DM123 0")) << c;
  }
  // Two rounds of readings looking for two that agree.
  EXPECT_EQ(Count("RD DM25") - 1, 4u);  // the first was the identification's
}

TEST_F(LineFaults,
       EscBetweenTheCommandsOfAnAccessLetsTheAccessGoOutWholeAndGoOnFindsTheStoreInStep) {
  UseStore(Store(10, 5));
  StandardTest();
  // Esc the moment the second access's slot has reached the PLC; "go on" at
  // the question; quit after the fourth Unload.
  size_t dm0 = 0, unloads = 0;
  session.SetRecorder([&](const sim::WireRecord& r, const std::string&) {
    if (r.direction != sim::WireRecord::Direction::kToPlc) return;
    if (r.text.starts_with("WR DM0 ") && ++dm0 == 2) {
      screen.Type("\x1b");
      When("Quit/Term ?", "N");
    }
    if (r.text == "ST 1905" && ++unloads == 4) QuitNow();
  });
  Run();
  EXPECT_TRUE(AllStepsTaken());
  // Every level named came right after its slot and right before its
  // procedure.
  const std::vector<std::string> commands = Commands();
  size_t units = 0;
  for (size_t i = 1; i + 1 < commands.size(); ++i) {
    if (!commands[i].starts_with("WR DM5 ")) continue;
    ++units;
    EXPECT_TRUE(commands[i - 1].starts_with("WR DM0 ")) << i << " " << commands[i - 1];
    EXPECT_TRUE(commands[i + 1].starts_with("ST 190")) << i << " " << commands[i + 1];
  }
  EXPECT_GE(units, 7u);
  EXPECT_TRUE(store().Violations().empty()) << store().Violations().front().text;
  EXPECT_EQ(program.handlingTimes.failedAccesses, 0u);
}

TEST_F(LineFaults, AClimateReadingThatNeverCameIsLoggedAsNoValue) {
  UseStore(Store(10, 5));
  Faults({"noreply=RD DM984#1", "garbage=RD DM983#2"});
  StartTest("Y");
  When("Enter Interval Time (>1sec)", "60\r");
  When("Invers. Mode [Y/N]", "N");
  At(4LL * 60 * 1000, [this] { QuitNow(); });
  Run();
  EXPECT_TRUE(AllStepsTaken());
  const std::string file = FileText();
  const std::regex line("\r\n([ 0-9.-]{5}|  ---){4}(?=\r\n)");
  std::vector<std::string> lines;
  for (auto it = std::sregex_iterator(file.begin(), file.end(), line); it != std::sregex_iterator();
       ++it) {
    lines.push_back(it->str().substr(2));
  }
  ASSERT_GE(lines.size(), 3u) << file;
  // The first line lost its CO2, the second its humidity; the third is whole.
  EXPECT_EQ(lines[0].substr(10, 5), "  ---") << lines[0];
  EXPECT_EQ(lines[0].find("---", 13), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1].substr(5, 5), "  ---") << lines[1];
  EXPECT_EQ(lines[2].find('-', 1), std::string::npos) << lines[2];
  EXPECT_EQ(lines[2].size(), 20u);
}

// A port that is not there (yet): every open fails as for a missing device.
class AbsentPort final : public SerialDevice {
 public:
  int Open(const LineSettings&) override { return ENOENT; }
  size_t BytesWaiting() override { return 0; }
  int ReadByte(uint8_t&) override { return 0; }
  size_t Write(std::string_view) override { return 0; }
  void Purge() override {}
  void Close() override {}
};

TEST_F(LineFaults, APortThatVanishesUnderTheTestIsReopenedWhenItIsBackAndTheGapWrittenDown) {
  UseStore(Store(10, 5));
  // A minute into the test the port goes away; from the first attempt to
  // reopen it, it stays away for five seconds, then comes back on the same
  // PLC (the store kept running).
  sim::PlcSession second{plc};
  int64_t back_at = -1;
  program.ports.factory = [&](uint16_t) -> std::unique_ptr<SerialDevice> {
    if (!session.VanishUs()) return std::make_unique<SimSerial>(clock, session);
    if (back_at < 0) back_at = clock.MonotonicMs() + 5000;
    if (clock.MonotonicMs() < back_at) return std::make_unique<AbsentPort>();
    return std::make_unique<SimSerial>(clock, second);
  };
  At(60'000, [&] { session.Vanish(clock.MonotonicMs() * 1000); });
  size_t unloads_after = 0;
  second.SetRecorder([&](const sim::WireRecord& r, const std::string&) {
    if (r.direction == sim::WireRecord::Direction::kToPlc && r.text == "ST 1905" &&
        ++unloads_after == 3)
      QuitNow();
  });
  const std::string& lost = ShotWhen("Line lost: reopening COM1");
  StandardTest();
  Run();
  EXPECT_TRUE(AllStepsTaken());
  EXPECT_NE(lost, "");
  EXPECT_EQ(program.line.portsLost, 1u);
  EXPECT_EQ(program.line.portsReopened, 1u);
  EXPECT_EQ(unloads_after, 3u);  // the test went on
  // The access the loss cut is failed; the store refused nothing.
  EXPECT_GE(program.handlingTimes.failedAccesses, 1u);
  EXPECT_TRUE(store().Violations().empty()) << store().Violations().front().text;
  // The gap stands in a section of its own after the summary: the climate
  // section keeps only its 20-column lines, every specified line its place.
  const std::string gapText =
      "Line lost \\d\\d-\\d\\d-\\d\\d (\\d\\d:\\d\\d:\\d\\d), back "
      "\\d\\d-\\d\\d-\\d\\d (\\d\\d:\\d\\d:\\d\\d)";
  const std::string file = FileText();
  const size_t summary = file.find("Complete Test Summary");
  const size_t failed = file.find("Failed Accesses:");
  const size_t section = file.find("Line Losses");
  ASSERT_NE(section, std::string::npos) << file;
  EXPECT_LT(summary, failed);
  EXPECT_LT(failed, section);
  std::smatch m;
  const std::string tail = file.substr(section);
  ASSERT_TRUE(std::regex_search(tail, m, std::regex("\r\n\r\n" + gapText + "\r\n$"))) << tail;
  EXPECT_NE(m[1].str(), m[2].str());
  EXPECT_EQ(file.find("Line lost"), section + m.position(0) + 4) << "the gap is written once";
  const size_t columns = file.find("Temp  Hmd   CO2   Opt\r\n");
  ASSERT_NE(columns, std::string::npos);
  std::istringstream climate(file.substr(columns + 23));
  for (std::string line; std::getline(climate, line) && line != "\r";)
    EXPECT_EQ(line.size(), 21u) << "a climate line: " << line;
  // Both records have the gap as one row, at the time it went.
  for (const char* record : {"1234_00.csv", "1234_00_climate.csv"}) {
    const std::string rows = File(record);
    EXPECT_TRUE(std::regex_search(
        rows, std::regex("\r\n\\d{4}-\\d\\d-\\d\\d [0-9:.]+,[0-9.]+,\"" + gapText + "\"\r\n")))
        << record << ":\n"
        << rows;
  }
}

TEST_F(LineFaults, AnotherStoreBehindThePortAfterALineLossEndsTheTestNamingBoth) {
  UseStore(Store(10, 5));
  // A minute into the test the port goes away for three seconds; when it
  // comes back, another store (another serial, another size) answers.
  sim::Plc other_plc;
  sim::Profile other = Profile("twin");
  sim::PlateStore other_store(other_plc, other, 1, sim::PlateLayout::kOne);
  sim::PlcSession other_session{other_plc};
  int64_t back_at = -1;
  program.ports.factory = [&](uint16_t) -> std::unique_ptr<SerialDevice> {
    if (!session.VanishUs()) return std::make_unique<SimSerial>(clock, session);
    if (back_at < 0) back_at = clock.MonotonicMs() + 3000;
    if (clock.MonotonicMs() < back_at) return std::make_unique<AbsentPort>();
    return std::make_unique<SimSerial>(clock, other_session);
  };
  At(60'000, [&] { session.Vanish(clock.MonotonicMs() * 1000); });
  StandardTest();
  const std::string message = "Another store on COM1: the test ends.";
  When(message, " ");
  When("Enter [0..6]", "0\r");
  const std::string& summary = ShotWhen(message);
  Run();
  EXPECT_TRUE(AllStepsTaken()) << screen.Screen();
  EXPECT_NE(summary.find("Mean UnLoad Time"), std::string::npos) << summary;
  EXPECT_NE(summary.find("It began with #1234 PLN220-IC/HRBT firmware 7104,"), std::string::npos)
      << summary;
  EXPECT_NE(summary.find("now #" + std::to_string(other.serial)), std::string::npos) << summary;
  // The other store was asked who it is, and moved by nothing.
  for (const sim::WireRecord& r : other_session.Log()) {
    if (r.direction != sim::WireRecord::Direction::kToPlc) continue;
    EXPECT_FALSE(r.text.starts_with("ST 19") || r.text.starts_with("WR DM0") ||
                 r.text.starts_with("WR DM5") || r.text.starts_with("WR DM6"))
        << r.text;
  }
  EXPECT_TRUE(other_store.Violations().empty());
  EXPECT_GE(FileCount("Total Accesses:"), 0);  // the summary was written
}

}  // namespace
}  // namespace pellin::testing
