// The program-wide state of the shell: the values every tool reads (the
// device's description and geometry, the menu's port and operator) and the
// live status values behind the status line.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "link/clock_services.h"
#include "link/link_state.h"

namespace pellin {

inline constexpr const char* kVersionText = "V6.104, 01.08.25";
inline constexpr const char* kDefaultOperator = "Default User";

// Who the device is, as the identification read it.
struct DeviceDescription {
  uint16_t SerialNumber = 0;
  std::string serialText = "0";
  std::string ModelName;
  uint16_t firmwareNumber = 0;
  uint16_t firmwareBuild = 0;
  bool ExtendedStatus = false;
  uint16_t positionCount = 0;
  uint16_t levelCount = 0;
  uint16_t levelPitch = 0;
  uint16_t modelSuffixValue = 0;  // DM22
  bool firstProductLine = false;
  // Every word and relay of the identification came with its reply: only
  // then does the description say what the store is.
  bool identified = false;
};

// How the store is built, read before every tool that moves the device.
struct DeviceGeometry {
  uint16_t cassetteCount = 0;
  uint16_t upperOffset = 0;
  uint16_t liftBase = 0;
  bool DirectTransfer = false;
};

// The menu's state: the port and the operator the start-up asked for, the
// choice and its link cycle, and what the running tool tells the status
// line.
struct MenuState {
  uint16_t ComPort = 1;
  std::string portText = "1";
  std::string OperatorName;
  char MenuChoice = 0;
  char ToolKey = 0;
  bool DataFileOpen = false;
  bool Dm123Active = false;
  std::string linkReply;
};

struct StatusValues {
  uint16_t StatusWord = 0;   // DM200: high byte process state, low byte error number
  uint16_t StatusBits = 0;   // DM204, with extended status: bit 15 Ready, bit 10 warning
  uint16_t WarningWord = 0;  // DM205 while bit 10 is set
  bool DeviceReady = false;
  int PollPhase = 0;  // 1: DM200 was read last, 2: DM204 or Ready
  // When the status line was last drawn; unset until the first time.
  bool lineDrawn = false;
  TimeStamp lineTimer;
  // A word for the operator that the status line shows in place of the
  // values until noticeUntilMs (monotonic): a trace that could not be
  // written.
  std::string notice;
  int64_t noticeUntilMs = 0;
};

struct ShellState : LinkState {
  using LinkState::LinkState;

  DeviceDescription device;
  DeviceGeometry geometry;
  MenuState menu;
  StatusValues status;
  // One step of the climate logging of an open test data file, run by the
  // status refresh. Set by the test that writes the file, through a
  // ClimateLogging that lives as long as the test.
  std::function<void()> climateStep;
};

}  // namespace pellin
