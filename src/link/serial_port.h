// The serial port by COM number: open with fixed line settings, test for and
// read bytes, read one reply line with an inter-byte time-out, write one
// command line, purge, close; and the number field for the port prompt.
//
// Every read and write honours the Esc latch: once Esc is pressed, reads
// report the port as unavailable and writes send nothing until the keyboard
// is reset.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "link/link_state.h"

namespace pellin {

inline constexpr uint8_t kEtx = 3;
inline constexpr uint8_t kLf = 10;
inline constexpr uint8_t kCr = 13;

// 0, or the system's error code. A number outside 1..128 is refused (EINVAL)
// before anything is opened. An open port is closed first.
int OpenPort(LinkState& p, uint16_t port, uint32_t baud, char parity, uint8_t dataBits,
             uint16_t stopBits);
void PurgePort(LinkState& p, uint16_t port);
bool BytesWaiting(LinkState& p, uint16_t port);
// -1 port not open or Esc; 0 nothing waiting; 1 a byte was read.
int ReadByte(LinkState& p, uint16_t port, uint8_t& byte);
// Reads one line up to a terminator (kept). -1 port not open or Esc; 0 when
// nothing is waiting (text untouched); else the count of characters
// collected, with "auxStrIn Error" stored when the line did not end.
int auxStrIn(LinkState& p, uint16_t port, std::string& text, size_t maxLength, int terminator1,
             int terminator2);
// The length, CR LF included, of the reply a command gets when all is well
// ("0", "00000", "OK", "CC"...): the hint a wait for it is given. An error
// reply, shorter, is taken by the look at the wait's end. 1 when the
// command says nothing of it.
size_t UsualReplyLength(std::string_view command);
// Writes text and CR; the bytes written, 0 after Esc. The device is told
// the length of the reply the command usually gets (until a line is read).
size_t auxStrOut(LinkState& p, uint16_t port, std::string_view text);
// auxStrOut without its 2 ms pause after the line: for a caller whose own
// wait after it covers the pause (see kAfterLineMs).
size_t SendLine(LinkState& p, uint16_t port, std::string_view text);
inline constexpr int64_t kAfterLineMs = 2;
void ClosePort(LinkState& p, uint16_t port);
// The number field: 0 after Enter (value set when edited), -1 after Esc.
int EditWord(ConsoleState& p, uint16_t& value);

// True when a latched Esc stops the line: always, but inside a unit of
// commands (see KV_LibN::CommandUnit), which goes out whole. Takes a
// waiting key into TypeAhead (Esc latches) either way.
bool EscHalts(LinkState& p);

// Waits up to ms for a byte from the port or a key.
void WaitPortOrKey(LinkState& p, uint16_t port, int64_t ms);
// Waits up to ms without waking for the port (a key still ends the wait):
// for bytes known to be still on their way.
void WaitForRest(LinkState& p, int64_t ms);
// The time characters take on the line: 9600 baud, 11 bits a character.
int64_t LineMs(size_t characters);

}  // namespace pellin
