// The shell's world for tests: the memory console and the virtual clock, a
// simulated PLC on COM1 through the in-process line, the link open and
// granted. The PLC's memory can be set directly, and changed at a virtual
// moment, to play the device.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "link/kv_link.h"
#include "link/serial_port.h"
#include "platform/memory_console.h"
#include "platform/virtual_clock.h"
#include "shell/shell_state.h"
#include "sim/plate_store.h"
#include "sim/plc.h"
#include "sim/plc_session.h"
#include "sim/profiles.h"
#include "support/sim_serial.h"

namespace pellin::testing {

template <typename State>
class ProgramFixture : public ::testing::Test {
 protected:
  ProgramFixture() {
    clock.SetLimit(24LL * 3600 * 1000);
    program.ports.factory = [this](uint16_t) {
      return std::make_unique<SimSerial>(clock, session);
    };
    program.menu.ComPort = kPort;
  }

  // Opens COM1 and asks for the link, as the menu does before every tool.
  void OpenLink() {
    ASSERT_EQ(KV_LibN::OpenLink(program, kPort), 0);
    ASSERT_EQ(KV_LibN::CommRequest(program, kPort), "CC");
    session.ClearLog();
  }

  // The commands the PLC received since the log was last cleared.
  std::vector<std::string> Commands() const {
    std::vector<std::string> commands;
    for (const sim::WireRecord& record : session.Log()) {
      if (record.direction == sim::WireRecord::Direction::kToPlc) commands.push_back(record.text);
    }
    return commands;
  }
  size_t Count(const std::string& command) const {
    size_t n = 0;
    for (const std::string& c : Commands()) n += c == command;
    return n;
  }

  bcrt::Console& console() { return program.console; }
  // Puts the simulated store behind the PLC: a complete device of the given
  // profile, with its plates laid out, that moves plates and keeps book of
  // every violation.
  sim::PlateStore& UseStore(const std::string& profile = "standard",
                            sim::PlateLayout layout = sim::PlateLayout::kOne, uint64_t seed = 1) {
    const sim::Profile* found = sim::FindProfile(profile);
    EXPECT_NE(found, nullptr) << "no simulator profile " << profile;
    store_.reset();  // the old store lets go of the PLC before the new one takes it
    store_ = std::make_unique<sim::PlateStore>(plc, found ? *found : sim::DefaultProfile(), seed,
                                               layout);
    return *store_;
  }
  sim::PlateStore& store() { return *store_; }

  void SetRelay(int relay, bool on) { plc.Memory().SetRelay(relay, on); }
  void SetDm(int dm, uint16_t value) { plc.Memory().SetDm(dm, value); }
  // Changes the PLC's memory at a virtual moment.
  void At(int64_t ms, std::function<void()> change) { clock.At(ms, std::move(change)); }
  void TypeAt(int64_t ms, std::string keys) {
    clock.At(ms, [this, keys] { screen.Type(keys); });
  }
  void PressAt(int64_t ms, uint16_t virtual_key, uint8_t mods = 0) {
    clock.At(ms, [this, virtual_key, mods] { screen.PressKey(virtual_key, mods); });
  }

  static constexpr uint16_t kPort = 1;
  MemoryConsole screen{80, 25, 0x07};
  VirtualClock clock;
  sim::Plc plc;
  sim::PlcSession session{plc};
  State program{screen, clock};

 private:
  // After the PLC, so that it goes first.
  std::unique_ptr<sim::PlateStore> store_;
};

using ShellFixture = ProgramFixture<ShellState>;

}  // namespace pellin::testing
