// The cassette table and plate addressing of the endurance tests.
//
// A slot is a cassette and a level. The PLC keeps the number of levels of
// the cassette at position i in the low byte of DM(250 + i) (firmware 7104
// and above); older firmware has one level count for every cassette. A
// cassette goes into DM0 either as its own number ("native" addressing) or
// as -c, which the PLC resolves through its table ("look-up" addressing).
#pragma once

#include <cstdint>

#include "endurance/endurance_state.h"

namespace pellin {

// The firmware from which the PLC has the cassette table.
inline constexpr uint16_t kCassetteTableFirmware = 7104;

// Reads the firmware number (DM108) into p.testFirmware and the table from
// the PLC, clearing the visit counters and the sweep count. A table word
// that was read and names no plausible level count (0, or above 127) is
// reported, and the operator may have it set to the global level count.
// Ends with the line "Plates " and the number of slots. False, with
// p.endReason saying which word, when a word could not be read: a table
// that was not read is neither used nor written.
bool LoadCassetteTable(EnduranceState& p);

// The value for DM0 of cassette c and the number of its levels. In look-up
// addressing (on firmware with the table) the position is -c; sent to DM0
// as a 16-bit word it reads 65536 - c.
struct CassetteAddress {
  int32_t position = 0;
  int32_t levels = 0;
};
CassetteAddress AddressCassette(EnduranceState& p, int32_t cassette);

// Whether the tests address cassettes through the PLC's table.
bool UsesLookUpTable(const EnduranceState& p);

// The balanced slot choice of the random-access test: every slot once per
// sweep, in random order. carSelection 2 serves only odd positions, 3 only
// even ones (a rejected draw still counts as that slot's turn).
struct Slot {
  int32_t position = 0;
  int32_t level = 0;
};
Slot ChooseSlot(EnduranceState& p, uint16_t carSelection);

}  // namespace pellin
