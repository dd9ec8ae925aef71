// What the program's start and its messages need of the operating system,
// one file per system behind this header (linux/, windows/), chosen by the
// build: the real console and serial ports, the system's words for an
// error, and the advice a technician on that system needs when a port will
// not open.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/console_device.h"
#include "platform/serial_device.h"
#include "platform/system_error.h"

namespace pellin {

// The system's codes for a port number that names no port, and for a
// device that is not there.
int InvalidPortError();
int NoSuchDeviceError();
// The system's code for a port another program holds (for the tests of the
// message about it).
int PortInUseError();

// The device behind COM port n (1..128): the environment variable
// PELLIN_COM<n> when it is set, else the system's own name for that port.
std::string SerialDeviceName(uint16_t port);
// Ports on the machine's serial devices.
SerialFactory SystemSerialFactory();
// What to do about a port that would not open with this error, in lines
// that each start with two blanks and a newline before them; empty when
// there is nothing to add to the system's reason.
std::string PortOpenAdvice(uint16_t port, int error);
// An example of a device to name in PELLIN_COM<n>.
std::string SerialDeviceExample();
// The paragraph of the usage text that says which device a COM port is.
std::string SerialPortHelp();

// Whether standard input and output are the console (a terminal, a console
// window) the screens can be drawn on; if not, what to do about it.
bool StandardStreamsAreConsole();
std::string NoConsoleAdvice();

// The console the program runs in, taken over for the screens until the
// device is destroyed (then given back clean). Null with the reason when it
// cannot show the screens.
std::unique_ptr<ConsoleDevice> OpenSystemConsole(std::string& refusal);

// How a stop reason (Clock::StopReason) reads in the line trace, and the
// reason such a line names (a replay asks for the same stop); a stop the
// system does not name is the usual one (SIGTERM, Ctrl+C).
std::string StopReasonText(int reason);
int StopReasonFromText(std::string_view text);

// Whether the data files can be written in this directory: 0, or the error.
int CheckDataDirectory(const std::string& directory);
// Makes it the current directory: 0, or the error.
int EnterDirectory(const std::string& directory);

}  // namespace pellin
