// The start-up, the main menu and its link cycle, end to end on the memory
// console against the simulated PLC.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "link/line_trace.h"
#include "link/serial_port.h"
#include "platform/operating_system.h"
#include "sim/faults.h"
#include "support/scenario.h"
#include "support/scratch_directory.h"
#include "support/system_expectations.h"

namespace pellin::testing {
namespace {

using ShellScenario = Scenario;

TEST_F(ShellScenario, StartUpIdentifiesTheDeviceAndChoiceZeroStillCyclesTheLink) {
  Device(1234);
  When("Enter Port Number to Pellin", "\r");
  When("Enter Operator Name", "Meier\r");
  When("Enter [0..6]", "0\r");
  const ShellOutcome outcome = Run();
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_TRUE(AllStepsTaken());

  // The log is the whole conversation. CR opens the link, the identification reads follow and CQ
  // closes it. Choice 0 then opens the link again with CR, writes WR DM123 0 and reads DM109 once
  // before its own CQ.
  const std::vector<std::string> expected = {"CR", "RD DM109", "RD DM108", "RD DM107", "RD DM29",
                                             "RD DM25", "RD 3011", "RD DM22", "RD DM23", "RD 3000",
                                             "RD 3001", "RD 3002", "CQ",
                                             // Choice "0": the link is opened all the same.
                                             "CR", "WR DM123 0", "RD DM109", "CQ"};
  EXPECT_EQ(Commands(), expected);
  // The title carries the serial read from DM109 and the default COM port 1.
  EXPECT_EQ(screen.Titles(), std::vector<std::string>{" PLN (#1234, C1)"});
  EXPECT_EQ(program.device.ModelName, "PLN220-??BT");
  // Shut down: light grey on black, whole screen cleared.
  EXPECT_EQ(screen.Screen(), std::string(24, '\n'));
  EXPECT_EQ(screen.At(0, 0).attr, 0x07);
}

// The trace tells, as things happen, what a support engineer needs to
// read it alone.
TEST_F(ShellScenario, TheTraceSaysWhoWhereWhatAndWhen) {
  ScratchDirectory scratch("pellin-shell-trace");
  const std::string path = (scratch.path() / "trace.log").string();
  // Open returns an empty string on success.
  ASSERT_EQ(program.trace.Open(path), "");
  TraceStarted(program, "pellin-service-tool 6.104.0");
  Device(1234);
  When("Enter Port Number to Pellin", "\r");
  When("Enter Operator Name", "Meier\r");
  When("Enter [0..6]", "9\r");
  When("Enter [0..6]", "0\r");
  Run();
  ASSERT_TRUE(AllStepsTaken());
  program.trace.Close();
  std::ifstream in(path);
  std::vector<std::string> notes;
  for (std::string line; std::getline(in, line);) {
    // Only lines that carry the " - * " marker are notes, and the five characters of the marker
    // are cut off.
    const size_t mark = line.find(" - * ");
    if (mark != std::string::npos) notes.push_back(line.substr(mark + 5));
  }
  // Each expected note is a prefix, because the time zone and the random stir end in text that
  // changes from run to run.
  const std::vector<std::string> expected = {
      "trace started by pellin-service-tool 6.104.0, process " + std::to_string(getpid()),
      "times are local, time zone ",
      "operator Meier, COM1 at 9600 baud, 8 data bits, even parity, 1 stop bit",
      "store serial 1234, model PLN220-??BT, FW 7.1.4-3",
      "random stirred by ",
      "menu choice 9 begun",
      "menu choice 9 ended",
      "menu choice 0 (Quit) begun",
      "menu choice 0 (Quit) ended",
  };
  ASSERT_EQ(notes.size(), expected.size()) << ::testing::PrintToString(notes);
  for (size_t i = 0; i < notes.size(); ++i)
    EXPECT_TRUE(notes[i].starts_with(expected[i])) << notes[i];
}

TEST_F(ShellScenario, TheMenuAndItsHeader) {
  Device(4711, 7104, 10, 20, 900);
  When("Enter Port Number to Pellin", "\r");
  When("Enter Operator Name", "\r");  // no name
  When("Enter [0..6]", "0\r");
  bool checked = false;
  // The check runs once, at the first wait that shows the menu prompt. Header rows keep a
  // nine-column left margin and the menu options sit at column 19.
  clock.OnWait([&] {
    if (checked || !screen.Shows("Enter [0..6]")) return;
    checked = true;
    EXPECT_EQ(screen.Row(0),
              std::string(9, ' ') + "Tovarik AG" + std::string(37, ' ') + "07-12-26");
    EXPECT_TRUE(screen.Row(1).starts_with(std::string(9, ' ') + "Default User"));
    EXPECT_EQ(screen.Row(3),
              std::string(9, ' ') + "      Pellin Service-Tool   *   V6.104, 01.08.25");
    EXPECT_EQ(screen.Row(5),
              std::string(9, ' ') + "PLN220-??BT" + std::string(35, ' ') + "Comport 1");
    EXPECT_EQ(screen.Row(6),
              std::string(9, ' ') + "SNr. #4711" + std::string(35, ' ') + "FW 7.1.4-3");
    EXPECT_EQ(screen.Row(8), std::string(19, ' ') + "Direct Commands                 1");
    EXPECT_EQ(screen.Row(16), std::string(19, ' ') + "Quit                            0");
    EXPECT_EQ(screen.Row(18), std::string(9, ' ') + std::string(55, '_'));
    EXPECT_EQ(screen.Row(19), std::string(19, ' ') + "Enter [0..6]");
    EXPECT_EQ(screen.At(20, 8).attr, 0x71);  // blue on light grey
  });
  Run();
  EXPECT_TRUE(checked);
}

TEST_F(ShellScenario, PortPromptRefusesNumbersThatNameNoPortAndAsksAgain) {
  Device(1);
  // Typed ahead: each refusal leaves the prompt asking again. A letter
  // before the number is ignored by the field.
  When("Enter Port Number to Pellin", "0\r129\r65535\rx12\r");
  When("Enter Operator Name", "\r");
  When("Enter [0..6]", "0\r");
  Run();
  EXPECT_TRUE(AllStepsTaken());
  EXPECT_EQ(screen.Tones().size(), 3u);  // one bell with each refusal
  // The letter in "x12" is dropped, so 12 is taken both as the port number and as the field's
  // text.
  EXPECT_EQ(program.menu.ComPort, 12);
  EXPECT_EQ(program.menu.portText, "12");
}

TEST_F(ShellScenario, ARefusedPortNumberIsBlankedHoweverLongItWas) {
  for (const std::string& typed :
       {std::string("999999"), std::string("0"), std::string(300, '7')}) {
    SCOPED_TRACE(typed.size());
    Device(1);
    When("Enter Port Number to Pellin", typed + "\r");
    When("COM ports are numbered 1 to 128.", "2\r");
    When("Enter Operator Name", "\r");
    When("Enter [0..6]", "0\r");
    std::string refused;
    clock.OnWait([&] {
      // The first screen that shows the refusal is kept for the checks after Run.
      if (refused.empty() && screen.Shows("COM ports are numbered")) refused = screen.Screen();
    });
    Run();
    EXPECT_TRUE(AllStepsTaken());
    // Up to its first blank rows, the screen must hold the prompt with the default 1 and the
    // refusal, with none of the typed digits.
    EXPECT_EQ(refused.substr(0, refused.find("\n\n\n")),
              "Enter Port Number to Pellin  1\nCOM ports are numbered 1 to 128.")
        << refused;
    // Asked again with the default shown, and nothing of the refused text.
    EXPECT_EQ(refused.find_first_of("0123456789", refused.find("128.") + 4), std::string::npos)
        << refused;
    // The second answer, 2, is the port taken.
    EXPECT_EQ(program.menu.ComPort, 2);
  }
}

TEST_F(ShellScenario, EscAtThePortPromptEndsTheProgramWithoutTouchingTheLine) {
  When("Enter Port Number to Pellin", "\x1b");
  EXPECT_EQ(Run().exitCode, 0);
  EXPECT_TRUE(Commands().empty());
}

TEST_F(ShellScenario, APortThatCannotBeOpenedIsReportedWithItsReason) {
  // No port number gets a device, so opening COM7 fails with the no-such-device error and the
  // program ends with a non-zero code.
  program.ports.factory = [](uint16_t) -> std::unique_ptr<SerialDevice> { return nullptr; };
  When("Enter Port Number to Pellin", "7\r");
  When("Enter Operator Name", "\r");
  const ShellOutcome outcome = Run();
  EXPECT_NE(outcome.exitCode, 0);
  EXPECT_EQ(outcome.failedPort, 7);
  EXPECT_EQ(outcome.openError, NoSuchDeviceError());
  // The reason in the system's words, then what helps on this system.
  const std::string device = SerialDeviceName(7);
  // The message is built here with the port-in-use error. Its first line names the COM port, the
  // device path and the system's text for that error.
  const std::string message = PortFailureMessage(7, device, PortInUseError());
  EXPECT_EQ(message.substr(0, message.find('\n')),
            "pellin-service-tool: cannot open COM7 (" + device +
                "): " + SystemErrorText(PortInUseError()) + ".");
  EXPECT_NE(message.find(testing::kPortInUseAdvice), std::string::npos);
}

TEST_F(ShellScenario, NoCommunicationStillReachesTheMenu) {
  plc.Memory().SetDm(109, 55);
  // A PLC that answers nothing at all.
  std::string error;
  // Every command matches "*", so no reply ever comes: the DM109 of 55 is never read and the
  // serial stays 0.
  sim::LineFaults silent({*sim::ParseFault("noreply=*", error)}, 1);
  session.SetFault(&silent);
  When("Enter Port Number to Pellin", "\r");
  When("Enter Operator Name", "\r");
  When("Enter [0..6]", "0\r");
  const std::string& seen = ShotWhen("No Communication to Hardware...");
  Run();
  EXPECT_NE(seen, "");
  EXPECT_TRUE(screen.Titles().empty());
  EXPECT_EQ(program.device.SerialNumber, 0);
}

TEST_F(ShellScenario, OtherKeysReturnToTheMenuAfterTheLinkCycle) {
  Device(9);
  When("Enter Port Number to Pellin", "\r");
  When("Enter Operator Name", "x\r");
  When("Enter [0..6]", "9\r");
  When("Enter [0..6]", "\r");
  When("Enter [0..6]", "A\r");
  When("Enter [0..6]", "0\r");
  Run();
  EXPECT_TRUE(AllStepsTaken());
  EXPECT_EQ(Count("CQ"), 5u);  // start-up, 9, Enter, A, 0
  // WR DM123 0 goes out with each of the four menu choices but not at start-up, hence four.
  EXPECT_EQ(Count("WR DM123 0"), 4u);
  // "9" and "A" come after "3": the geometry is read for them.
  EXPECT_EQ(Count("RD DM46"), 2u);
  EXPECT_EQ(Count("RD 1703"), 2u);
}

TEST_F(ShellScenario, CassetteCountRules) {
  struct Case {
    uint16_t positions, dm46, cassettes;
  };
  // The results follow DM46 in some rows and the position count in others. 10 positions with DM46
  // 5 give 5, but with DM46 4 they give 10; 0 positions with DM46 4 give 9.
  for (const Case c : {Case{10, 4, 10}, Case{10, 5, 5}, Case{44, 4, 44}, Case{44, 11, 44},
                       Case{10, 0, 10}, Case{0, 4, 9}}) {
    program.device.positionCount = c.positions;
    plc.Memory().SetDm(46, c.dm46);
    // The preamble alone: run the program up to the first choice, then end.
    Device(0, 7104, c.positions);
    SetDm(46, c.dm46);
    When("Enter Port Number to Pellin", "\r");
    When("Enter Operator Name", "\r");
    When("Enter [0..6]", "9\r");  // no tool, but after "3": the geometry is read
    When("Enter [0..6]", "0\r");
    Run();
    EXPECT_EQ(program.geometry.cassetteCount, c.cassettes) << c.positions << " " << c.dm46;
  }
}

TEST_F(ShellScenario, ASwappedDeviceIsIdentifiedAgainAndTheTitleChanges) {
  Device(1234);
  When("Enter Port Number to Pellin", "3\r");
  When("Enter Operator Name", "\r");
  When("Enter [0..6]", "9\r");
  When("Enter [0..6]", "0\r");
  clock.OnWait([&] {
    // The swap happens at the menu after the first identification, so the link cycle for choice 9
    // reads serial 2345 and a second title follows.
    if (screen.Shows("Enter [0..6]") && program.device.SerialNumber == 1234) SetDm(109, 2345);
  });
  Run();
  EXPECT_EQ(screen.Titles(), (std::vector<std::string>{" PLN (#1234, C3)", " PLN (#2345, C3)"}));
}

TEST_F(ShellScenario, AStopRequestAtTheMenuShutsDownLikeChoiceZero) {
  Device(1);
  When("Enter Port Number to Pellin", "\r");
  When("Enter Operator Name", "\r");
  size_t sentBefore = 0;
  // At the first menu wait, the number of commands sent so far is taken and a stop is asked for;
  // StopRequested keeps this to once.
  clock.OnWait([&] {
    if (!screen.Shows("Enter [0..6]") || clock.StopRequested()) return;
    sentBefore = Commands().size();
    clock.RequestStop(15);
  });
  EXPECT_EQ(Run().exitCode, 0);
  EXPECT_EQ(screen.Screen(), std::string(24, '\n'));
  // Nothing but a quit went out after the stop, and the store was not
  // identified again (as serial 0).
  const std::vector<std::string> commands = Commands();
  for (size_t i = sentBefore; i < commands.size(); ++i) EXPECT_EQ(commands[i], "CQ");
  EXPECT_EQ(screen.Titles(), std::vector<std::string>{" PLN (#1, C1)"});
  EXPECT_EQ(program.device.SerialNumber, 1);
}

TEST_F(ShellScenario, EachSimulatedStoreIsIdentifiedAsTheModelItIs) {
  for (const sim::Profile& profile : sim::Profiles()) {
    if (profile.model.empty()) continue;  // the PLC alone
    UseStore(profile);
    When("Enter Port Number to Pellin", "\r");
    When("Enter Operator Name", "\r");
    When("Enter [0..6]", "0\r");
    Run();
    // Name, serial and status format must each match what the profile declares, and the profile
    // name marks the failing one.
    EXPECT_EQ(program.device.ModelName, profile.model) << profile.name;
    EXPECT_EQ(program.device.SerialNumber, profile.serial) << profile.name;
    EXPECT_EQ(program.device.ExtendedStatus, profile.HasExtendedStatus()) << profile.name;
  }
}

TEST_F(ShellScenario, CtrlEnterEndsTheOperatorNameAndTheRestOfTheLineIsNoChoice) {
  Device(1);
  When("Enter Port Number to Pellin", "\r");
  // Ctrl+Enter arrives as "\n" and ends the name. The "5" and "\r" that follow reach the menu
  // prompt but run no link cycle.
  When("Enter Operator Name", "Meier\n5\r");
  When("Enter [0..6]", "0\r");
  Run();
  EXPECT_TRUE(AllStepsTaken());
  EXPECT_EQ(program.menu.OperatorName, "Meier");
  // Only the "0" ran the link cycle: "5" was no choice.
  EXPECT_EQ(Count("WR DM123 0"), 1u);
}

TEST_F(ShellScenario, ATailAfterAToolThatLeftAReplyUnreadStillSendsTheQuit) {
  Device(1);
  // A tool cut short by Esc: its command went out, and its reply came in
  // but was not read.
  ToolTable tools = {{'2', [this] {
                        auxStrOut(program, kPort, "RD 1915");
                        program.clock.Sleep(100);
                      }}};
  ScratchDirectory scratch("pellin-shell-tail");
  const std::string path = (scratch.path() / "trace.log").string();
  ASSERT_EQ(program.trace.Open(path), "");
  When("Enter Port Number to Pellin", "\r");
  When("Enter Operator Name", "\r");
  When("Enter [0..6]", "2\r");
  When("Enter [0..6]", "0\r");
  RunServiceTool(program, tools);
  EXPECT_TRUE(AllStepsTaken());
  // The reply the tail threw away stands in the trace, before the quit.
  program.trace.Close();
  std::ifstream in(path);
  const std::string trace{std::istreambuf_iterator<char>(in), {}};
  // The trace marks the unread reply as late and discarded. That mark must come before the quit
  // that follows the note for menu choice 2.
  const size_t late = trace.find("COM1 < 1  [late: came after its window; discarded]\n");
  EXPECT_NE(late, std::string::npos) << trace;
  EXPECT_LT(late, trace.find("COM1 > CQ", trace.find("menu choice 2")));
  // Start-up, the tool's cycle and choice 0 each end with their quit.
  EXPECT_EQ(Count("CQ"), 3u);
  const std::vector<std::string> commands = Commands();
  // The command right after the tool's RD 1915 is the quit, so nothing else went out between them.
  const auto tool = std::find(commands.begin(), commands.end(), "RD 1915");
  ASSERT_NE(tool, commands.end());
  ASSERT_NE(std::next(tool), commands.end());
  EXPECT_EQ(*std::next(tool), "CQ");
}

TEST_F(ShellScenario, ALongOperatorNameIsKeptButFitsTheHeader) {
  Device(1);
  When("Enter Port Number to Pellin", "\r");
  // 300 characters are typed and 255 are kept. The header shows 45 of them after the 9-column
  // margin, then two spaces, so the rest of the row starts at column 56.
  When("Enter Operator Name", std::string(300, 'n') + "\r");
  When("Enter [0..6]", "0\r");
  bool checked = false;
  clock.OnWait([&] {
    if (checked || !screen.Shows("Enter [0..6]")) return;
    checked = true;
    EXPECT_EQ(screen.Row(1),
              std::string(9, ' ') + std::string(45, 'n') + "  " + screen.Row(1).substr(56));
    // Row 2 stays empty, so the long name does not wrap onto the next row.
    EXPECT_EQ(screen.Row(2), "");
  });
  Run();
  EXPECT_TRUE(checked);
  EXPECT_EQ(program.menu.OperatorName.size(), 255u);
}

}  // namespace
}  // namespace pellin::testing
