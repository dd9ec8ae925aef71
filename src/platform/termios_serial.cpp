#include "platform/termios_serial.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>

namespace pellin {

std::string SerialPathFor(uint16_t port) {
  const std::string variable = "PELLIN_COM" + std::to_string(port);
  if (const char* path = std::getenv(variable.c_str()); path != nullptr && *path != '\0') {
    return path;
  }
  return "/dev/ttyS" + std::to_string(port - 1);
}

SerialFactory TermiosSerialFactory() {
  return [](uint16_t port) { return std::make_unique<TermiosSerial>(SerialPathFor(port)); };
}

namespace {

speed_t SpeedFor(uint32_t baud) {
  switch (baud) {
    case 1200:
      return B1200;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    default:
      return B9600;
  }
}

}  // namespace

struct termios ApplyLineSettings(struct termios tio, const LineSettings& settings) {
  ::cfmakeraw(&tio);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  switch (settings.dataBits) {
    case 5:
      tio.c_cflag |= CS5;
      break;
    case 6:
      tio.c_cflag |= CS6;
      break;
    case 7:
      tio.c_cflag |= CS7;
      break;
    default:
      tio.c_cflag |= CS8;
      break;
  }
  const char parity = static_cast<char>(
      settings.parity >= 'a' && settings.parity <= 'z' ? settings.parity - 32 : settings.parity);
  if (parity == 'E') tio.c_cflag |= PARENB;
  if (parity == 'O') tio.c_cflag |= PARENB | PARODD;
  if (settings.stopBits == 2) tio.c_cflag |= CSTOPB;
  tio.c_cflag |= CLOCAL | CREAD;
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  ::cfsetispeed(&tio, SpeedFor(settings.baud));
  ::cfsetospeed(&tio, SpeedFor(settings.baud));
  return tio;
}

namespace {

// The ports this process holds with TIOCEXCL, for a way out that skips
// Close: the flag belongs to the tty, not to us, and would outlive the
// process, refusing the next program of the same user until the other
// side of the line restarts. A few slots are plenty: the program opens
// one port at a time.
constexpr int kExclusiveSlots = 8;
std::atomic<int> g_exclusive[kExclusiveSlots] = {-1, -1, -1, -1, -1, -1, -1, -1};
static_assert(std::atomic<int>::is_always_lock_free);

void HoldExclusive(int fd) {
  for (std::atomic<int>& slot : g_exclusive) {
    int empty = -1;
    if (slot.compare_exchange_strong(empty, fd)) return;
  }
}

void ForgetExclusive(int fd) {
  for (std::atomic<int>& slot : g_exclusive) {
    int held = fd;
    slot.compare_exchange_strong(held, -1);
  }
}

}  // namespace

void ReleaseExclusivePorts() noexcept {
  const int saved_errno = errno;
  for (std::atomic<int>& slot : g_exclusive) {
    const int fd = slot.load();
    if (fd >= 0) ::ioctl(fd, TIOCNXCL);
  }
  errno = saved_errno;
}

bool IsOneOfTerminals(int fd, std::span<const int> terminals) {
  struct stat port {};
  if (::fstat(fd, &port) != 0 || !S_ISCHR(port.st_mode)) return false;
  // /dev/tty stands for whichever terminal the process has.
  if (major(port.st_rdev) == 5 && minor(port.st_rdev) == 0) return true;
  for (const int terminal : terminals) {
    struct stat own {};
    if (::fstat(terminal, &own) == 0 && S_ISCHR(own.st_mode) && own.st_rdev == port.st_rdev) {
      return true;
    }
  }
  return false;
}

int TermiosSerial::Open(const LineSettings& settings) {
  Close();
  vanished_ = false;
  const int fd = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  const int own[] = {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO};
  if (IsOneOfTerminals(fd, own)) {
    ::close(fd);
    return kPortIsOwnTerminal;
  }
  // flock binds every process, root included; TIOCEXCL then keeps others
  // from even opening the tty while we hold it.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno == EWOULDBLOCK ? EBUSY : errno;
    ::close(fd);
    return error;
  }
  struct termios tio {};
  if (::tcgetattr(fd, &tio) != 0) {
    const int error = errno;
    ::close(fd);
    return error;
  }
  tio = ApplyLineSettings(tio, settings);
  // VMIN 1, not 0: a read of a quiet line then says EAGAIN, and only a line
  // that has hung up reads 0.
  tio.c_cc[VMIN] = 1;
  if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
    // A pseudo-terminal (the simulator, a network serial bridge) carries no
    // parity; it takes the settings once and refuses them on the next open.
    // The bytes are the same without it.
    tio.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD);
    if (errno != EINVAL || ::tcsetattr(fd, TCSANOW, &tio) != 0) {
      const int error = errno;
      ::close(fd);
      return error;
    }
  }
  ::ioctl(fd, TIOCEXCL);
  HoldExclusive(fd);
  // The settings as the line took them (a pseudo-terminal drops parity,
  // and the C library refuses a later set that asks for it again), kept so
  // that a change of VMIN later is one tcsetattr and no tcgetattr.
  if (::tcgetattr(fd, &tio_) != 0) tio_ = tio;
  vmin_ = 1;
  canonical_ = false;
  canonical_tio_ = CanonicalWait(tio_);
  canonical_allowed_ = settings.baud <= kLongestCanonicalBaud;
  // DTR and RTS on. A pseudo-terminal has no modem lines; that is fine.
  int lines = TIOCM_DTR | TIOCM_RTS;
  ::ioctl(fd, TIOCMBIS, &lines);
  fd_ = fd;
  return 0;
}

