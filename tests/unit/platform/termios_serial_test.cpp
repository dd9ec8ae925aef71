#include "platform/termios_serial.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "link/kv_link.h"
#include "link/serial_port.h"
#include "platform/clock.h"
#include "platform/memory_console.h"
#include "platform/virtual_clock.h"

namespace pellin {
namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kPatience{10'000};

// Whether fd has something to read by deadline.
bool ReadableBy(int fd, SteadyClock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
  if (left.count() <= 0) return false;
  pollfd ready{fd, POLLIN, 0};
  return poll(&ready, 1, static_cast<int>(left.count())) > 0;
}

// A pseudo-terminal pair: the test holds the master, the port under test
// opens the slave as if it were a serial device.
class PtyPair {
 public:
  PtyPair() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    path_ = ptsname(master_);
    struct termios tio {};
    tcgetattr(master_, &tio);
    cfmakeraw(&tio);
    tcsetattr(master_, TCSANOW, &tio);
  }
  ~PtyPair() { CloseMaster(); }
  void CloseMaster() {
    if (master_ >= 0) close(master_);
    master_ = -1;
  }
  int master() const { return master_; }
  const std::string& path() const { return path_; }
  // What the port wrote, once count bytes of it have come (fewer if they
  // have not by the end of the test's patience): the kernel hands them to
  // this end a moment after the write.
  std::string Read(size_t count) {
    std::string text;
    char buffer[256];
    const auto deadline = SteadyClock::now() + kPatience;
    while (text.size() < count && ReadableBy(master_, deadline)) {
      const ssize_t n = read(master_, buffer, std::min(sizeof buffer, count - text.size()));
      if (n > 0) text.append(buffer, static_cast<size_t>(n));
    }
    return text;
  }

 private:
  int master_ = -1;
  std::string path_;
};

TEST(SerialPath, ComesFromTheEnvironmentElseTheStandardTty) {
  unsetenv("PELLIN_COM7");
  EXPECT_EQ(SerialPathFor(7), "/dev/ttyS6");
  EXPECT_EQ(SerialPathFor(1), "/dev/ttyS0");
  setenv("PELLIN_COM7", "/dev/ttyUSB0", 1);
  EXPECT_EQ(SerialPathFor(7), "/dev/ttyUSB0");
  unsetenv("PELLIN_COM7");
}

TEST(TermiosSerialTest, LineSettings) {
  struct Case {
    char parity;
    uint16_t stop_bits;
    tcflag_t set, clear;
  };
  const Case cases[] = {
      {'E', 1, PARENB | CS8, PARODD | CSTOPB},
      {'e', 0, PARENB, PARODD | CSTOPB},
      {'O', 2, PARENB | PARODD | CSTOPB, 0},
      {'N', 3, CS8, PARENB | CSTOPB},
      {'x', 1, 0, PARENB},
  };
  struct termios cooked {};
  cooked.c_lflag = ICANON | ECHO;
  cooked.c_iflag = IXON | ICRNL;
  cooked.c_cflag = CRTSCTS | CS7;
  for (const Case& c : cases) {
    const struct termios tio = ApplyLineSettings(cooked, {9600, c.parity, 8, c.stop_bits});
    EXPECT_EQ(tio.c_cflag & c.set, c.set) << c.parity << c.stop_bits;
    EXPECT_EQ(tio.c_cflag & c.clear, 0u) << c.parity << c.stop_bits;
    EXPECT_EQ(tio.c_cflag & (CSIZE | CRTSCTS), tcflag_t{CS8});
    EXPECT_EQ(cfgetospeed(&tio), B9600);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ICRNL), 0u);
  }
}

TEST(TermiosSerialTest, APseudoTerminalOpensAgainAndAgain) {
  PtyPair pty;
  ASSERT_FALSE(pty.path().empty());
  for (int i = 0; i < 3; ++i) {
    TermiosSerial port(pty.path());
    ASSERT_EQ(port.Open({9600, 'E', 8, 1}), 0) << "open " << i;
    struct termios tio {};
    ASSERT_EQ(tcgetattr(pty.master(), &tio), 0);  // a pty master shows the slave's settings
    EXPECT_EQ(cfgetospeed(&tio), B9600);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO), 0u);
  }
}

