// The one piece of state a signal handler may touch: the request to stop,
// and the pipe that wakes a wait. The program reads the request through its
// clock (SystemClock::StopRequested), never from here, so that a test's
// clock can stand in for it.
//
// SIGTERM, SIGHUP and SIGINT, and a terminal that hangs up, only raise the
// flag. The program's waits notice it and the program then ends the way the
// operator's own quit would, so that nothing half-done is left behind.
//
// A flag alone is not enough for a wait: a signal that lands after the wait
// looked at the flag but before it blocked would be seen only at the next
// key or time-out, which at an idle menu may be never. So every request to
// stop also wakes the wake object (a byte into a pipe on Linux, an event set
// on Windows) after raising its flag, and every wait blocks on it as well as
// on its inputs:
//
//   if (StopRequested()) ...;    // look at the flags
//   wait({WakeObject(), ...});   // a request after the look still wakes this
//   if (woken) DrainWake();      // then look at the flags again
//
// A wake-up is taken away only after it has ended a wait, and the flags are
// looked at after every such drain, so no request goes unseen; a wait that
// nothing woke costs no call to drain. A signal that comes during a wait
// interrupts it anyway: the pipe is for one that comes just before. So a
// wait of a tenth of a second or less (kUnwatchedWakeLimitMs), which ends
// soon enough on its own, need not watch it. (Draining before each look, which
// Windows does with its event, is as safe and costs a call each time.)
#pragma once

#include "platform/input_source.h"

namespace pellin {

void RequestStop(int reason) noexcept;
bool StopRequested() noexcept;
int StopReason() noexcept;  // the signal number, or 0
// For the tests of the signal path itself; the program's tests ask their
// own clock for a stop instead.
void ClearStopRequest() noexcept;

// After the program has ended in order on a stop signal: ends the process
// as killed by that signal (its default action, without a core dump), so
// that whoever started it sees why it ended (a shell: 128 + n).
[[noreturn]] void EndAsKilledBy(int signal_number) noexcept;

// What a wait blocks on to hear of a stop, made on the first call (never
// from a signal handler: call it once before installing handlers).
// kNoWaitObject if the system would not give one.
WaitObject WakeObject() noexcept;
// Async-signal-safe: wakes the wake object, if it exists.
void Wake() noexcept;
// Takes away every wake-up waiting.
void DrainWake() noexcept;

}  // namespace pellin
