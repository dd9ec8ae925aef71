// The real terminal console: how late a lone Esc arrives, and how little is
// sent when one line of the screen changes.
//
// Both are shown as ratios against a yardstick measured in the same run:
// the Esc against the configured Esc delay and against a plain key through
// the same path; the status line's bytes against those of a full screen.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/terminal_console.h"

namespace {

using pellin::Cell;
using pellin::InputEvent;
using pellin::TerminalConsole;
using pellin::TerminalOptions;
using SteadyClock = std::chrono::steady_clock;

double MsSince(SteadyClock::time_point start) {
  return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

// Writes one key into the terminal and waits, as the program does, until
// the console has an event for it. Returns the milliseconds that took, or a
// negative number if nothing came within a second.
double KeyToEvent(int master_fd, const char* bytes, TerminalConsole& console,
                  pellin::SystemClock& clock, uint16_t expected_vk) {
  const auto start = SteadyClock::now();
  if (write(master_fd, bytes, std::char_traits<char>::length(bytes)) < 0) return -1;
  while (console.EventCount() == 0) {
    if (MsSince(start) > 1000) return -1;
    clock.WaitForInput(1000, {&console});
  }
  const double ms = MsSince(start);
  const InputEvent event = console.PeekEvent(0);
  console.DropEvents(console.EventCount());
  return event.vk == expected_vk ? ms : -1;
}

void BM_LoneEscToEvent(benchmark::State& state) {
  int master = -1, slave = -1;
  struct winsize size {};
  size.ws_row = 25;
  size.ws_col = 80;
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
    state.SkipWithError("no pseudo-terminal");
    return;
  }
  // What the console draws is read away, as a terminal would.
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    char buffer[4096];
    while (!stop) {
      struct pollfd ready {
        master, POLLIN, 0
      };
      if (poll(&ready, 1, 20) > 0 && read(master, buffer, sizeof buffer) <= 0) break;
    }
  });
  {
    TerminalOptions options;
    options.input_fd = slave;
    options.output_fd = slave;
    options.term = "xterm-256color";
    TerminalConsole console(options);  // the Esc delay as the user set it, else 50 ms
    pellin::SystemClock clock;
    const int delay_ms = pellin::KeyDecoder::EscDelayFromEnvironment();
    double esc_total = 0, key_total = 0;
    int64_t rounds = 0;
    for (auto _ : state) {
      const double key_ms = KeyToEvent(master, "x", console, clock, 'X');
      const double esc_ms = KeyToEvent(master, "\x1b", console, clock, pellin::vk::kEscape);
      if (key_ms < 0 || esc_ms < 0) {
        state.SkipWithError("a key did not arrive");
        break;
      }
      state.SetIterationTime(esc_ms / 1000.0);
      esc_total += esc_ms;
      key_total += key_ms;
      ++rounds;
    }
    if (rounds > 0) {
      const double esc_ms = esc_total / static_cast<double>(rounds);
      const double key_ms = key_total / static_cast<double>(rounds);
      state.counters["esc_ms"] = esc_ms;
      state.counters["delay_ms"] = delay_ms;
      state.counters["plain_key_ms"] = key_ms;
      state.counters["esc_over_delay"] = delay_ms > 0 ? esc_ms / delay_ms : 0;
      state.counters["esc_over_plain_key"] = key_ms > 0 ? esc_ms / key_ms : 0;
    }
  }
  stop = true;
  reader.join();
  close(master);
  close(slave);
}
BENCHMARK(BM_LoneEscToEvent)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

// Everything waiting in the pipe; the pipe is large enough to hold a whole
// update, so a Present never waits for this.
size_t DrainBytes(int fd) {
  size_t total = 0;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return total;
    total += static_cast<size_t>(n);
  }
}

// A full screen in the manner of the tool's screens: a title bar, framed
// text in several colours, a status line. Variant 0 and 1 differ in every
// cell.
void DrawScreen(TerminalConsole& console, int variant) {
  std::vector<Cell> row(80);
  for (int y = 0; y < 25; ++y) {
    for (int x = 0; x < 80; ++x) {
      const auto ch = static_cast<uint8_t>(y == 0 || y == 24   ? 'A' + (x + y + variant) % 26
                                           : x == 0 || x == 79 ? 0xB3 + variant * 3
                                                               : 'a' + (x * 7 + y + variant) % 26);
      const uint8_t attr = y == 0         ? (variant ? 0x70 : 0x1F)
                           : (x / 10) % 2 ? (variant ? 0x1E : 0x17)
                                          : (variant ? 0x0A : 0x3F);
      row[static_cast<size_t>(x)] = {ch, attr};
    }
    console.WriteCells(0, y, row);
  }
}

void DrawStatusLine(TerminalConsole& console, int variant) {
  std::vector<Cell> row(80);
  for (int x = 0; x < 80; ++x) {
    row[static_cast<size_t>(x)] = {static_cast<uint8_t>('0' + (x + variant) % 10),
                                   static_cast<uint8_t>(variant % 2 ? 0x70 : 0x4F)};
  }
  console.WriteCells(0, 24, row);
}

void BM_StatusLineBytes(benchmark::State& state) {
  int screen[2], keyboard[2];
  if (pipe2(screen, O_CLOEXEC) != 0 || pipe2(keyboard, O_CLOEXEC) != 0) {
    state.SkipWithError("no pipe");
    return;
  }
  fcntl(screen[0], F_SETFL, O_NONBLOCK);
  fcntl(screen[1], F_SETPIPE_SZ, 1 << 20);
  {
    TerminalOptions options;
    options.input_fd = keyboard[0];
    options.output_fd = screen[1];
    options.term = "xterm-256color";
    options.rows = 25;
    options.columns = 80;
    TerminalConsole console(options);
    DrainBytes(screen[0]);
    double full_total = 0, status_total = 0;
    int64_t rounds = 0;
    int variant = 0;
    for (auto _ : state) {
      variant ^= 1;
      DrawScreen(console, variant);
      console.Present();
      const size_t full = DrainBytes(screen[0]);
      DrawStatusLine(console, static_cast<int>(rounds));
      console.Present();
      const size_t status_line = DrainBytes(screen[0]);
      full_total += static_cast<double>(full);
      status_total += static_cast<double>(status_line);
      ++rounds;
    }
    if (rounds > 0) {
      const double full = full_total / static_cast<double>(rounds);
      const double status_line = status_total / static_cast<double>(rounds);
      state.counters["full_screen_bytes"] = full;
      state.counters["status_line_bytes"] = status_line;
      state.counters["status_over_full"] = full > 0 ? status_line / full : 0;
    }
  }
  for (int fd : {screen[0], screen[1], keyboard[0], keyboard[1]}) close(fd);
}
BENCHMARK(BM_StatusLineBytes)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
