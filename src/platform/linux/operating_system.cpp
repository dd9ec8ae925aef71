// The operating system on Linux: ttys through termios, the terminal through
// ncursesw, errno.
#include "platform/operating_system.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "platform/terminal_console.h"
#include "platform/termios_serial.h"

namespace pellin {

// These return the errno values the rest of the program compares against: EINVAL for a bad port,
// ENODEV for no device, EACCES for a port in use.
int InvalidPortError() { return EINVAL; }
int NoSuchDeviceError() { return ENODEV; }
int PortInUseError() { return EACCES; }

std::string SerialDeviceName(uint16_t port) { return SerialPathFor(port); }

SerialFactory SystemSerialFactory() { return TermiosSerialFactory(); }

std::string SerialDeviceExample() { return "/dev/ttyUSB0"; }

std::string SerialPortHelp() {
  return "COM port N is the device named by the environment variable PELLIN_COM<N>\n"
         "(PELLIN_COM1=/dev/ttyUSB0), else /dev/ttyS<N-1>. Serial ports belong to the\n"
         "group dialout.\n";
}

// Maps the errno from opening a COM port to a hint that is appended to the error text, starting on
// a new indented line. Errors with no hint give an empty string. For example, port 3 with ENOENT
// names PELLIN_COM3=/dev/ttyUSB0.
std::string PortOpenAdvice(uint16_t port, int error) {
  const std::string n = std::to_string(port);
  switch (error) {
    case EACCES:
    case EPERM:
      return "\n  Serial ports belong to the group dialout; add yourself with\n"
             "    sudo usermod -aG dialout $USER\n"
             "  and log in again.";
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return "\n  Is the device plugged in? To use another device for COM" + n +
             ", set PELLIN_COM" + n + " (for example PELLIN_COM" + n + "=" + SerialDeviceExample() +
             ").";
    case EBUSY:
      return "\n  Another program is using the port.";
    default:
      return {};
  }
}

// Both standard input and standard output must be terminals; redirecting either one makes this
// false.
bool StandardStreamsAreConsole() { return isatty(STDIN_FILENO) && isatty(STDOUT_FILENO); }

std::string NoConsoleAdvice() {
  return "standard input and output must be a terminal; run it in a terminal window, or over ssh "
         "with -t.";
}

// Returns nullptr with refusal set when the terminal cannot be used; refusal is left untouched on
// success.
std::unique_ptr<ConsoleDevice> OpenSystemConsole(std::string& refusal) {
  // Without TERM the terminal's abilities are unknown, as with one that
  // cannot place its cursor.
  if (const char* term = std::getenv("TERM"); term == nullptr || *term == '\0') {
    refusal =
        "TERM is not set, so the screens cannot be shown; run it in a terminal such as xterm, or "
        "set TERM to its type.";
    return nullptr;
  }
  auto terminal = std::make_unique<TerminalConsole>();
  if (!terminal->CanPlaceCursor()) {
    terminal.reset();  // the terminal back as it was, then the message
    const char* term = std::getenv("TERM");
    refusal = "the terminal (TERM=" + std::string(term != nullptr ? term : "") +
              ") cannot place its cursor, so the screens cannot be shown; run it in a terminal "
              "such as xterm.";
    return nullptr;
  }
  return terminal;
}

std::string StopReasonText(int reason) {
  // Zero or less means a stop asked for without a signal. For 15, sigabbrev_np gives "TERM", so
  // the text reads "stop signal SIGTERM"; an unnamed number is written as digits.
  if (reason <= 0) return "stop requested";
  const char* name = sigabbrev_np(reason);
  return "stop signal " + (name != nullptr ? "SIG" + std::string(name) : std::to_string(reason));
}

// Reads back StopReasonText's output by its last space-separated word: one of four signal names,
// or else decimal digits. Anything else gives SIGTERM, including "stop requested", whose last word
// is "requested".
int StopReasonFromText(std::string_view text) {
  constexpr std::pair<std::string_view, int> kSignals[] = {
      {"SIGHUP", SIGHUP}, {"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGQUIT", SIGQUIT}};
  const size_t space = text.rfind(' ');
  const std::string_view name = space == std::string_view::npos ? text : text.substr(space + 1);
  for (const auto& [known, number] : kSignals) {
    if (name == known) return number;
  }
  int number = 0;
  for (const char c : name) {
    // Checking for more than 1000 before each digit keeps the number far from int overflow. For
    // "12345", the check sees 1234 at '5' and returns SIGTERM.
    if (c < '0' || c > '9' || number > 1000) return SIGTERM;
    number = number * 10 + (c - '0');
  }
  return number > 0 ? number : SIGTERM;
}

int CheckDataDirectory(const std::string& directory) {
  // Needs write and search permission on the directory; otherwise access's errno is returned, such
  // as ENOENT when it does not exist.
  return ::access(directory.c_str(), W_OK | X_OK) == 0 ? 0 : errno;
}

int EnterDirectory(const std::string& directory) {
  // chdir changes the working directory of the whole process, so relative paths opened afterwards
  // resolve from here.
  return ::chdir(directory.c_str()) == 0 ? 0 : errno;
}

}  // namespace pellin
