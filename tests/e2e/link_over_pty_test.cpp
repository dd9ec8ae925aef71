// The command link over a real pseudo-terminal: the tool's side through
// termios, the PLC's side served by pellin-plc-sim.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "link/kv_link.h"
#include "link/serial_port.h"
#include "platform/clock.h"
#include "platform/memory_console.h"
#include "platform/termios_serial.h"
#include "support/child_signal.h"
#include "support/sim_process.h"

namespace pellin::testing {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

constexpr uint16_t kPort = 4;
constexpr auto kPatience = 10s;
// The PLC alone, without the store behind it: its memory is all zeros.
const std::vector<std::string> kBarePlc = {"--profile", "bare"};

// Reads from fd up to and including the byte last, or until timeout has
// passed.
std::string ReadThrough(int fd, char last, std::chrono::milliseconds timeout) {
  std::string text;
  const auto deadline = SteadyClock::now() + timeout;
  while (text.empty() || text.back() != last) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    if (left.count() <= 0) break;
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    char byte = 0;
    if (read(fd, &byte, 1) == 1) text.push_back(byte);
  }
  return text;
}

class LinkOverPty : public ::testing::Test {
 protected:
  LinkOverPty() {
    dir_ = std::filesystem::temp_directory_path() /
           ("pellin-link-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    link_ = (dir_ / "plc").string();
    setenv("PELLIN_COM4", link_.c_str(), 1);
    program.ports.factory = TermiosSerialFactory();
  }
  ~LinkOverPty() override {
    ClosePort(program, kPort);
    unsetenv("PELLIN_COM4");
    std::filesystem::remove_all(dir_);
  }

  // Waits until at least count bytes wait at the tool's port; false if they
  // have not by the end of timeout.
  bool WaitForBytesAtPort(size_t count, std::chrono::milliseconds timeout = kPatience) {
    SerialDevice* device = program.ports.Device(kPort);
    if (device == nullptr) return false;
    const auto deadline = SteadyClock::now() + timeout;
    while (device->BytesWaiting() < count) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
      if (left.count() <= 0) return false;
      // The port's descriptor says when the first byte is there; the rest
      // of a reply follows within moments, looked for every millisecond.
      pollfd ready{static_cast<int>(device->WaitOn()), POLLIN, 0};
      if (device->WaitOn() < 0 || poll(&ready, 1, static_cast<int>(left.count())) > 0) {
        std::this_thread::sleep_for(1ms);
      }
    }
    return true;
  }

  std::filesystem::path dir_;
  std::string link_;
  MemoryConsole screen;
  SystemClock clock;
  LinkState program{screen, clock};
};

TEST_F(LinkOverPty, CommandsAndReplies) {
  SimProcess simulator(PELLIN_PLC_SIM_PATH, link_, {"--profile", "bare"});
  ASSERT_TRUE(simulator.Running());
  ASSERT_EQ(KV_LibN::OpenLink(program, kPort), 0);
  EXPECT_EQ(KV_LibN::CommRequest(program, kPort), "CC");
  EXPECT_EQ(KV_LibN::ReadRelay(program, kPort, 1915), "0");
  EXPECT_EQ(KV_LibN::Transact(program, kPort, "WR DM91 -5"), "OK");
  EXPECT_EQ(KV_LibN::ReadDM(program, kPort, 91), "65531");
  EXPECT_EQ(KV_LibN::Transact(program, kPort, "WR DM91 -0"), "OK");
  EXPECT_EQ(KV_LibN::ReadDMValue(program, kPort, 91), 0);
  EXPECT_EQ(KV_LibN::ReadTimer(program, kPort, 20), "0");
  EXPECT_EQ(KV_LibN::CommQuit(program, kPort), "CF");
}

// pellin-plc-sim with a slow scan, as a busy PLC program has: the window
// grows to the PLC's pace, and every value read is its own register's.
TEST_F(LinkOverPty, ASlowScanIsReadInStep) {
  for (const char* scan : {"150", "300"}) {
    SCOPED_TRACE(scan);
    SimProcess simulator(PELLIN_PLC_SIM_PATH, link_, {"--scan-delay", scan});
    ASSERT_TRUE(simulator.Running());
    program.line = {};
    ASSERT_EQ(KV_LibN::OpenLink(program, kPort), 0);
    EXPECT_EQ(KV_LibN::CommRequest(program, kPort), "CC");
    for (int round = 0; round < 3; ++round) {
      EXPECT_EQ(KV_LibN::CheckedReadDM(program, kPort, 109), 1234);      // the serial number
      EXPECT_EQ(KV_LibN::CheckedReadDM(program, kPort, 108), 7104);      // the firmware
      EXPECT_EQ(KV_LibN::CheckedReadDM(program, kPort, 29), 10);         // the positions
      EXPECT_EQ(KV_LibN::CheckedReadRelay(program, kPort, 1915), true);  // Ready
    }
    EXPECT_EQ(program.line.unreadable, 0u);
    EXPECT_GT(KV_LibN::ReplyWindowMs(program, kPort), std::stoll(scan));
    ClosePort(program, kPort);
  }
}