void TermiosSerial::CheckVanished(int error) {
  if (error == EIO || error == ENXIO || error == ENODEV || error == EBADF) vanished_ = true;
}

bool TermiosSerial::Fill() {
  rx_pos_ = rx_len_ = 0;
  if (fd_ < 0 || vanished_) return false;
  // A read is raw: it takes what has come, a line cut short or bytes with
  // no end of line among them included, not only whole lines; unless the
  // caller has said that whole lines will do.
  if (canonical_ && !whole_lines_) {
    SetMode(false, vmin_);
    if (vanished_) return false;
  }
  // One read takes whatever has come: a reply costs one system call, and
  // a read (unlike FIONREAD or poll) also takes in bytes the kernel has
  // received but not yet passed up to the line (a pseudo-terminal's are
  // handed over by a worker thread that a busy machine may run late).
  // With VMIN at 1 or more, a line with nothing waiting says EAGAIN, and
  // a read of 0 means the other end has hung up: no separate look is
  // needed to tell a vanished line from a quiet one.
  ssize_t n;
  do {
    n = ::read(fd_, rx_.data(), rx_.size());
  } while (n < 0 && errno == EINTR);
  looked_empty_ = n <= 0;
  if (n > 0) {
    rx_len_ = static_cast<size_t>(n);
    return true;
  }
  if (n == 0 && (vmin_ >= 1 || canonical_)) {
    vanished_ = true;
  } else if (n < 0 && errno != EAGAIN) {
    CheckVanished(errno);
  }
  return false;
}

size_t TermiosSerial::BytesWaiting() {
  if (rx_pos_ >= rx_len_) Fill();
  return rx_len_ - rx_pos_;
}

bool TermiosSerial::InputReady() {
  if (rx_pos_ < rx_len_) return true;
  // Asked just before a wait (and again after it). A read that has just
  // come back empty need not be repeated before the wait: poll() reports
  // anything that comes after it.
  const bool skip = looked_empty_;
  looked_empty_ = false;
  if (!skip && Fill()) return true;
  looked_empty_ = false;
  ApplyAwait();
  return false;
}

void TermiosSerial::AwaitBytes(size_t count) {
  // Only noted here: the kernel is told in InputReady, just before a wait
  // that needs it, and only when the number changes. Callers set and reset
  // the hint around every reply; a screen reading relay after relay then
  // costs no system call for it at all.
  await_ = std::clamp<size_t>(count, 1, 255);
}

