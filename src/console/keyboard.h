// The Esc convention and the type-ahead text.
//
// Esc is latched: once any keyboard operation has seen it, every later Esc
// test answers true until ResetKeyboard, so a loop deep inside a tool and
// every loop around it all unwind. Other keys seen on the way are kept, in
// order, in TypeAhead, where the interactive tools read them from; a special
// key is kept there as 0 followed by its second code + 128.
#pragma once

#include <cstdint>

#include "console/console_state.h"

namespace pellin {

inline constexpr uint8_t kEsc = 27;
inline constexpr size_t kTypeAheadLimit = 255;

// Never waits. True once Esc has been seen (or a stop requested); otherwise
// takes at most one waiting key into TypeAhead.
bool CheckEsc(ConsoleState& p);
// Never waits. 27 for Esc, 0 when no key is waiting, else the key (a special
// key as its second code + 128), which is also kept in TypeAhead. Takes at
// most one key.
uint8_t PollKey(ConsoleState& p);
// Waits for a key and returns its first code (0 for a special key); 27 at
// once when Esc is latched.
uint8_t WaitKey(ConsoleState& p);
// Reads every waiting key code and returns the last code read; with none
// waiting, waits for one key press and returns its first code. 27, with Esc
// latched, when Esc was latched already or was among the keys.
uint8_t DrainKeys(ConsoleState& p);
// Waits n times 100 ms, ending at once when Esc is seen.
void PauseTenths(ConsoleState& p, int tenths);
// One key as the answer to a question, upper-cased; a special key gives 0.
// With echo the key comes from WaitKey and is shown; without, from
// ReadKeyCode. 27 for Esc, and for a stop request or a keyboard that is gone.
uint8_t AskKey(ConsoleState& p, bool echo);
// Discards waiting keys, empties TypeAhead and clears the Esc latch.
void ResetKeyboard(ConsoleState& p);

}  // namespace pellin
