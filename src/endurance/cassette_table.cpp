#include "endurance/cassette_table.h"

#include <algorithm>
#include <optional>
#include <string>

#include "console/keyboard.h"
#include "console/number_text.h"
#include "console/screen_ops.h"
#include "link/kv_link.h"
#include "link/registers.h"

namespace pellin {
namespace {

constexpr int32_t kMostPlausibleLevels = 127;

int32_t PositionCount(const EnduranceState& p) {
  return std::clamp<int32_t>(p.device.positionCount, 0, CassetteTable::kPositions);
}

bool HasParity(const CassetteTable& table, int parity) {
  for (int32_t position = 1; position <= table.positionCount; ++position) {
    if (position % 2 == parity) return true;
  }
  return false;
}

// Every slot once per sweep: a drawn slot that has had its turn in this
// sweep is drawn again, until none is left and the next sweep begins.
Slot ChooseBalanced(EnduranceState& p) {
  CassetteTable& table = p.cassettes;
  const int32_t positions = std::max<int32_t>(table.positionCount, 1);
  int64_t left = -1;  // slots still to serve in this sweep, counted once
  for (;;) {
    Slot slot;
    slot.position = RandomBetween(p, 1, positions);
    slot.level = RandomBetween(p, 1, table.levels[static_cast<size_t>(slot.position)]);
    uint32_t& visits = table.Visits(slot.position, slot.level);
    if (visits <= table.sweep) {
      ++visits;
      return slot;
    }
    if (left < 0) {
      left = 0;
      for (int32_t position = 1; position <= table.positionCount; ++position) {
        for (int32_t level = 1; level <= table.levels[static_cast<size_t>(position)]; ++level) {
          left += table.Visits(position, level) <= table.sweep;
        }
      }
    }
    if (left == 0) {
      // The slot that opens the new sweep is that sweep's visit of it;
      // left uncounted it would be served twice in the sweep.
      ++table.sweep;
      ++visits;
      return slot;
    }
  }
}

}  // namespace

bool UsesLookUpTable(const EnduranceState& p) {
  return p.options.lookUpAddressing && p.testFirmware >= kCassetteTableFirmware;
}

bool LoadCassetteTable(EnduranceState& p) {
  const uint16_t port = p.menu.ComPort;
  bcrt::Console& console = p.console;
  CassetteTable& table = p.cassettes;
  const int32_t levelCount = p.device.levelCount;

  const std::optional<uint16_t> firmware = KV_LibN::CheckedReadDM(p, port, reg::kFirmwareNumber);
  if (!firmware) {
    p.endReason = KV_LibN::UnreadableText("DM108", "firmware") + ": nothing was moved.";
    return false;
  }
  p.testFirmware = *firmware;
  const bool hasTable = p.testFirmware >= kCassetteTableFirmware;
  table.visits.assign(
      static_cast<size_t>(CassetteTable::kPositions + 1) * (CassetteTable::kLevels + 1), 0);
  table.sweep = 0;
  table.plateCount = 0;
  table.positionCount = PositionCount(p);

  for (int32_t i = 1; i <= table.positionCount; ++i) {
    int32_t levels = levelCount;
    if (hasTable) {
      const auto word = static_cast<uint16_t>(reg::kCassetteTableBase + i);
      const std::optional<uint16_t> entry = KV_LibN::CheckedReadDM(p, port, word);
      if (!entry) {
        // A word that did not come says nothing of the cassette: it is
        // not taken for an empty table, and nothing is offered to write.
        NewLine(p);
        p.endReason = KV_LibN::UnreadableText("DM" + std::to_string(word), "cassette table") +
                      ": nothing was moved.";
        return false;
      }
      levels = *entry & 0xFF;
      if (levels == 0 || levels > kMostPlausibleLevels) {
        NewLine(p);
        console.Write("Warning! Cass.-Table not initialized? Levels=" + std::to_string(levels) +
                      ". Set to type 0/" + std::to_string(levelCount) + "? [Y/N]");
        // After Esc nothing is asked any more: the test is being left, and
        // the PLC would not be told anyway.
        if (!CheckEsc(p) && AskKey(p, false) == 'Y') {
          levels = levelCount;
          KV_LibN::WriteDM(p, port, word, static_cast<uint16_t>(levelCount));
        }
      }
    }
    // A level count beyond a table word's byte is no cassette; the visit
    // counters end there.
    levels = std::clamp<int32_t>(levels, 0, CassetteTable::kLevels);
    table.levels[static_cast<size_t>(i)] = levels;
    table.plateCount += levels;
    if (hasTable) {
      console.Write(RightAligned(i, 2) + " " + std::to_string(levels));
      NewLine(p);
    }
  }
  NewLine(p);
  console.Write("Plates " + std::to_string(table.plateCount));
  return true;
}

CassetteAddress AddressCassette(EnduranceState& p, int32_t cassette) {
  CassetteAddress address;
  if (UsesLookUpTable(p)) {
    address.position = -cassette;
    const bool known = cassette >= 1 && cassette <= p.cassettes.positionCount;
    address.levels =
        known ? p.cassettes.levels[static_cast<size_t>(cassette)] : p.device.levelCount;
  } else {
    address.position = cassette;
    address.levels = p.device.levelCount;
  }
  return address;
}

Slot ChooseSlot(EnduranceState& p, uint16_t carSelection) {
  // A selection that names a carousel the store does not have would never
  // be satisfied; all positions are served instead.
  const int parity = carSelection == 2 ? 1 : carSelection == 3 ? 0 : -1;
  const bool select = parity >= 0 && HasParity(p.cassettes, parity);
  for (;;) {
    const Slot slot = ChooseBalanced(p);
    if (!select || slot.position % 2 == parity) return slot;
  }
}

}  // namespace pellin
