/*
 * Serves a simulated PLC session over a pseudo-terminal or a real serial port: it parses the
 * command line, builds the help text, opens and sets up the line, and runs a poll loop until a
 * signal or a line failure ends it. StopSignals must exist before the line is opened, since it
 * blocks the signals that the loop then reads from a signalfd. In the loop, bytes read from the
 * line go to PlcSession::Receive with a time in microseconds since Serve began. Reply bytes from
 * TakeDue go out through WriteOut, and NextWakeUs arms an absolute timerfd. CloseLine is shared by
 * the destructor and the vanish path.
 */
#include "sim/pty_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "sim/faults.h"
#include "sim/profiles.h"

namespace pellin::sim {

namespace {

// The upper bound for --scan-delay: 60000 ms, one minute.
constexpr int64_t kMaxScanDelayMs = 60'000;

std::string ErrnoText(int error) { return std::strerror(error); }

// Requires a leading digit, so an empty text, a sign or leading space is refused before from_chars
// runs. It also requires the whole text to be used: "12ms" fails on the end check, and
// "18446744073709551616" for a uint64_t fails with result_out_of_range.
template <typename T>
bool ParseUnsigned(std::string_view text, T& value) {
  if (text.empty() || text.front() < '0' || text.front() > '9') return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

// 9600 baud, 8 data bits, even parity, 1 stop bit, raw, no flow control;
// bytes with a parity error are dropped, as the PLC's UART would.
bool ConfigureLine(int fd, std::string& error) {
  // Zeroed first so that nothing is uninitialised if tcgetattr fills only part of it.
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) {
    error = ErrnoText(errno);
    return false;
  }
  // cfmakeraw clears PARENB and sets CS8, so parity has to be set after it, not before.
  cfmakeraw(&tio);
  // Clearing CSTOPB gives one stop bit, clearing PARODD gives even parity, and clearing CRTSCTS
  // turns off hardware flow control.
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARODD | CRTSCTS);
  tio.c_cflag |= CS8 | PARENB | CLOCAL | CREAD;
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | PARMRK);
  // INPCK turns parity checking on and IGNPAR discards the failing bytes; PARMRK is cleared above
  // so that they are not passed on as marked sequences.
  tio.c_iflag |= INPCK | IGNPAR;
  // A read returns as soon as one byte is there, with no inter-byte timer.
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  if (cfsetispeed(&tio, B9600) != 0 || cfsetospeed(&tio, B9600) != 0 ||
      tcsetattr(fd, TCSANOW, &tio) != 0) {
    error = ErrnoText(errno);
    return false;
  }
  return true;
}

