/*
 * Tests ParseServerOptions and ServerUsage, the simulator server's command-line handling. The
 * parser takes the arguments as string_views and returns ServerOptions, or nullopt with a message
 * in error that names the offending option or value. An option takes its value either as the next
 * argument or after '='. A later repeat overrides an earlier one, except --fault, which collects
 * every value in order. The defaults shown are: no link or port, a 5 ms scan delay, seed 0,
 * profile standard, plates one and no log.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "sim/profiles.h"
#include "sim/pty_server.h"

namespace pellin::sim {
namespace {

// Wraps the vector in the span the parser takes, without copying the views.
std::optional<ServerOptions> Parse(const std::vector<std::string_view>& args, std::string& error) {
  return ParseServerOptions(std::span<const std::string_view>(args.data(), args.size()), error);
}

// The seed takes the full unsigned 64-bit range, and the scan delay runs from 0 to 60000 ms.
// Either --help or -h sets help, and in the last case the unknown --bogus after -h is not refused.
TEST(SimServerOptions, AcceptsEachOption) {
  const struct {
    std::vector<std::string_view> args;
    std::string link, port;
    int64_t scan_delay_ms;
    uint64_t seed;
    bool help;
  } cases[] = {
      {{}, "", "", 5, 0, false},
      {{"--link", "/tmp/plc"}, "/tmp/plc", "", 5, 0, false},
      {{"--link=/tmp/plc"}, "/tmp/plc", "", 5, 0, false},
      {{"--port", "/dev/ttyS0", "--scan-delay", "12", "--seed", "42"},
       "",
       "/dev/ttyS0",
       12,
       42,
       false},
      {{"--scan-delay=0", "--seed=18446744073709551615"}, "", "", 0, 18446744073709551615u, false},
      {{"--scan-delay", "60000"}, "", "", 60000, 0, false},
      {{"--link", "a", "--link", "b"}, "b", "", 5, 0, false},
      {{"--help"}, "", "", 5, 0, true},
      {{"--seed", "3", "-h", "--bogus"}, "", "", 5, 3, true},
  };
  for (const auto& c : cases) {
    std::string error;
    const std::optional<ServerOptions> options = Parse(c.args, error);
    const std::string shown = c.args.empty() ? "(none)" : std::string(c.args.front());
    ASSERT_TRUE(options.has_value()) << shown << ": " << error;
    EXPECT_EQ(options->link_path, c.link) << shown;
    EXPECT_EQ(options->port_device, c.port) << shown;
    EXPECT_EQ(options->scan_delay_ms, c.scan_delay_ms) << shown;
    EXPECT_EQ(options->seed, c.seed) << shown;
    EXPECT_EQ(options->help, c.help) << shown;
  }
}

// Fault values are kept as written, in order, with spaces and colons intact, and each is parsed
// only as far as the refusal cases show.
TEST(SimServerOptions, AcceptsTheStoreItsFaultsAndItsLog) {
  const struct {
    std::vector<std::string_view> args;
    std::string profile, plates, log;
    std::vector<std::string> faults;
  } cases[] = {
      {{}, "standard", "one", "", {}},
      {{"--profile", "twin", "--plates=full", "--log", "/tmp/plc.log"},
       "twin",
       "full",
       "/tmp/plc.log",
       {}},
      {{"--profile=old", "--profile", "big"}, "big", "one", "", {}},
      {{"--profile", "bare"}, "bare", "one", "", {}},
      {{"--fault", "late=RD 1915:200", "--fault=noready", "--fault", "vanish=9"},
       "standard",
       "one",
       "",
       {"late=RD 1915:200", "noready", "vanish=9"}},
  };
  for (const auto& c : cases) {
    std::string error;
    const std::optional<ServerOptions> options = Parse(c.args, error);
    const std::string shown = c.args.empty() ? "(none)" : std::string(c.args.front());
    ASSERT_TRUE(options.has_value()) << shown << ": " << error;
    EXPECT_EQ(options->profile, c.profile) << shown;
    EXPECT_EQ(options->plates, c.plates) << shown;
    EXPECT_EQ(options->log_path, c.log) << shown;
    EXPECT_EQ(options->faults, c.faults) << shown;
  }
}

// The message must contain the bad value itself when one was given (abc, 60001, one past the
// 64-bit maximum, +5). Otherwise it must name the option, as when a value is missing or empty.
// Giving both --link and --port is refused, naming --port, and --help takes no value.
TEST(SimServerOptions, RefusesWhatItDoesNotUnderstandAndSaysWhat) {
  const struct {
    std::vector<std::string_view> args;
    std::string mentioned;
  } cases[] = {
      {{"--bogus"}, "--bogus"},
      {{"extra"}, "extra"},
      {{"--link"}, "--link"},
      {{"--link="}, "--link"},
      {{"--port", ""}, "--port"},
      {{"--scan-delay", "abc"}, "abc"},
      {{"--scan-delay", "-1"}, "-1"},
      {{"--scan-delay", "60001"}, "60001"},
      {{"--scan-delay", "2.5"}, "2.5"},
      {{"--seed", "18446744073709551616"}, "18446744073709551616"},
      {{"--seed", "+5"}, "+5"},
      {{"--seed"}, "--seed"},
      {{"--link", "a", "--port", "b"}, "--port"},
      {{"--help=yes"}, "--help=yes"},
      {{"--profile", "huge"}, "huge"},
      {{"--profile"}, "--profile"},
      {{"--plates", "some"}, "some"},
      {{"--fault", "late=RD 1915:soon"}, "late=RD 1915:soon"},
      {{"--fault", "flood"}, "flood"},
      {{"--log="}, "--log"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(Parse(c.args, error).has_value()) << c.args.front();
    EXPECT_NE(error.find(c.mentioned), std::string::npos) << c.args.front() << ": " << error;
  }
}

// Usage must show each option with its placeholder and both signals.
TEST(SimServerOptions, UsageNamesEveryOption) {
  const std::string usage = ServerUsage();
  for (const char* option :
       {"--link PATH", "--port DEVICE", "--scan-delay MS", "--seed N", "--profile NAME",
        "--plates LAYOUT", "--fault FAULT", "--log FILE", "--help", "SIGUSR1", "SIGUSR2"}) {
    EXPECT_NE(usage.find(option), std::string::npos) << option;
  }
  // Every profile with its model designation, every layout, every fault form.
  for (const Profile& profile : Profiles()) {
    EXPECT_NE(usage.find(profile.name), std::string::npos) << profile.name;
    EXPECT_NE(usage.find(profile.model), std::string::npos) << profile.model;
  }
  for (const PlateLayoutName& layout : PlateLayouts()) {
    // Two leading spaces and one trailing space make this match the layout's own entry, not its
    // name inside another word.
    EXPECT_NE(usage.find(std::string("  ") + layout.name + " "), std::string::npos) << layout.name;
  }
  // Each fault is listed in its usage form, with optional parts in brackets.
  for (const char* fault :
       {"noreply=PATTERN", "late=PATTERN[:MS]", "hold=PATTERN", "garbage=PATTERN", "escape=PATTERN",
        "noready[=N]", "drop=N[:MS]", "vanish=N"}) {
    EXPECT_NE(usage.find(fault), std::string::npos) << fault;
  }
}

}  // namespace
}  // namespace pellin::sim