TEST(TermiosSerialTest, BytesBothWays) {
  PtyPair pty;
  TermiosSerial port(pty.path());
  ASSERT_EQ(port.Open({}), 0);
  EXPECT_EQ(port.Write("RD 1915\r"), 8u);
  EXPECT_EQ(pty.Read(8), "RD 1915\r");
  ASSERT_EQ(write(pty.master(), "1\r\n", 3), 3);
  // The three bytes may come in more than one piece.
  std::string got;
  uint8_t byte = 0;
  const auto deadline = SteadyClock::now() + kPatience;
  while (got.size() < 3 && ReadableBy(static_cast<int>(port.WaitOn()), deadline)) {
    while (port.ReadByte(byte) == 1) got.push_back(static_cast<char>(byte));
  }
  EXPECT_EQ(got, "1\r\n");
  ASSERT_EQ(write(pty.master(), "0\r\n", 3), 3);
  EXPECT_TRUE(ReadableBy(static_cast<int>(port.WaitOn()), SteadyClock::now() + kPatience));
  EXPECT_GE(port.BytesWaiting(), 1u);
  port.Purge();
  EXPECT_EQ(port.BytesWaiting(), 0u);
  EXPECT_EQ(port.ReadByte(byte), 0);
}

// Whether the line is in canonical mode now, as the other end sees it.
bool Canonical(const PtyPair& pty) {
  struct termios tio {};
  return tcgetattr(pty.master(), &tio) == 0 && (tio.c_lflag & ICANON) != 0;
}