// Keeps the other status flags and adds only O_NONBLOCK.
bool SetNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool MakeLink(const std::string& link, const std::string& target, std::string& error) {
  struct stat st {};
  // lstat, not stat, so a dangling symbolic link still counts as a link and may be replaced.
  if (lstat(link.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) {
      error = "refusing to replace " + link + ": it exists and is not a symbolic link";
      return false;
    }
  } else if (errno != ENOENT) {
    error = "cannot use " + link + ": " + ErrnoText(errno);
    return false;
  }
  // Made beside it and renamed over it, so the path is never half there.
  const std::string temporary = link + ".pellin-plc-sim." + std::to_string(getpid());
  // Removes a leftover with the same name, which would otherwise make symlink fail with EEXIST.
  unlink(temporary.c_str());
  if (symlink(target.c_str(), temporary.c_str()) != 0) {
    error = "cannot make the link " + link + ": " + ErrnoText(errno);
    return false;
  }
  // rename replaces an existing link at the path in one step.
  if (rename(temporary.c_str(), link.c_str()) != 0) {
    error = "cannot make the link " + link + ": " + ErrnoText(errno);
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

// readlink does not add a NUL, so the length it returns is used. A result that fills the whole
// buffer may be cut short, so it gives nullopt, and CloseLine then leaves the link alone.
std::optional<std::string> ReadLink(const std::string& path) {
  char target[4096];
  const ssize_t length = readlink(path.c_str(), target, sizeof target);
  if (length < 0 || static_cast<size_t>(length) >= sizeof target) return std::nullopt;
  return std::string(target, static_cast<size_t>(length));
}

// A monotonic clock, so changes to the wall clock do not shift reply times.
int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace

// "--name=value" is split at the first '=' only when the argument starts with "--"; otherwise the
// value is the next argument. For example, "--seed=7" and "--seed 7" both give a seed of 7. A
// later option replaces an earlier one, except --fault, which builds up a list. --help returns at
// once, without checking the arguments after it.
std::optional<ServerOptions> ParseServerOptions(std::span<const std::string_view> args,
                                                std::string& error) {
  ServerOptions options;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg == "--help" || arg == "-h") {
      options.help = true;
      return options;
    }
    std::string_view name = arg;
    std::optional<std::string_view> value;
    if (const size_t equals = arg.find('='); arg.starts_with("--") && equals != arg.npos) {
      name = arg.substr(0, equals);
      value = arg.substr(equals + 1);
    }
    const bool takes_value = name == "--link" || name == "--port" || name == "--scan-delay" ||
                             name == "--seed" || name == "--profile" || name == "--fault" ||
                             name == "--log" || name == "--plates";
    if (!takes_value) {
      error = arg.starts_with("-") ? "unknown option '" + std::string(arg) + "'"
                                   : "unexpected argument '" + std::string(arg) + "'";
      return std::nullopt;
    }
    if (!value) {
      if (i + 1 == args.size()) {
        error = "option " + std::string(name) + " needs a value";
        return std::nullopt;
      }
      // The next argument is taken as the value even if it starts with '-', so "--log --seed" logs
      // to a file named "--seed".
      value = args[++i];
    }
    if (name == "--link" || name == "--port") {
      if (value->empty()) {
        error = "option " + std::string(name) + " needs a path";
        return std::nullopt;
      }
      (name == "--link" ? options.link_path : options.port_device) = std::string(*value);
    } else if (name == "--profile") {
      // kBareProfile is not in Profiles(), so it is accepted separately and added to the list in
      // the message.
      if (FindProfile(*value) == nullptr && *value != kBareProfile) {
        error = "unknown profile '" + std::string(*value) + "' (known:";
        for (const Profile& profile : Profiles()) error += " " + profile.name;
        error += " " + std::string(kBareProfile) + ")";
        return std::nullopt;
      }
      options.profile = std::string(*value);
    } else if (name == "--plates") {
      if (!FindPlateLayout(*value)) {
        error = "unknown plate layout '" + std::string(*value) + "' (known:";
        for (const PlateLayoutName& layout : PlateLayouts())
          error += std::string(" ") + layout.name;
        error += ")";
        return std::nullopt;
      }
      options.plates = std::string(*value);
    } else if (name == "--fault") {
      // ParseFault writes its own message into error. The text given is stored as it was written,
      // not in parsed form.
      if (!ParseFault(*value, error)) return std::nullopt;
      options.faults.emplace_back(*value);
    } else if (name == "--log") {
      if (value->empty()) {
        error = "option --log needs a file name";
        return std::nullopt;
      }
      options.log_path = std::string(*value);
    } else if (name == "--scan-delay") {
      if (!ParseUnsigned(*value, options.scan_delay_ms) ||
          options.scan_delay_ms > kMaxScanDelayMs) {
        error = "--scan-delay takes whole milliseconds from 0 to " +
                std::to_string(kMaxScanDelayMs) + ", not '" + std::string(*value) + "'";
        return std::nullopt;
      }
    } else if (!ParseUnsigned(*value, options.seed)) {
      error = "--seed takes a whole number from 0 to 18446744073709551615, not '" +
              std::string(*value) + "'";
      return std::nullopt;
    }
  }
  // Checked after the loop, so the two options clash in either order.
  if (!options.link_path.empty() && !options.port_device.empty()) {
    error = "--link and --port cannot be used together";
    return std::nullopt;
  }
  return options;
}

