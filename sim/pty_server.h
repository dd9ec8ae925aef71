// Serving the simulated PLC on a pseudo-terminal or a real serial port.
//
// The server drives a PlcSession in real time: it sleeps in poll() until the
// host writes, the next reply byte falls due (a timerfd armed on an absolute
// deadline) or a stop signal comes, and writes each reply byte at its due
// moment. Nothing runs between those moments, so an idle simulator costs no
// CPU.
//
// On a pseudo-terminal the server keeps the slave side open itself. A host
// can then open and close the line as often as it likes: without that, the
// master side reports a hang-up (POLLHUP, EIO) as long as no host has the
// slave open, and poll() would return at once forever. The slave is also set
// raw and 9600 8E1 from the start, so a host that does not set the line up
// itself neither gets CR turned into LF nor has the replies echoed back to
// the PLC as commands. The price of holding the slave: reply bytes a host
// leaves unread when it closes stay in the line for the next host, as they
// would in a serial adapter's buffer; hosts flush the line when they open it.
//
// The port can be made to vanish, as a USB adapter pulled out does: by the
// vanish fault, or at any time by SIGUSR1. The server then closes the line
// (a host's reads fail and its poll reports a hang-up), removes the link so
// the path is gone, and stops with status 3.
//
// SIGUSR2 lets the replies the hold fault keeps back go, all at once: a
// reply is then late because someone said so, not because the host was
// quicker than the simulator, which no busy machine can promise.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sim/plc_session.h"

namespace pellin::sim {

class LineFaults;

struct ServerOptions {
  std::string link_path;    // --link: a symbolic link to make to the pty
  std::string port_device;  // --port: a serial device to serve instead
  int64_t scan_delay_ms = 5;
  uint64_t seed = 0;  // for the device model's random choices
  std::string profile = "standard";
  std::string plates = "one";
  std::vector<std::string> faults;  // each a valid fault text
  std::string log_path;
  bool help = false;
};

inline constexpr int kExitVanished = 3;

// The options after the program name. nullopt, with a message in error,
// for anything it does not understand.
std::optional<ServerOptions> ParseServerOptions(std::span<const std::string_view> args,
                                                std::string& error);
std::string ServerUsage();

// SIGINT, SIGTERM and SIGHUP (stop), SIGUSR1 (the port vanishes) and
// SIGUSR2 (held replies go out), blocked and delivered through a file
// descriptor so the serving loop's poll() hears of them. Made first thing in main, before anything
// is created that must be cleaned up on a stop.
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;
  int Fd() const { return fd_; }

 private:
  int fd_ = -1;
};

class SerialServer {
 public:
  // A new pseudo-terminal; with a link path, that path becomes a symbolic
  // link to its slave side. An existing symbolic link there is taken as left
  // over from an earlier run and replaced; anything else there is refused.
  static std::unique_ptr<SerialServer> OpenPty(const std::string& link_path, std::string& error);
  // A real serial port, set to 9600 8E1, raw, no flow control.
  static std::unique_ptr<SerialServer> OpenPort(const std::string& device, std::string& error);

  // Closes the line and removes the link, if it still points to our pty.
  ~SerialServer();
  SerialServer(const SerialServer&) = delete;
  SerialServer& operator=(const SerialServer&) = delete;

  // The device the host opens: the pty's slave side or the port.
  const std::string& DevicePath() const { return device_path_; }
  const std::string& LinkPath() const { return link_path_; }

  // Serves until a stop signal (returns 0), until the line fails (reports
  // on stderr, returns 1) or until the port vanishes (kExitVanished).
  // faults, when given, are the session's: SIGUSR2 sends what they hold.
  int Serve(PlcSession& session, const StopSignals& signals, LineFaults* faults = nullptr);

 private:
  SerialServer() = default;
  void WriteOut(const std::string& bytes);
  void CloseLine();

  int io_fd_ = -1;  // the pty master or the port
  // Clears TIOCEXCL left behind by a host that died holding the line.
  void ReleaseStaleExclusive();

  int held_slave_fd_ = -1;   // our own hold on the pty slave
  int close_watch_fd_ = -1;  // inotify: a host closed the pty slave
  std::string device_path_;
  std::string link_path_;
  bool warned_dropped_ = false;
};

}  // namespace pellin::sim
