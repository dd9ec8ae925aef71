// The command link over a real pseudo-terminal: the tool's side through
// termios, the PLC's side served by pellin-plc-sim.
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "link/kv_link.h"
#include "link/serial_port.h"
#include "platform/clock.h"
#include "platform/memory_console.h"
#include "platform/termios_serial.h"
#include "support/sim_process.h"

namespace pellin::testing {
namespace {

constexpr uint16_t kPort = 4;
// The PLC alone, without the store behind it: its memory is all zeros.
const std::vector<std::string> kBarePlc = {"--profile", "bare"};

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

TEST_F(LinkOverPty, ALateReplyGivesStringInBufferAndTheNextCommandWorks) {
  SimProcess simulator(PELLIN_PLC_SIM_PATH, link_, {"--profile", "bare", "--scan-delay", "80"});
  ASSERT_TRUE(simulator.Running());
  ASSERT_EQ(KV_LibN::OpenLink(program, kPort), 0);
  EXPECT_EQ(KV_LibN::Transact(program, kPort, "CR"), "");  // the CC comes after the window
  clock.Sleep(100);
  EXPECT_EQ(KV_LibN::Transact(program, kPort, "WR DM3 9"), "String in buffer ");
  // Nothing was sent: the late reply to a read shows the word unchanged.
  EXPECT_EQ(KV_LibN::ReadDM(program, kPort, 3), "");
  clock.Sleep(200);
  std::string late;
  EXPECT_EQ(auxStrIn(program, kPort, late, 255, kEtx, kLf), 7);
  EXPECT_EQ(late, "00000\r\n");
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
  char buffer[64] = {};
  fcntl(master, F_SETFL, O_NONBLOCK);
  const ssize_t n = read(master, buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(std::max<ssize_t>(n, 0))), "CR\rCR\rCR\r");
  close(master);
}

TEST_F(LinkOverPty, APortThatVanishesIsSilentAndIsPickedUpAgainWhenBack) {
  auto simulator = std::make_unique<SimProcess>(PELLIN_PLC_SIM_PATH, link_, kBarePlc);
  ASSERT_EQ(KV_LibN::OpenLink(program, kPort), 0);
  ASSERT_EQ(KV_LibN::CommRequest(program, kPort), "CC");
  EXPECT_EQ(simulator->Stop(), 0);  // the line is gone
  EXPECT_EQ(KV_LibN::ReadRelay(program, kPort, 1915), "");
  EXPECT_EQ(KV_LibN::ReadRelay(program, kPort, 1915), "");

  simulator = std::make_unique<SimProcess>(PELLIN_PLC_SIM_PATH, link_, kBarePlc);  // plugged back in
  ASSERT_TRUE(simulator->Running());
  ClosePort(program, kPort);
  ASSERT_EQ(KV_LibN::OpenLink(program, kPort), 0);  // the next menu choice reopens
  EXPECT_EQ(KV_LibN::CommRequest(program, kPort), "CC");
  EXPECT_EQ(KV_LibN::ReadRelay(program, kPort, 1915), "0");
}

TEST_F(LinkOverPty, ASecondToolOnTheSamePortIsRefused) {
  SimProcess simulator(PELLIN_PLC_SIM_PATH, link_, {"--profile", "bare"});
  ASSERT_EQ(KV_LibN::OpenLink(program, kPort), 0);
  LinkState second{screen, clock};
  second.ports.factory = TermiosSerialFactory();
  EXPECT_EQ(KV_LibN::OpenLink(second, kPort), EBUSY);
}

}  // namespace
}  // namespace pellin::testing
