// The waits every tool that moves the device shares: the Ready handshake,
// a flag with Ready as its fallback, the carousel's rotational position, a
// visible countdown, and the watch of a carousel rotation.
//
// All are polling loops over the command transaction with no time limit:
// each ends when the device answers as awaited, or when the operator presses
// Esc and confirms the quit question (after which QuitRequested tells the
// caller so). The port is p.menu.ComPort.
#pragma once

#include <cstdint>

#include "device/device_state.h"

namespace pellin {

// Waits until relay Ready reads "1". True when it did, false when the
// operator quit. Even a device that is already Ready costs one status
// refresh, one 100 ms pause and one read.
bool WaitReady(DeviceState& p);
// Shows the rotational position, then waits until the relay reads "1", or
// until Ready does (a device that became Ready without raising the flag
// also ends the wait), or the operator quits.
void WaitFlag(DeviceState& p, int32_t relay);
void WaitReadyFlag(DeviceState& p);
void WaitPlateReady(DeviceState& p);
// DM1; read a second time 200 ms later when the first reading is 0.
int ReadRotPos(DeviceState& p);
// Counts seconds down to 0 on screen, one second per value, so a count from
// n lasts n + 1 seconds. The numbers take at least minWidth columns (0: what
// the start value needs). 27 without writing anything when Esc is pending
// or the operator has quit already, else 0.
uint8_t CountDown(DeviceState& p, int seconds, int minWidth);
// Follows a rotation the tool has just started until the device is Ready,
// writing the letter of each position passed ("A" is 1). An arrival at
// position 1 from anywhere but the last position is marked "<" and counted
// in positionErrors.
void WatchRotation(DeviceState& p, uint32_t& positionErrors);

}  // namespace pellin
