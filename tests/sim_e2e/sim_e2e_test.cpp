// pellin-plc-sim run as a program: started, talked to over its line, stopped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../support/child_signal.h"

namespace pellin::sim_e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using pellin::testing::SignalChild;

constexpr const char* kSimulator = PELLIN_PLC_SIM_PATH;
constexpr int kPatienceMs = 5000;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "pellin-sim-e2e-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  bool Ok() const { return !path_.empty(); }

 private:
  std::string path_;
};

// Reads from fd until done(text) or until timeout_ms pass without it.
std::string ReadUntil(int fd, const std::function<bool(const std::string&)>& done,
                      int timeout_ms = kPatienceMs) {
  std::string text;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done(text)) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buffer[256];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) {
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      break;
    }
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

bool EndsWithCrLf(const std::string& text) { return text.size() >= 2 && text.ends_with("\r\n"); }

// The simulator as a child process, its stdout and stderr on pipes.
class Simulator {
 public:
  explicit Simulator(const std::vector<std::string>& args) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    if (pipe2(err, O_CLOEXEC) != 0) {
      close(out[0]);
      close(out[1]);
      return;
    }
    // Prepared before fork: after it, the child makes only
    // async-signal-safe calls.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(kSimulator));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      dup2(err[1], STDERR_FILENO);
      execv(kSimulator, argv.data());
      _exit(127);
    }
    close(out[1]);
    close(err[1]);
    out_fd_ = out[0];
    err_fd_ = err[0];
  }
  ~Simulator() {
    if (pid_ > 0 && !status_) {
      SignalChild(pid_, SIGKILL);
      while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    if (out_fd_ >= 0) close(out_fd_);
    if (err_fd_ >= 0) close(err_fd_);
  }

  // Whether the process was started at all (it may still fail to serve).
  bool Started() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }
  std::string FirstLine() {
    return ReadUntil(out_fd_, [](const std::string& t) { return t.find('\n') != t.npos; });
  }
  // Refused, and the test failed, for a simulator that never started.
  bool Signal(int signal) { return SignalChild(pid_, signal); }
  // The exit status (128 + n for death by signal n), or nullopt if it is
  // still running after timeout_ms (or was never started).
  std::optional<int> WaitExit(int timeout_ms = kPatienceMs) {
    if (pid_ <= 0) return std::nullopt;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!status_) {
      int raw = 0;
      if (waitpid(pid_, &raw, WNOHANG) == pid_) {
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      } else if (Clock::now() > deadline) {
        return std::nullopt;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    return status_;
  }
  // Whether the process is asleep, waiting for something to happen (its
  // state in /proc is S), by the end of timeout_ms.
  bool WaitAsleep(int timeout_ms = kPatienceMs) const {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      if (State() == 'S') return true;
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // All of stdout or stderr; only once the process has ended.
  std::string RestOfStdout() { return Drain(out_fd_); }
  std::string Stderr() { return Drain(err_fd_); }
  // The one-letter state in /proc/PID/stat: R running or ready to run, S
  // asleep in a wait, Z ended, and so on; '?' if it cannot be read.
  char State() const {
    if (pid_ <= 0) return '?';
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() ? text[close + 2] : '?';
  }

 private:
  static std::string Drain(int fd) {
    std::string text;
    char buffer[1024];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    return text;
  }

  pid_t pid_ = -1;
  int out_fd_ = -1, err_fd_ = -1;
  std::optional<int> status_;
};

// The host's end of the line, set up as the service tool sets up its port.
class Host {
 public:
  explicit Host(const std::string& path) {
    fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) return;
    termios tio{};
    tcgetattr(fd_, &tio);
    cfmakeraw(&tio);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARODD | CRTSCTS);
    tio.c_cflag |= CS8 | PARENB | CLOCAL | CREAD;
    cfsetispeed(&tio, B9600);
    cfsetospeed(&tio, B9600);
    tcsetattr(fd_, TCSANOW, &tio);
    tcflush(fd_, TCIOFLUSH);
  }
  ~Host() {
    if (fd_ >= 0) close(fd_);
  }
  bool Ok() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  std::string Ask(const std::string& command) {
    if (write(fd_, command.data(), command.size()) != static_cast<ssize_t>(command.size()))
      return "";
    return ReadUntil(fd_, EndsWithCrLf);
  }

 private:
  int fd_ = -1;
};