// A wait for a reply ends at the reply's end of line: the line waits in
// canonical mode, so the kernel wakes the program once for the whole reply,
// not at every byte the line paces out. Every read is raw: a reply cut short
// is taken at the deadline's look, and a quiet line is not taken for one
// that has gone.
TEST(TermiosSerialTest, AWaitForAReplyEndsAtItsEndOfLine) {
  PtyPair pty;
  TermiosSerial port(pty.path());
  ASSERT_EQ(port.Open({}), 0);
  port.AwaitBytes(7);
  EXPECT_FALSE(port.InputReady());  // what the clock asks before it waits
  EXPECT_TRUE(Canonical(pty));
  ASSERT_EQ(write(pty.master(), "012", 3), 3);
  // No end of line yet: the line is not ready, however long it is given.
  EXPECT_FALSE(ReadableBy(static_cast<int>(port.WaitOn()),
                          SteadyClock::now() + std::chrono::milliseconds(50)));
  ASSERT_EQ(write(pty.master(), "34\r\n", 4), 4);
  EXPECT_TRUE(ReadableBy(static_cast<int>(port.WaitOn()), SteadyClock::now() + kPatience));
  EXPECT_TRUE(port.InputReady());
  EXPECT_EQ(port.BytesWaiting(), 7u);  // in one read
  EXPECT_FALSE(Canonical(pty));
  port.AwaitBytes(1);
  uint8_t byte = 0;
  for (int i = 0; i < 7; ++i) EXPECT_EQ(port.ReadByte(byte), 1);
  EXPECT_FALSE(port.InputReady());
  EXPECT_FALSE(Canonical(pty));
  EXPECT_EQ(port.ReadByte(byte), 0);
  EXPECT_EQ(port.BytesWaiting(), 0u);
  EXPECT_FALSE(port.Vanished());

  // Replies shorter than the one hinted at end the wait at their LF or ETX
  // too (an error reply need not wait for the window's end); a reply cut
  // short is read at the look after the wait; no byte is special.
  struct Case {
    const char* name;
    std::string sent;
    bool ready;  // the wait ends before the window would
  };
  const Case cases[] = {
      {"a short reply", "E1\r\n", true},
      {"a line ended by ETX", "12\x03", true},
      {"a reply cut short", "00", false},
      {"every control character as data",
       std::string("\x00\x7f\x15\x17\x16\x04\x11\x13\x1a\x1c\x12\x0f\r\n", 14), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    port.AwaitBytes(7);
    EXPECT_FALSE(port.InputReady());
    ASSERT_EQ(write(pty.master(), c.sent.data(), c.sent.size()),
              static_cast<ssize_t>(c.sent.size()));
    const auto window = c.ready ? SteadyClock::now() + kPatience
                                : SteadyClock::now() + std::chrono::milliseconds(50);
    EXPECT_EQ(ReadableBy(static_cast<int>(port.WaitOn()), window), c.ready);
    std::string got;
    const auto deadline = SteadyClock::now() + kPatience;
    while (got.size() < c.sent.size() && SteadyClock::now() < deadline) {
      if (port.ReadByte(byte) == 1) {
        got.push_back(static_cast<char>(byte));
      } else {
        ReadableBy(static_cast<int>(port.WaitOn()), deadline);
      }
    }
    EXPECT_EQ(got, c.sent);
    port.AwaitBytes(1);
  }

  // The other end hangs up while the line waits for a line: the next read
  // finds it.
  port.AwaitBytes(7);
  EXPECT_FALSE(port.InputReady());
  pty.CloseMaster();
  EXPECT_EQ(port.ReadByte(byte), 0);
  EXPECT_TRUE(port.Vanished());
}

// While whole-line looks are on, a line waiting in canonical mode is read
// as it stands: a whole line is taken without a change of mode, a line cut
// short is left where it is. Turned off, the next look is raw again and
// takes it.
TEST(TermiosSerialTest, WholeLineLooksTakeLinesWithoutAChangeOfMode) {
  PtyPair pty;
  TermiosSerial port(pty.path());
  ASSERT_EQ(port.Open({}), 0);
  port.AwaitBytes(7);
  EXPECT_FALSE(port.InputReady());
  ASSERT_TRUE(Canonical(pty));
  port.WholeLineLooks(true);
  ASSERT_EQ(write(pty.master(), "00001\r\n12", 9), 9);
  ASSERT_TRUE(ReadableBy(static_cast<int>(port.WaitOn()), SteadyClock::now() + kPatience));
  std::string got;
  uint8_t byte = 0;
  while (port.ReadByte(byte) == 1) got.push_back(static_cast<char>(byte));
  EXPECT_EQ(got, "00001\r\n");
  EXPECT_TRUE(Canonical(pty));
  EXPECT_FALSE(port.Vanished());

  port.WholeLineLooks(false);
  got.clear();
  while (port.ReadByte(byte) == 1) got.push_back(static_cast<char>(byte));
  EXPECT_EQ(got, "12");
  EXPECT_FALSE(Canonical(pty));
}

// The other end of a line as a PLC that answers each command, read to its
// CR, with the next of its scripted answers; on a thread of its own, so
// that the link waits for it on the machine's clock.
class ScriptedPlc {
 public:
  ScriptedPlc(const PtyPair& pty, std::vector<std::string> answers)
      : thread_([fd = pty.master(), answers = std::move(answers)] {
          for (const std::string& answer : answers) {
            const auto deadline = SteadyClock::now() + kPatience;
            char byte = 0;
            do {
              if (!ReadableBy(fd, deadline) || read(fd, &byte, 1) != 1) return;
            } while (byte != '\r');
            if (write(fd, answer.data(), answer.size()) != static_cast<ssize_t>(answer.size())) {
              return;
            }
          }
        }) {}
  ~ScriptedPlc() { thread_.join(); }

 private:
  std::thread thread_;
};

// The link of the program with COM9 on a pseudo-terminal's slave, as the
// program opens its port, on a clock of the test's choosing.
template <class LinkClock>
struct LinkOnPty {
  PtyPair pty;
  MemoryConsole screen;
  LinkClock clock;
  LinkState p{screen, clock};

  LinkOnPty() {
    setenv("PELLIN_COM9", pty.path().c_str(), 1);
    p.ports.factory = TermiosSerialFactory();
  }
  ~LinkOnPty() {
    ClosePort(p, 9);
    unsetenv("PELLIN_COM9");
  }
  TermiosSerial* Port() const { return static_cast<TermiosSerial*>(p.ports.Device(9)); }
};

// Bytes that make no line and come ahead of the reply to a typed read
// never pass for a value. Those that come in the moment after the last
// reply are not looked for in it (that look takes whole lines only): they
// run into the reply and spoil its shape. Those that come after a pause are
// refused as stale input. Either way the line is in doubt until it has
// been proved in step.
TEST(TermiosSerialTest, BytesAheadOfATypedReplyNeverPassForIt) {
  struct Case {
    const char* ahead;
    bool relay;  // a relay's reply, else a data memory word's
    const char* reply;
    bool after_a_pause;
  };
  const Case cases[] = {
      {"1", true, "0\r\n", false},         {"\r", true, "1\r\n", false},
      {"0000", false, "00001\r\n", false}, {"1", true, "0\r\n", true},
      {"0000", false, "00001\r\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ahead) + " ahead of " + c.reply +
                 (c.after_a_pause ? ", after a pause" : ""));
    LinkOnPty<SystemClock> link;
    LinkState& p = link.p;
    ASSERT_EQ(KV_LibN::OpenLink(p, 9), 0);
    {
      // The PLC answers the first read; the bytes ahead go out before the
      // second command, whose reply then follows. Stale input refused, that
      // command is never sent.
      std::vector<std::string> answers = {"1\r\n"};
      if (!c.after_a_pause) answers.emplace_back(c.reply);
      ScriptedPlc plc(link.pty, answers);
      ASSERT_EQ(KV_LibN::ReadRelay(p, 9, 1915), "1");
      ASSERT_TRUE(Canonical(link.pty));
      ASSERT_EQ(write(link.pty.master(), c.ahead, strlen(c.ahead)),
                static_cast<ssize_t>(strlen(c.ahead)));
      // The pause, without waiting for it: the line was last heard long ago.
      if (c.after_a_pause) p.line.quietSinceMs[9] -= 1000;
      const std::string value =
          c.relay ? KV_LibN::ReadRelay(p, 9, 1915) : KV_LibN::ReadDM(p, 9, 91);
      EXPECT_EQ(value, "");
    }
    EXPECT_TRUE(p.line.unsure[9]);
    EXPECT_EQ(p.line.misshapenReplies, c.after_a_pause ? 0u : 1u);
    EXPECT_EQ(p.line.staleRefused, c.after_a_pause ? 1u : 0u);
  }
}

// A reply cut short is read at the window's end as it stands, though the
// looks for it took whole lines only until then: nothing of it is left on
// the line to be taken for the next reply.
TEST(TermiosSerialTest, TheLastLookOfAReplyWindowIsRaw) {
  LinkOnPty<SystemClock> link;
  LinkState& p = link.p;
  ASSERT_EQ(KV_LibN::OpenLink(p, 9), 0);
  {
    ScriptedPlc plc(link.pty, {"1\r\n", "00"});
    ASSERT_EQ(KV_LibN::ReadRelay(p, 9, 1915), "1");
    EXPECT_EQ(KV_LibN::ReadDM(p, 9, 91), "");
  }
  EXPECT_EQ(p.line.noReplies, 1u);
  ASSERT_NE(link.Port(), nullptr);
  EXPECT_EQ(link.Port()->BytesWaiting(), 0u);
}

// A line fast enough to fill the kernel's line buffer within the longest
// wait keeps raw mode, with the hinted length as VMIN.
TEST(TermiosSerialTest, AFastLineWaitsRawForTheBytesHintedAt) {
  PtyPair pty;
  TermiosSerial port(pty.path());
  LineSettings fast;
  fast.baud = 57600;
  ASSERT_EQ(port.Open(fast), 0);
  port.AwaitBytes(7);
  EXPECT_FALSE(port.InputReady());
  struct termios tio {};
  ASSERT_EQ(tcgetattr(pty.master(), &tio), 0);
  EXPECT_EQ(tio.c_lflag & ICANON, 0u);
  EXPECT_EQ(tio.c_cc[VMIN], 7);
  ASSERT_EQ(write(pty.master(), "1\r\n", 3), 3);
  EXPECT_FALSE(ReadableBy(static_cast<int>(port.WaitOn()),
                          SteadyClock::now() + std::chrono::milliseconds(50)));
  EXPECT_EQ(port.BytesWaiting(), 3u);
}

TEST(TermiosSerialTest, ThePortIsHeldExclusively) {
  PtyPair pty;
  TermiosSerial first(pty.path());
  ASSERT_EQ(first.Open({}), 0);
  TermiosSerial second(pty.path());
  EXPECT_EQ(second.Open({}), EBUSY);
  // Any other program that asks for the lock is refused too, root included.
  const int fd = open(pty.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd >= 0) {  // TIOCEXCL refuses the open itself unless we are root
    EXPECT_NE(flock(fd, LOCK_EX | LOCK_NB), 0);
    close(fd);
  }
  first.Close();
  EXPECT_EQ(second.Open({}), 0);
}

TEST(TermiosSerialTest, MissingDeviceGivesTheSystemsReason) {
  TermiosSerial port("/dev/pellin-no-such-port");
  EXPECT_EQ(port.Open({}), ENOENT);
}

TEST(TermiosSerialTest, AVanishedDeviceIsASilentPortThatDoesNotSpin) {
  // The link's own time: how long its waits were, not how long this
  // machine took over them.
  LinkOnPty<VirtualClock> link;
  LinkState& p = link.p;
  ASSERT_EQ(KV_LibN::OpenLink(p, 9), 0);
  link.pty.CloseMaster();  // the adapter is pulled

  const int64_t start = link.clock.MonotonicMs();
  EXPECT_EQ(KV_LibN::ReadRelay(p, 9, 1915), "");
  EXPECT_EQ(KV_LibN::ReadRelay(p, 9, 1915), "");
  // A poll window, then a proof of step in the longest window: not a hang.
  EXPECT_LT(link.clock.MonotonicMs() - start, KV_LibN::kLongestReplyWindowMs + 500);
  TermiosSerial* port = link.Port();
  ASSERT_NE(port, nullptr);
  EXPECT_TRUE(port->Vanished());
  EXPECT_EQ(port->WaitOn(), -1);  // nobody polls a descriptor that only reports a hang-up
}

}  // namespace
}  // namespace pellin
