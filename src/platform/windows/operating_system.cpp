// The operating system on Windows: COM ports, the console window, the
// system's messages, and the advice a technician on Windows needs (Device
// Manager, another program holding the port).
#include "platform/operating_system.h"

#include <windows.h>

#include <string>

#include "platform/windows/com_serial.h"
#include "platform/windows/stop_reasons.h"
#include "platform/windows/windows_console.h"

namespace pellin {

// The Windows codes for the refusals the shared code tests for; PortInUseError matches the
// access-denied error of a port opened without sharing.
int InvalidPortError() { return ERROR_INVALID_PARAMETER; }
int NoSuchDeviceError() { return ERROR_DEV_NOT_EXIST; }
int PortInUseError() { return ERROR_ACCESS_DENIED; }

std::string SerialDeviceName(uint16_t port) { return ComPathFor(port); }

// Each port number gets a fresh ComSerial on the path ComPathFor gives, so the PELLIN_COM<n>
// override applies here too.
SerialFactory SystemSerialFactory() {
  return [](uint16_t port) { return std::make_unique<ComSerial>(ComPathFor(port)); };
}

std::string SerialDeviceExample() { return "\\\\.\\COM5"; }

std::string SerialPortHelp() {
  return "COM port N is the Windows port COMN, or the device named by the environment\n"
         "variable PELLIN_COM<N>. Device Manager shows the ports under \"Ports (COM &\n"
         "LPT)\"; a USB serial adapter shows its number there once it is plugged in.\n";
}

// The error is the number ComSerial::Open returns; port 5 with access denied gives the advice
// about COM5. Any other error yields an empty string, so nothing is added to the message.
std::string PortOpenAdvice(uint16_t port, int error) {
  const std::string n = std::to_string(port);
  switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return "\n  Another program is using COM" + n +
             " (a terminal program, another service tool);\n"
             "  close it and try again.";
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_NOT_READY:
      return "\n  There is no COM" + n +
             " on this computer. Is the adapter plugged in? Device Manager\n"
             "  shows the ports under \"Ports (COM & LPT)\"; start the tool with that number.";
    default:
      return {};
  }
}

// GetConsoleMode fails on a redirected file or pipe, so both standard handles must pass; the
// output is looked at only when the input passed.
bool StandardStreamsAreConsole() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) &&
         GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode);
}

std::string NoConsoleAdvice() {
  return "standard input and output must be a console; run it in a Command Prompt or PowerShell "
         "window, without redirecting its input or output.";
}

// GetLastError is read before the unusable console is destroyed, and its destructor does nothing
// when it was never usable.
std::unique_ptr<ConsoleDevice> OpenSystemConsole(std::string& refusal) {
  auto console = std::make_unique<WindowsConsole>();
  if (!console->Usable()) {
    refusal = "the console cannot be used for the screens: " +
              SystemErrorText(static_cast<int>(GetLastError()));
    return nullptr;
  }
  return console;
}

// Subtracting the base gives back the control event: 0x100 plus CTRL_CLOSE_EVENT gives "console
// window closed". A reason of 0 lands below the base and gets the default text.
std::string StopReasonText(int reason) {
  switch (reason - kStopReasonControlBase) {
    case CTRL_C_EVENT:
      return "stop: Ctrl+C";
    case CTRL_BREAK_EVENT:
      return "stop: Ctrl+Break";
    case CTRL_CLOSE_EVENT:
      return "stop: console window closed";
    case CTRL_LOGOFF_EVENT:
      return "stop: log-off";
    case CTRL_SHUTDOWN_EVENT:
      return "stop: shut-down";
    default:
      return "stop requested";
  }
}

// The reverse of StopReasonText, found by comparing texts; text that matches no event falls back
// to the reason of Ctrl+C.
int StopReasonFromText(std::string_view text) {
  for (const DWORD type :
       {CTRL_C_EVENT, CTRL_BREAK_EVENT, CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT}) {
    const int reason = kStopReasonControlBase + static_cast<int>(type);
    if (text == StopReasonText(reason)) return reason;
  }
  return kStopReasonControlBase + CTRL_C_EVENT;
}

// A missing path returns the system's error and a plain file returns ERROR_DIRECTORY.
int CheckDataDirectory(const std::string& directory) {
  const DWORD attributes = GetFileAttributesA(directory.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return static_cast<int>(GetLastError());
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return ERROR_DIRECTORY;
  // Whether files can be made there shows only when one is made: a file
  // made and removed at once says so now, not a day into a test.
  char name[MAX_PATH];
  // With a unique number of 0 the call makes the file itself, which proves files can be written
  // there; the name buffer must hold MAX_PATH characters.
  if (GetTempFileNameA(directory.c_str(), "pst", 0, name) == 0) {
    return static_cast<int>(GetLastError());
  }
  DeleteFileA(name);
  return 0;
}

int EnterDirectory(const std::string& directory) {
  return SetCurrentDirectoryA(directory.c_str()) ? 0 : static_cast<int>(GetLastError());
}

}  // namespace pellin