std::optional<std::string> FindSocat() {
  const char* path = getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::string candidate = dir + "/socat";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

std::optional<std::string> LinkTarget(const std::string& path) {
  std::error_code error;
  if (!fs::is_symlink(fs::symlink_status(path, error))) return std::nullopt;
  return fs::read_symlink(path, error).string();
}

// Starts the simulator on a link in dir and checks its first line.
// What socat printed, talking to the simulator's link as a host on a
// 9600 8E1 line would, with the shell's input; and socat's exit status.
struct SocatRun {
  std::string output;
  int status = -1;
};
SocatRun TalkThroughSocat(const std::string& socat, const std::string& link,
                          const std::string& input, int idle_seconds) {
  const std::string command = input + " | " + socat + " -t 1 -T " + std::to_string(idle_seconds) +
                              " - FILE:" + link + ",raw,echo=0,b9600,cs8,parenb=1";
  SocatRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[256];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
  run.status = pclose(pipe);
  return run;
}

struct Served {
  std::unique_ptr<Simulator> simulator;
  std::string device;
};
Served ServeOnLink(const std::string& link, std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"--link", link};
  args.insert(args.end(), extra.begin(), extra.end());
  Served served{std::make_unique<Simulator>(args), ""};
  EXPECT_TRUE(served.simulator->Started());
  if (!served.simulator->Started()) return served;
  const std::string line = served.simulator->FirstLine();
  std::smatch match;
  const std::regex expected(R"(pellin-plc-sim: serving on (/dev/pts/[0-9]+) \(link (.*)\)\n)");
  EXPECT_TRUE(std::regex_match(line, match, expected)) << line;
  if (!match.empty()) {
    served.device = match[1];
    EXPECT_EQ(match[2], link);
  }
  return served;
}

TEST(SimProgram, AnswersAHostOnItsLink) {
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  const std::string link = dir / "plc";
  Served served = ServeOnLink(link, {"--profile", "bare"});
  ASSERT_FALSE(served.device.empty());
  EXPECT_EQ(LinkTarget(link), served.device);

  Host host(link);
  ASSERT_TRUE(host.Ok()) << strerror(errno);
  const struct {
    std::string command, reply;
  } exchanges[] = {
      {"RD DM5\r", "E1\r\n"},
      {"CR\r", "CC\r\n"},
      {"WR DM5 1234\r", "OK\r\n"},
      {"RD DM5\r", "01234\r\n"},
      {"RD 1915\r", "0\r\n"},
      {"ST 1915\r", "OK\r\n"},
      {"RD 1915\r", "1\r\n"},
      {"RD DM109\r", "00000\r\n"},  // no store: nothing moves
      {"RD T20\r", "0,00000,00000\r\n"},
      {"RD DM10000\r", "E0\r\n"},
  };
  for (const auto& e : exchanges) EXPECT_EQ(host.Ask(e.command), e.reply) << e.command;
}

TEST(SimProgram, AnswersThroughSocat) {
  const std::optional<std::string> socat = FindSocat();
  if (!socat)
    GTEST_SKIP() << "socat is not installed, so this run cannot talk to the simulator through it";
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  const std::string link = dir / "plc";
  Served served = ServeOnLink(link);
  ASSERT_FALSE(served.device.empty());

  const SocatRun run = TalkThroughSocat(*socat, link, "printf 'CR\\rWR DM5 4321\\rRD DM5\\r'", 3);
  EXPECT_EQ(run.status, 0);
  const std::string& output = run.output;
  EXPECT_EQ(output, "CC\r\nOK\r\n04321\r\n");
  EXPECT_TRUE(std::regex_search(output, std::regex("\r\n[0-9]{5}\r\n"))) << output;
}