std::string ServerUsage() {
  std::string usage =
      R"(Usage: pellin-plc-sim [--link PATH | --port DEVICE] [--profile NAME]
                      [--plates LAYOUT] [--fault FAULT]... [--seed N]
                      [--log FILE] [--scan-delay MS]

Stands in for the plate store and its PLC on a serial line, so the Pellin
Service Tool can be run, tested and learnt without the store: Ready and
PlateReady, the access procedures moving plates between slots, shovel and
transfer station, the carousel turning step by step, gate, lift, shovel,
turn unit and SMC, status words, identification, cassette table, climate,
statistics and error counters.

  --link PATH       serve on a new pseudo-terminal and make PATH a symbolic
                    link to it, removed again when the simulator stops; an
                    existing symbolic link at PATH is replaced, any other
                    file there is refused
  --port DEVICE     serve on a real serial port instead (9600 baud, 8 data
                    bits, even parity, 1 stop bit, raw, no flow control)
  --profile NAME    which store to be (default standard), each named with the
                    model designation its identification words give:
)";
  // Each name is padded to column 32, so the model designations line up; the summary goes on its
  // own line below.
  for (const Profile& profile : Profiles()) {
    std::string line = "                      " + profile.name;
    line.resize(32, ' ');
    usage += line + profile.model + "\n                        " + profile.summary + "\n";
  }
  usage += R"(                      bare      no store, the PLC alone: every register
                                as the host last wrote it
  --plates LAYOUT   where the plates are at the start (default one):
)";
  for (const PlateLayoutName& layout : PlateLayouts()) {
    std::string line = "                      " + std::string(layout.name);
    line.resize(32, ' ');
    usage += line + layout.summary + "\n";
  }
  usage += "  --fault FAULT     misbehave on purpose; repeat for several. FAULT is one of:\n";
  const std::string faults = FaultUsage();
  // Indents each line of FaultUsage by four spaces. For a last line with no newline, find returns
  // npos, substr takes the rest, and start jumps to the end.
  for (size_t start = 0; start < faults.size();) {
    const size_t end = faults.find('\n', start);
    usage += "    " + faults.substr(start, end - start) + "\n";
    start = end == std::string::npos ? faults.size() : end + 1;
  }
  usage += R"(  --seed N          seed of everything random: climate drift, timing
                    spread, garbage bytes (default 0); the same seed and the
                    same commands give the same run, byte for byte
  --log FILE        write every command and reply with its time, and what
                    the store does, to FILE
  --scan-delay MS   whole milliseconds from the end of a command on the line
                    to the start of its reply, 0 to 60000 (default 5)
  --help            show this text and exit

Options take their value as the next argument or after '=' (--seed=7).
Without --link or --port the simulator serves on a new pseudo-terminal. Its
first line on standard output names the device the host opens:
  pellin-plc-sim: serving on /dev/pts/7 (link /tmp/plc)
It runs until SIGTERM, SIGINT or SIGHUP and then exits with status 0.
SIGUSR1 makes the port vanish at once, as a pulled USB adapter would.
SIGUSR2 sends the replies the hold fault has held back, at once and in order.
Status 1 means the line could not be opened or failed, 2 a bad command
line, 3 the port vanished (SIGUSR1 or the vanish fault).
)";
  return usage;
}

// The signals must be blocked before the signalfd is read; otherwise their default action would
// end the process instead. If signalfd fails, fd_ is -1, and Serve refuses to run.
StopSignals::StopSignals() {
  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGINT);
  sigaddset(&mask, SIGTERM);
  sigaddset(&mask, SIGHUP);
  sigaddset(&mask, SIGUSR1);
  sigaddset(&mask, SIGUSR2);
  // Left blocked for the rest of the run: unblocking on the way out would let
  // a second signal kill the process before the link is removed.
  sigprocmask(SIG_BLOCK, &mask, nullptr);
  fd_ = signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK);
}

