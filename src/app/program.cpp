/*
 * Puts together the main menu's tools, the writer of the live report page, and the text shown when
 * a COM port cannot be opened.
 */
#include "app/program.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "endurance/all_slots_run.h"
#include "endurance/random_access_run.h"
#include "maintenance/component_exercises.h"
#include "maintenance/operating_statistics.h"
#include "maintenance/teach_times.h"
#include "maintenance/three_plate_cycle.h"
#include "platform/serial_device.h"
#include "report/page_file.h"
#include "tools/direct_commands.h"
#include "tools/macros.h"
#include "tools/monitor_flags.h"

namespace pellin {

// Each lambda holds p by reference, so the Program must outlive the table; keys '1' to '8' and 'S'
// each start one tool.
ToolTable MakeToolTable(Program& p) {
  // The tools join the menu as they are built; a key without one goes
  // straight back to the menu.
  return {
      {'1', [&p] { RunDirectCommands(p); }},
      {'2', [&p] { RunMonitorFlags(p); }},
      {'3', [&p] { RunMacros(p); }},
      {'4', [&p] { TeachPositioningTimes(p); }},
      {'5', [&p] { RunComponentTest(p); }},
      {'6', [&p] { RunAllSlotsTest(p); }},
      {'7', [&p] { RunRandomAccessTest(p); }},
      {'8', [&p] { RunThreePlateTest(p); }},
      {'S', [&p] { ShowOperatingStatistics(p); }},
  };
}

void EnableLiveReport(Program& p) {
  p.livePage.write = [](const std::string& dataFile, bool running) {
    // The page goes beside the data file under the same name: the path is copied before
    // replace_extension, which changes it in place, so 1234_00.spf gives 1234_00.html; running is
    // passed on to WriteRunPage.
    const std::filesystem::path data(dataFile);
    return report::WriteRunPage(data, std::filesystem::path(data).replace_extension(".html"),
                                running);
  };
}

std::string PortFailureMessage(uint16_t port, const std::string& device, int error) {
  // kPortIsOwnTerminal is told apart first: its message carries no system reason, only the advice
  // to point PELLIN_COMn at another device.
  if (error == kPortIsOwnTerminal) {
    return "pellin-service-tool: COM" + std::to_string(port) + " (" + device +
           ") is the terminal this program runs in; the PLC must be on another port.\n"
           "  Set PELLIN_COM" +
           std::to_string(port) + " to the PLC's serial device (for example PELLIN_COM" +
           std::to_string(port) + "=/dev/ttyUSB0).";
  }
  std::string message = "pellin-service-tool: cannot open COM" + std::to_string(port) + " (" +
                        device + "): " + std::strerror(error) + ".";
  // Permission errors add the dialout advice, missing-device errors the PELLIN_COMn hint, EBUSY a
  // note about another program; any other error shows only the system's text.
  switch (error) {
    case EACCES:
    case EPERM:
      message +=
          "\n  Serial ports belong to the group dialout; add yourself with\n"
          "    sudo usermod -aG dialout $USER\n"
          "  and log in again.";
      break;
    case ENOENT:
    case ENODEV:
    case ENXIO:
      message += "\n  Is the device plugged in? To use another device for COM" +
                 std::to_string(port) + ", set PELLIN_COM" + std::to_string(port) +
                 " (for example PELLIN_COM" + std::to_string(port) + "=/dev/ttyUSB0).";
      break;
    case EBUSY:
      message += "\n  Another program is using the port.";
      break;
    default:
      break;
  }
  return message;
}

}  // namespace pellin