TEST(SimProgram, StopsOnASignalWithStatusZeroAndRemovesItsLink) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    const std::string link = dir / "plc";
    Served served = ServeOnLink(link);
    ASSERT_FALSE(served.device.empty());
    ASSERT_TRUE(LinkTarget(link).has_value());
    {
      Host host(link);  // a host on the line does not hold it up
      ASSERT_EQ(host.Ask("CR\r"), "CC\r\n");
      ASSERT_TRUE(served.simulator->Signal(signal));
      EXPECT_EQ(served.simulator->WaitExit(), 0);
    }
    std::error_code error;
    EXPECT_FALSE(fs::exists(fs::symlink_status(link, error))) << link;
  }
}

TEST(SimProgram, ReplacesAStaleLinkButNoOtherFile) {
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  const std::string stale = dir / "stale";
  fs::create_symlink("/dev/pts/does-not-exist", stale);
  Served served = ServeOnLink(stale);
  ASSERT_FALSE(served.device.empty());
  EXPECT_EQ(LinkTarget(stale), served.device);
  {
    Host host(stale);
    EXPECT_EQ(host.Ask("CR\r"), "CC\r\n");
  }

  const std::string regular = dir / "regular";
  std::ofstream(regular) << "keep me\n";
  Simulator refused({"--link", regular});
  EXPECT_EQ(refused.WaitExit(), 1);
  EXPECT_NE(refused.Stderr().find(regular), std::string::npos);
  EXPECT_EQ(refused.RestOfStdout(), "");
  std::ifstream kept(regular);
  std::string content;
  std::getline(kept, content);
  EXPECT_EQ(content, "keep me");
}

TEST(SimProgram, KeepsServingWithoutSpinningAfterTheHostHangsUp) {
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  const std::string link = dir / "plc";
  Served served = ServeOnLink(link);
  ASSERT_FALSE(served.device.empty());
  {
    Host host(link);
    ASSERT_EQ(host.Ask("CR\r"), "CC\r\n");
    ASSERT_EQ(host.Ask("WR DM3 77\r"), "OK\r\n");
  }
  // No host now. A loop that spun on the hang-up would never be seen asleep,
  // however long one looked, however idle or busy the machine; a waiting
  // one is asleep in its poll.
  EXPECT_TRUE(served.simulator->WaitAsleep()) << "state " << served.simulator->State();
  EXPECT_FALSE(served.simulator->WaitExit(0).has_value());

  Host again(link);
  EXPECT_EQ(again.Ask("RD DM3\r"), "00077\r\n");
}

TEST(SimProgram, HoldsTheReplyForTheScanDelay) {
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  const std::string link = dir / "plc";
  Served served = ServeOnLink(link, {"--scan-delay", "300"});
  ASSERT_FALSE(served.device.empty());
  Host host(link);
  ASSERT_TRUE(host.Ok());
  const auto start = Clock::now();
  EXPECT_EQ(host.Ask("CR\r"), "CC\r\n");
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(300));
}

TEST(SimProgram, HoldsMatchingRepliesUntilSigusr2) {
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  const std::string link = dir / "plc";
  Served served = ServeOnLink(link, {"--profile", "bare", "--fault", "hold=CR"});
  ASSERT_FALSE(served.device.empty());
  Host host(link);
  ASSERT_TRUE(host.Ok());
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    // The reply to the command after it comes first: the first one's was
    // held back, and no amount of waiting would have brought it sooner.
    const std::string both = "CR\rWR DM5 " + std::to_string(round) + "\r";
    ASSERT_EQ(write(host.Fd(), both.data(), both.size()), static_cast<ssize_t>(both.size()));
    EXPECT_EQ(ReadUntil(host.Fd(), EndsWithCrLf), "OK\r\n");
    ASSERT_TRUE(served.simulator->Signal(SIGUSR2));
    EXPECT_EQ(ReadUntil(host.Fd(), EndsWithCrLf), "CC\r\n");
    EXPECT_EQ(host.Ask("RD DM5\r"), "0000" + std::to_string(round) + "\r\n") << "not held";
  }
}