StopSignals::~StopSignals() {
  if (fd_ >= 0) close(fd_);
}

// Each early return drops the unique_ptr, so the destructor's CloseLine closes whatever
// descriptors were opened up to that point.
std::unique_ptr<SerialServer> SerialServer::OpenPty(const std::string& link_path,
                                                    std::string& error) {
  std::unique_ptr<SerialServer> server(new SerialServer);
  // O_NOCTTY keeps the new terminal from becoming the process's controlling terminal.
  server->io_fd_ = posix_openpt(O_RDWR | O_NOCTTY);
  if (server->io_fd_ < 0) {
    error = "cannot open a pseudo-terminal: " + ErrnoText(errno);
    return nullptr;
  }
  char name[256];
  // grantpt and unlockpt must succeed before the slave can be opened; ptsname_r gives its path.
  if (fcntl(server->io_fd_, F_SETFD, FD_CLOEXEC) != 0 || grantpt(server->io_fd_) != 0 ||
      unlockpt(server->io_fd_) != 0 || ptsname_r(server->io_fd_, name, sizeof name) != 0 ||
      !SetNonBlocking(server->io_fd_)) {
    error = "cannot set up the pseudo-terminal: " + ErrnoText(errno);
    return nullptr;
  }
  server->device_path_ = name;

  // Best effort: a failure here is ignored, since the line settings that matter are set on the
  // slave below.
  termios master{};
  if (tcgetattr(server->io_fd_, &master) == 0) {
    cfmakeraw(&master);
    tcsetattr(server->io_fd_, TCSANOW, &master);
  }
  // Kept open for the server's whole life, so the settings ConfigureLine puts on it are in place
  // whenever a host opens the slave.
  server->held_slave_fd_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (server->held_slave_fd_ < 0) {
    error = "cannot open " + server->device_path_ + ": " + ErrnoText(errno);
    return nullptr;
  }
  std::string line_error;
  if (!ConfigureLine(server->held_slave_fd_, line_error)) {
    error = "cannot set up " + server->device_path_ + ": " + line_error;
    return nullptr;
  }
  // Without the watch the line still works; only a host that dies holding
  // the tty exclusively is not tidied after.
  server->close_watch_fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  // The watch reports every close of the slave path, including closes by hosts that held no
  // exclusive lock; ReleaseStaleExclusive sorts those out.
  if (server->close_watch_fd_ >= 0 &&
      inotify_add_watch(server->close_watch_fd_, name, IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
    close(server->close_watch_fd_);
    server->close_watch_fd_ = -1;
  }
  // The link is made last, so no earlier failure can leave it behind. If MakeLink fails,
  // link_path_ stays empty and the destructor leaves the path alone.
  if (!link_path.empty()) {
    if (!MakeLink(link_path, server->device_path_, error)) return nullptr;
    server->link_path_ = link_path;
  }
  return server;
}

// A real port has no held slave and no close watch; both stay -1, and poll ignores the negative
// descriptor.
std::unique_ptr<SerialServer> SerialServer::OpenPort(const std::string& device,
                                                     std::string& error) {
  std::unique_ptr<SerialServer> server(new SerialServer);
  server->io_fd_ = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (server->io_fd_ < 0) {
    error = "cannot open " + device + ": " + ErrnoText(errno);
    return nullptr;
  }
  server->device_path_ = device;
  std::string line_error;
  if (!ConfigureLine(server->io_fd_, line_error)) {
    error = "cannot use " + device + " as a serial port: " + line_error;
    return nullptr;
  }
  // Drops bytes buffered in either direction before the simulator started.
  tcflush(server->io_fd_, TCIOFLUSH);
  return server;
}

SerialServer::~SerialServer() { CloseLine(); }

// Safe to call twice: every descriptor is reset to -1 and the link path is cleared, so the
// destructor does nothing more after a vanish.
void SerialServer::CloseLine() {
  // Only our own link: another simulator may have taken the path over since.
  if (!link_path_.empty() && ReadLink(link_path_) == device_path_) unlink(link_path_.c_str());
  link_path_.clear();
  if (close_watch_fd_ >= 0) close(close_watch_fd_);
  if (held_slave_fd_ >= 0) close(held_slave_fd_);
  if (io_fd_ >= 0) close(io_fd_);
  close_watch_fd_ = held_slave_fd_ = io_fd_ = -1;
}

// Loops over partial writes and retries on EINTR. On the non-blocking line a full buffer gives
// EAGAIN, and the rest of the bytes are then dropped; a write returning 0 is treated the same way.
void SerialServer::WriteOut(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(io_fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // A host that writes but does not read has filled the line's buffer.
      // A serial line would lose these bytes too; waiting for room instead
      // would hold up every later reply.
      if (!warned_dropped_) {
        // Warns only once per server, so a host that stalls for a long time does not flood stderr.
        std::fprintf(stderr, "pellin-plc-sim: the host is not reading; reply bytes lost (%s)\n",
                     n < 0 ? ErrnoText(errno).c_str() : "no room");
        warned_dropped_ = true;
      }
      return;
    }
  }
}