TEST_F(LinkOverPty, ALateReplyIsThrownAwayAndNothingGoesOutUntilTheLineIsProvedInStep) {
  // Every reply is held until the test lets it go with SIGUSR2: a reply is
  // late because the test says so, not because the link was quicker than
  // the simulator, which a busy machine cannot promise either way.
  SimProcess simulator(PELLIN_PLC_SIM_PATH, link_, {"--profile", "bare", "--fault", "hold=*"});
  ASSERT_TRUE(simulator.Running());
  ASSERT_EQ(KV_LibN::OpenLink(program, kPort), 0);
  EXPECT_EQ(KV_LibN::Transact(program, kPort, "CR"), "");  // held past the window
  ASSERT_TRUE(SignalChild(simulator.Pid(), SIGUSR2));
  ASSERT_TRUE(WaitForBytesAtPort(4)) << "the CC never came";
  // The late CC is not the write's reply: it is thrown away. The line must
  // prove itself in step before the write goes out; the proof's request is
  // held in turn, so the write does not go out at all.
  EXPECT_EQ(KV_LibN::WriteDM(program, kPort, 3, 9), "");
  EXPECT_EQ(program.line.bytesDiscarded, 4u);
  EXPECT_EQ(program.line.proofsFailed, 1u);
  ASSERT_TRUE(SignalChild(simulator.Pid(), SIGUSR2));
  ASSERT_TRUE(WaitForBytesAtPort(4)) << "the proof's grant never came";
  std::string late;
  EXPECT_EQ(auxStrIn(program, kPort, late, 255, kEtx, kLf), 4);
  EXPECT_EQ(late, "CC\r\n");
}

TEST_F(LinkOverPty, ASilentLineGetsThreeRequests) {
  // A line with nobody on it: a pseudo-terminal whose other end never answers.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  grantpt(master);
  unlockpt(master);
  std::filesystem::create_symlink(ptsname(master), link_);
  ASSERT_EQ(KV_LibN::OpenLink(program, kPort), 0);
  EXPECT_EQ(KV_LibN::CommRequest(program, kPort), "");
  // The kernel hands what the tool wrote to the other end a moment later:
  // a mark written after it, down the same line, comes after all of it.
  ASSERT_EQ(program.ports.Device(kPort)->Write("#"), 1u);
  EXPECT_EQ(ReadThrough(master, '#', kPatience), "CR\rCR\rCR\r#");
  close(master);
}

TEST_F(LinkOverPty, APortThatVanishesIsSilentAndIsPickedUpAgainWhenBack) {
  auto simulator = std::make_unique<SimProcess>(PELLIN_PLC_SIM_PATH, link_, kBarePlc);
  ASSERT_TRUE(simulator->Running());
  ASSERT_EQ(KV_LibN::OpenLink(program, kPort), 0);
  ASSERT_EQ(KV_LibN::CommRequest(program, kPort), "CC");
  EXPECT_EQ(simulator->Stop(), 0);  // the line is gone
  EXPECT_EQ(KV_LibN::ReadRelay(program, kPort, 1915), "");
  EXPECT_EQ(KV_LibN::ReadRelay(program, kPort, 1915), "");

  simulator =
      std::make_unique<SimProcess>(PELLIN_PLC_SIM_PATH, link_, kBarePlc);  // plugged back in
  ASSERT_TRUE(simulator->Running());
  ClosePort(program, kPort);
  ASSERT_EQ(KV_LibN::OpenLink(program, kPort), 0);  // the next menu choice reopens
  EXPECT_EQ(KV_LibN::CommRequest(program, kPort), "CC");
  EXPECT_EQ(KV_LibN::ReadRelay(program, kPort, 1915), "0");
}

TEST_F(LinkOverPty, ASecondToolOnTheSamePortIsRefused) {
  SimProcess simulator(PELLIN_PLC_SIM_PATH, link_, {"--profile", "bare"});
  ASSERT_TRUE(simulator.Running());
  ASSERT_EQ(KV_LibN::OpenLink(program, kPort), 0);
  LinkState second{screen, clock};
  second.ports.factory = TermiosSerialFactory();
  EXPECT_EQ(KV_LibN::OpenLink(second, kPort), EBUSY);
}

}  // namespace
}  // namespace pellin::testing