TEST(SimProgram, ServesARealPortGivenByPath) {
  // A pseudo-terminal of our own stands in for the serial port: the
  // simulator opens its slave side as it would /dev/ttyS0.
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string port = ptsname(master);
  termios tio{};
  tcgetattr(master, &tio);
  cfmakeraw(&tio);
  tcsetattr(master, TCSANOW, &tio);

  Simulator simulator({"--port", port, "--seed", "7"});
  ASSERT_TRUE(simulator.Started());
  EXPECT_EQ(simulator.FirstLine(), "pellin-plc-sim: serving on " + port + "\n");
  ASSERT_EQ(write(master, "CR\rWR DM3 3\rRD DM3\r", 19), 19);
  const std::string replies = ReadUntil(master, [](const std::string& t) {
    return t.size() >= std::string("CC\r\nOK\r\n00003\r\n").size();
  });
  EXPECT_EQ(replies, "CC\r\nOK\r\n00003\r\n");
  EXPECT_TRUE(simulator.Signal(SIGTERM));
  EXPECT_EQ(simulator.WaitExit(), 0);
  close(master);
}

TEST(SimProgram, HelpDescribesEveryOption) {
  Simulator simulator({"--help"});
  EXPECT_EQ(simulator.WaitExit(), 0);
  const std::string help = simulator.RestOfStdout();
  for (const char* option :
       {"--link", "--port", "--scan-delay", "--seed", "--profile", "--plates", "--fault", "--log",
        "--help", "PLN220-IC/HRBT", "vanish=N", "hold=PATTERN", "SIGUSR2"}) {
    EXPECT_NE(help.find(option), std::string::npos) << option;
  }
}

TEST(SimProgram, RefusesBadOptionsWithStatusTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus"}, {"--scan-delay", "soon"}, {"--link"},           {"--link", "a", "--port", "b"},
      {"stray"},   {"--profile", "nope"},    {"--fault", "flood"}, {"--plates", "some"}};
  for (const auto& args : cases) {
    Simulator simulator(args);
    EXPECT_EQ(simulator.WaitExit(), 2) << args.front();
    EXPECT_NE(simulator.Stderr().find("pellin-plc-sim: "), std::string::npos) << args.front();
    EXPECT_EQ(simulator.RestOfStdout(), "") << args.front();
  }
}

TEST(SimProgram, ServesTheStoreItsProfileNames) {
  const struct {
    const char* profile;
    const char* positions;  // DM29
    const char* serial;     // DM109
  } cases[] = {
      {"standard", "00010", "01234"}, {"twin", "00020", "03120"}, {"big", "00044", "04404"}};
  for (const auto& c : cases) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    const std::string link = dir / "plc";
    Served served = ServeOnLink(link, {"--profile", c.profile});
    ASSERT_FALSE(served.device.empty());
    Host host(link);
    ASSERT_TRUE(host.Ok());
    EXPECT_EQ(host.Ask("CR\r"), "CC\r\n");
    EXPECT_EQ(host.Ask("RD DM29\r"), std::string(c.positions) + "\r\n") << c.profile;
    EXPECT_EQ(host.Ask("RD DM109\r"), std::string(c.serial) + "\r\n") << c.profile;
  }
}

// One log line: its time in seconds, its mark and its text.
struct LogLine {
  double seconds;
  char mark;
  std::string text;
};
std::vector<LogLine> ReadLog(const std::string& path) {
  std::vector<LogLine> lines;
  std::ifstream file(path);
  std::string line;
  const std::regex form(R"( *([0-9]+\.[0-9]{6}) ([<>*]) (.*))");
  while (std::getline(file, line)) {
    std::smatch match;
    if (!std::regex_match(line, match, form)) {
      ADD_FAILURE() << "not a log line: " << line;
      continue;
    }
    lines.push_back({std::stod(match[1]), match[2].str()[0], match[3]});
  }
  return lines;
}

