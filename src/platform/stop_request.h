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
// key or time-out, which at an idle menu may be never. So every signal the
// program cares about also writes a byte to the wake pipe, and every wait
// blocks on that pipe as well as on its inputs, in this order:
//
//   DrainWake();                 // forget the bytes of signals already seen
//   if (StopRequested()) ...;    // look at the flags
//   poll({WakeFd(), ...});       // a signal after the look still wakes this
//
// Draining first and looking second means no byte is ever taken away from a
// flag that has not been looked at.
#pragma once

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

// The read end of the wake pipe, made on the first call (never from a
// signal handler: call it once before installing handlers). -1 if the
// system would not give a pipe.
int WakeFd() noexcept;
// Async-signal-safe: one byte into the pipe, if it exists.
void Wake() noexcept;
// Takes away every byte waiting in the pipe.
void DrainWake() noexcept;

}  // namespace pellin
