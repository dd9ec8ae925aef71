// The one piece of state a signal handler may touch: the request to stop.
//
// SIGTERM, SIGHUP and SIGINT, and a terminal that hangs up, only raise this
// flag. The program's waits notice it and the program then ends the way the
// operator's own quit would, so that nothing half-done is left behind.
#pragma once

namespace pellin {

void RequestStop(int reason) noexcept;
bool StopRequested() noexcept;
int StopReason() noexcept;  // the signal number, or 0
void ClearStopRequest() noexcept;  // for tests

}  // namespace pellin