TEST(SimProgram, AnAccessDrivenBySocatShowsInTheLogAsReadyFallsAndRisesAgain) {
  const std::optional<std::string> socat = FindSocat();
  if (!socat)
    GTEST_SKIP() << "socat is not installed, so this run cannot talk to the simulator through it";
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  const std::string link = dir / "plc", log = dir / "plc.log";
  Served served = ServeOnLink(link, {"--log", log, "--seed", "3"});
  ASSERT_FALSE(served.device.empty());

  // A pick from cassette 1, level 1, where the store keeps its one plate,
  // then Ready polled every 150 ms for five seconds, as a tool would.
  const std::string script =
      "(printf 'CR\\r'; sleep 0.1; printf 'RD 1915\\r'; sleep 0.1; printf 'WR DM0 1\\r'; "
      "sleep 0.1; printf 'WR DM5 1\\r'; sleep 0.1; printf 'ST 1908\\r'; "
      "for i in $(seq 1 33); do sleep 0.15; printf 'RD 1915\\r'; done)";
  const SocatRun run = TalkThroughSocat(*socat, link, script, 5);
  EXPECT_EQ(run.status, 0);
  const std::string& output = run.output;
  EXPECT_TRUE(served.simulator->Signal(SIGTERM));
  EXPECT_EQ(served.simulator->WaitExit(), 0);

  // What socat got: the link, Ready, three OKs, then Ready off and on again.
  EXPECT_TRUE(std::regex_match(output, std::regex("CC\r\n1\r\nOK\r\nOK\r\nOK\r\n"
                                                  "(0\r\n)+(1\r\n)+")))
      << output;

  // The log has every command and reply, in time order, and the same story.
  const std::vector<LogLine> lines = ReadLog(log);
  ASSERT_FALSE(lines.empty());
  int commands = 0, replies = 0;
  for (size_t i = 1; i < lines.size(); ++i) EXPECT_LE(lines[i - 1].seconds, lines[i].seconds) << i;
  std::string ready_after_pick;
  double pick_at = -1, ready_at = -1;
  for (size_t i = 0; i < lines.size(); ++i) {
    const LogLine& line = lines[i];
    commands += line.mark == '>';
    replies += line.mark == '<';
    if (line.mark == '>' && line.text == "ST 1908") pick_at = line.seconds;
    if (pick_at >= 0 && line.mark == '>' && line.text == "RD 1915" && i + 1 < lines.size()) {
      ready_after_pick += lines[i + 1].text;
      if (lines[i + 1].text == "1" && ready_at < 0) ready_at = lines[i + 1].seconds;
    }
  }
  EXPECT_EQ(commands, 5 + 33);
  EXPECT_EQ(replies, commands);
  EXPECT_TRUE(std::regex_match(ready_after_pick, std::regex("0+1+"))) << ready_after_pick;
  ASSERT_GE(pick_at, 0);
  ASSERT_GE(ready_at, 0);
  EXPECT_GE(ready_at - pick_at, 2.0) << "a pick takes seconds";
  bool began = false, ready = false;
  for (const LogLine& line : lines) {
    began = began || (line.mark == '*' && line.text == "Pick at position 1, level 1");
    ready = ready || (began && line.mark == '*' && line.text == "Ready");
  }
  EXPECT_TRUE(began);
  EXPECT_TRUE(ready);
}

TEST(SimProgram, ThePortVanishesOnItsFaultOrOnSigusr1) {
  for (const bool by_signal : {false, true}) {
    SCOPED_TRACE(by_signal ? "SIGUSR1" : "vanish=2");
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    const std::string link = dir / "plc";
    Served served = ServeOnLink(link, by_signal ? std::vector<std::string>{}
                                                : std::vector<std::string>{"--fault", "vanish=2"});
    ASSERT_FALSE(served.device.empty());
    Host host(link);
    ASSERT_TRUE(host.Ok());
    EXPECT_EQ(host.Ask("CR\r"), "CC\r\n");
    if (by_signal) {
      ASSERT_TRUE(served.simulator->Signal(SIGUSR1));
    } else {
      EXPECT_EQ(host.Ask("RD 1915\r"), "1\r\n");
    }
    EXPECT_EQ(served.simulator->WaitExit(), 3);
    EXPECT_NE(served.simulator->Stderr().find("vanished"), std::string::npos);
    // The host's line is gone: a hang-up, and reads fail.
    pollfd p{host.Fd(), POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 1000), 1);
    EXPECT_NE(p.revents & POLLHUP, 0);
    char byte;
    EXPECT_LE(read(host.Fd(), &byte, 1), 0);
    std::error_code error;
    EXPECT_FALSE(fs::exists(fs::symlink_status(link, error))) << "the link is gone too";
  }
}

}  // namespace
}  // namespace pellin::sim_e2e