void SerialServer::ReleaseStaleExclusive() {
  char events[4096];
  // Drains the inotify events so that poll does not keep reporting the descriptor as readable;
  // what they say is not used.
  while (read(close_watch_fd_, events, sizeof events) > 0) {
  }
  // A host holds the line with flock and TIOCEXCL, and lets go of both when
  // it closes. One killed (SIGKILL) closes without clearing TIOCEXCL, which
  // belongs to the tty and would refuse the next host of the same user
  // until we restart. Set with nobody holding the lock, it is such a
  // leftover: clear it.
  int exclusive = 0;
  if (held_slave_fd_ < 0 || ioctl(held_slave_fd_, TIOCGEXCL, &exclusive) != 0 || !exclusive) return;
  // flock fails while a host still holds the lock through its own open file, so TIOCEXCL is left
  // alone then.
  if (flock(held_slave_fd_, LOCK_EX | LOCK_NB) != 0) return;
  ioctl(held_slave_fd_, TIOCNXCL);
  flock(held_slave_fd_, LOCK_UN);
}

// Each pass sends the reply bytes now due, handles a vanish, arms the timer for the session's next
// wake-up, then waits for the line, the timer, a signal or a close. status stays -1 while serving;
// any value of 0 or more ends the loop.
int SerialServer::Serve(PlcSession& session, const StopSignals& signals, LineFaults* faults) {
  const int timer_fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  if (timer_fd < 0 || signals.Fd() < 0) {
    std::fprintf(stderr, "pellin-plc-sim: cannot set up the event loop: %s\n",
                 ErrnoText(errno).c_str());
    if (timer_fd >= 0) close(timer_fd);
    return 1;
  }
  const int64_t origin_ns = MonotonicNs();
  // The session sees times counted from 0 at the start of Serve, in microseconds.
  auto now_us = [origin_ns] { return (MonotonicNs() - origin_ns) / 1000; };

  int status = -1;
  while (status < 0) {
    const int64_t now = now_us();
    // Taken before the vanish check, so a reply due at the same moment as the vanish is written
    // before the line closes.
    const std::string due = session.TakeDue(now);
    if (!due.empty()) WriteOut(due);
    if (session.Vanished(now)) {
      // "Gone once the reply is answered": let the host have the last reply
      // first, since closing a pty flushes what its other side has not read.
      // The kernel hands written bytes to the other side a moment later, so
      // they are given that moment before the count of unread bytes is
      // believed.
      if (held_slave_fd_ >= 0) {
        // Waits 20 ms, then up to 500 ms more in 5 ms steps while the host has unread bytes; a
        // host that never reads delays the close by about half a second.
        usleep(20'000);
        for (int waited_ms = 0; waited_ms < 500; waited_ms += 5) {
          int unread = 0;
          if (ioctl(held_slave_fd_, FIONREAD, &unread) != 0 || unread == 0) break;
          usleep(5000);
        }
      } else {
        // On a real port, tcdrain waits until the bytes written have been transmitted.
        tcdrain(io_fd_);
      }
      CloseLine();
      std::fprintf(stderr, "pellin-plc-sim: the port %s vanished\n", device_path_.c_str());
      status = kExitVanished;
      break;
    }

    // Left zeroed when the session wants no wake-up, which disarms the timer, so poll waits only
    // on descriptors.
    itimerspec deadline{};
    if (std::optional<int64_t> wake = session.NextWakeUs()) {
      // Never a moment already handled: that would fire at once, forever.
      const int64_t at_ns = origin_ns + std::max(*wake, now + 1) * 1000;
      deadline.it_value.tv_sec = static_cast<time_t>(at_ns / 1'000'000'000);
      deadline.it_value.tv_nsec = static_cast<long>(at_ns % 1'000'000'000);
    }
    timerfd_settime(timer_fd, TFD_TIMER_ABSTIME, &deadline, nullptr);

    pollfd fds[4] = {{io_fd_, POLLIN, 0},
                     {timer_fd, POLLIN, 0},
                     {signals.Fd(), POLLIN, 0},
                     {close_watch_fd_, POLLIN, 0}};
    if (poll(fds, 4, -1) < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "pellin-plc-sim: poll: %s\n", ErrnoText(errno).c_str());
      status = 1;
      break;
    }
    // Signals are checked before the line is read. One signal is read per pass; any others stay
    // pending and make poll return again.
    if (fds[2].revents != 0) {
      signalfd_siginfo info{};
      const bool got = read(signals.Fd(), &info, sizeof info) == static_cast<ssize_t>(sizeof info);
      if (got && info.ssi_signo == SIGUSR1) {
        // continue goes back to the top, where due bytes go out before the vanish path closes the
        // line.
        session.Vanish(now_us());
        continue;
      }
      if (got && info.ssi_signo == SIGUSR2) {
        // Does nothing without faults or after a vanish, since the line is about to close.
        if (faults != nullptr && !session.Vanished(now_us())) {
          // Due replies first: what was made before the release goes out
          // before what was held.
          const std::string due_now = session.TakeDue(now_us());
          if (!due_now.empty()) WriteOut(due_now);
          const std::string held = faults->Release();
          if (!held.empty()) WriteOut(held);
        }
        continue;
      }
      // SIGINT, SIGTERM and SIGHUP stop with status 0, and so does a short or failed read of the
      // signalfd.
      status = 0;
      break;
    }
    if (fds[3].revents != 0) ReleaseStaleExclusive();
    if (fds[1].revents != 0) {
      // The expiration count must be read, or the timerfd stays readable and poll returns at once
      // on every pass.
      uint64_t expirations = 0;
      [[maybe_unused]] ssize_t ignored = read(timer_fd, &expirations, sizeof expirations);
    }
    if (fds[0].revents & POLLIN) {
      uint8_t buffer[512];
      const ssize_t n = read(io_fd_, buffer, sizeof buffer);
      if (n > 0) {
        // All bytes from one read get the same arrival time.
        const int64_t received = now_us();
        for (ssize_t i = 0; i < n; ++i) session.Receive(buffer[i], received);
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        std::fprintf(stderr, "pellin-plc-sim: the line to %s failed: %s\n", device_path_.c_str(),
                     n == 0 ? "end of file" : ErrnoText(errno).c_str());
        status = 1;
      }
    } else if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
      // Not expected while we hold the slave; on a real port, the device is
      // gone. Either way waiting on it again would return at once, forever.
      std::fprintf(stderr, "pellin-plc-sim: the line to %s hung up\n", device_path_.c_str());
      status = 1;
    }
  }
  close(timer_fd);
  return status;
}

}  // namespace pellin::sim
