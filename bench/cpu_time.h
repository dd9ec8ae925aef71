// The CPU time a benchmark's own thread has used: what a figure is measured
// in when the machine's other work must not move it.
#pragma once

#include <time.h>

inline double ThreadCpuSeconds() {
  struct timespec ts {};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}