void TermiosSerial::ApplyAwait() {
  if (fd_ < 0 || vanished_) return;
  // A wait for a reply is a wait for its end of line. In raw mode the
  // kernel wakes a poller at every byte that comes in, even when VMIN says
  // the line is not yet worth reading, and the line paces a reply out a
  // byte a millisecond: canonical mode wakes it once, at the LF (or ETX).
  // Where the line is fast enough to fill the kernel's line buffer within
  // the longest wait, bytes past it would be lost in canonical mode; there
  // VMIN alone says when the line is worth a look.
  if (await_ > 1 && canonical_allowed_) {
    if (!canonical_) SetMode(true, vmin_);
    return;
  }
  if (canonical_ || await_ != vmin_) SetMode(false, await_);
}

namespace {

// The settings given straight to the kernel, as one system call: the C
// library's tcsetattr reads them back before and after (three calls), and
// the mode changes twice a command. The kernel takes the leading part of
// the C library's structure where the two agree, as on these machines;
// elsewhere tcsetattr does it.
int SetNow(int fd, const struct termios& tio) {
#if defined(TCSETS) && (defined(__x86_64__) || defined(__aarch64__) || defined(__i386__) || \
                        defined(__arm__) || defined(__riscv))
  static_assert(offsetof(struct termios, c_cc) == 17 && NCCS >= 19);
  return ::ioctl(fd, TCSETS, &tio);
#else
  return ::tcsetattr(fd, TCSANOW, &tio);
#endif
}

}  // namespace

void TermiosSerial::SetMode(bool canonical, size_t vmin) {
  // The descriptor is non-blocking, so VMIN never holds a read back: it
  // only tells poll() how many bytes make the line worth a wake-up.
  tio_.c_cc[VMIN] = static_cast<cc_t>(vmin);
  if (SetNow(fd_, canonical ? canonical_tio_ : tio_) == 0) {
    canonical_ = canonical;
    vmin_ = vmin;
  } else {
    CheckVanished(errno);
  }
}

struct termios CanonicalWait(struct termios raw) {
  // Whole lines, and nothing else of what canonical mode does: no echo, no
  // signals, no flow control, no character erases or ends the input. A
  // disabled character is NUL, which the kernel then takes as data. The
  // PLC's lines end at LF, a few at ETX.
  raw.c_lflag |= ICANON;
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ISIG | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | IXOFF | ISTRIP);
  for (const int c : {VINTR, VQUIT, VERASE, VKILL, VEOF, VEOL, VSTART, VSTOP, VSUSP, VREPRINT,
                      VDISCARD, VWERASE, VLNEXT, VEOL2}) {
    raw.c_cc[c] = _POSIX_VDISABLE;
  }
  raw.c_cc[VEOL] = 0x03;
  return raw;
}

int TermiosSerial::ReadByte(uint8_t& byte) {
  if (rx_pos_ >= rx_len_ && !Fill()) return 0;
  byte = rx_[rx_pos_++];
  return 1;
}

size_t TermiosSerial::Write(std::string_view bytes) {
  if (fd_ < 0 || vanished_) return 0;
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + written, bytes.size() - written);
    if (n > 0) {
      written += static_cast<size_t>(n);
    } else if (n < 0 && errno == EAGAIN) {
      // The driver's buffer is full: wait until it drains. A command is a
      // few bytes, so this is rare and short.
      ::tcdrain(fd_);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      if (n < 0) CheckVanished(errno);
      break;
    }
  }
  return written;
}

void TermiosSerial::Purge() {
  rx_pos_ = rx_len_ = 0;
  if (fd_ >= 0 && !vanished_) ::tcflush(fd_, TCIOFLUSH);
}

void TermiosSerial::Close() {
  rx_pos_ = rx_len_ = 0;
  await_ = 1;
  vmin_ = 0;
  canonical_ = false;
  whole_lines_ = false;
  looked_empty_ = false;
  if (fd_ < 0) return;
  ForgetExclusive(fd_);
  ::ioctl(fd_, TIOCNXCL);
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
  fd_ = -1;
}

}  // namespace pellin
