// The endurance tests' scenario: the whole program from the port prompt,
// against the simulated plate store under the virtual clock, in a
// directory of its own for the test data file.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "sim/plate_store.h"
#include "sim/profiles.h"
#include "support/scenario.h"
#include "support/scratch_directory.h"

namespace pellin::testing {

inline constexpr int kLoad = 1904, kUnload = 1905, kPick = 1908, kPlace = 1909;
inline constexpr char kBar = static_cast<char>(179);

// A file's bytes, whole ("" when there is none).
inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The lines of a file's text, each without its CR LF; a last line without
// one is marked, so that a test sees a torn file.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start) + "<no line end>");
  return lines;
}

// One access as the PLC saw it: DM0, DM5 and the procedure relay.
struct Access {
  int dm0, dm5, relay;
  bool operator==(const Access&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const Access& a) {
  return out << "(" << a.dm0 << "," << a.dm5 << "," << a.relay << ")";
}

// A store of p positions (each its own cassette) of l levels.
inline sim::Profile Store(uint16_t positions, uint16_t levels) {
  sim::Profile profile = sim::DefaultProfile();
  profile.positions = positions;
  profile.cassettes = positions;
  profile.levels = levels;
  return profile;
}

class EnduranceScenario : public Scenario {
 protected:
  EnduranceScenario() { storeSeed = 3; }

  void StartTest(const char* standard) {
    When("Enter Port Number to Pellin", "\r");
    When("Enter Operator Name", "Tester\r");
    When("Enter [0..6]", "7\r");
    When("Standard Test [Y/N]", standard);
  }
  // The quit and the way back out, from the moment it is called.
  void QuitNow() {
    quitScreen_ = screen.Screen();
    screen.Type("\x1b");
    When("Quit/Term ?", "Q");
    FinishTest();
  }
  void FinishTest() {
    When("Mean UnLoad Time", " ");
    When("Enter [0..6]", "0\r");
  }
  // The standard test of the checked-in data file, to its first access: the
  // default store (seed 5), interval 2 s, not inverted.
  void StartGoldenTest() {
    storeSeed = 5;
    UseStore(sim::DefaultProfile());
    StartTest("Y");
    When("Enter Interval Time (>1sec)", "2\r");
    When("Invers. Mode [Y/N]", "N");
  }
  // A stop request (the signal's) in the middle of the fourth timed access:
  // 4 s after the third unload (the first is the preparation's).
  void StopInTheFourthAccess(int signal) {
    session.SetRecorder([this, signal, unloads = size_t{0}](const sim::WireRecord& record,
                                                            const std::string&) mutable {
      if (record.direction == sim::WireRecord::Direction::kToPlc && record.text == "ST 1905" &&
          ++unloads == 3) {
        clock.After(4000, [this, signal] { clock.RequestStop(signal); });
      }
    });
  }
  // Quits once the PLC has had this many procedure starts of the relay.
  void QuitAfter(int relay, size_t count) {
    session.SetRecorder([this, relay, count, seen = size_t{0}](const sim::WireRecord& record,
                                                               const std::string&) mutable {
      if (record.direction == sim::WireRecord::Direction::kToPlc &&
          record.text == "ST " + std::to_string(relay) && ++seen == count) {
        QuitNow();
      }
    });
  }

  void Run() {
    try {
      Scenario::Run();
    } catch (const VirtualClockStall& stall) {
      ADD_FAILURE() << stall.what() << " on this screen:\n" << screen.Screen();
    }
  }

  // The accesses in the order the PLC had them.
  std::vector<Access> Accesses() const {
    std::vector<Access> accesses;
    int dm0 = -1, dm5 = -1;
    for (const std::string& c : Commands()) {
      if (c.starts_with("WR DM0 ")) dm0 = std::stoi(c.substr(7));
      if (c.starts_with("WR DM5 ")) dm5 = std::stoi(c.substr(7));
      if (c.starts_with("ST 190")) {
        const int relay = std::stoi(c.substr(3));
        if (relay >= kLoad && relay <= kPlace) accesses.push_back({dm0, dm5, relay});
      }
    }
    return accesses;
  }
  std::vector<Access> Only(int relay) const {
    std::vector<Access> chosen;
    for (const Access& a : Accesses()) {
      if (a.relay == relay) chosen.push_back(a);
    }
    return chosen;
  }
  // Every value written to DM0, from the n-th command on.
  std::vector<int> Dm0Writes(size_t from = 0) const {
    std::vector<int> values;
    const std::vector<std::string> commands = Commands();
    for (size_t i = from; i < commands.size(); ++i) {
      if (commands[i].starts_with("WR DM0 ")) values.push_back(std::stoi(commands[i].substr(7)));
    }
    return values;
  }
  size_t FirstCommand(const std::string& text) const {
    const std::vector<std::string> commands = Commands();
    return static_cast<size_t>(std::find(commands.begin(), commands.end(), text) -
                               commands.begin());
  }
  // Answers the quit question with Q whenever it is asked.
  void AnswerEveryQuitWithQ() {
    clock.OnWait([this] {
      if (screen.Shows("Quit/Term ?") && screen.EventCount() == 0 &&
          !program.keyboard.QuitRequested) {
        screen.Type("Q");
      }
    });
  }
  // Keeps every screen the program waits on that shows text (the first
  // few), for looking at lines that scroll away.
  void KeepScreens(const std::string& text) {
    clock.OnWait([this, text] {
      if (kept_.size() < 400 && screen.Shows(text)) kept_.push_back(screen.Screen());
    });
  }
  // The one data file the test wrote (the access record lies beside it).
  std::string FileText() const {
    std::string text;
    for (const auto& entry : std::filesystem::directory_iterator(directory_)) {
      if (entry.path().extension() == ".spf") text = ReadFile(entry.path());
    }
    return text;
  }
  // A file the test wrote, by its name.
  std::string File(const std::string& name) const { return ReadFile(directory_ / name); }
  bool SomeScreenShows(const std::string& text) const {
    return std::any_of(kept_.begin(), kept_.end(),
                       [&](const std::string& s) { return s.find(text) != std::string::npos; });
  }

  // The test writes its data file into the current directory.
  ScratchDirectory scratch_{"pellin-endurance"};
  const std::filesystem::path& directory_ = scratch_.path();
  std::vector<std::string> kept_;
  std::string quitScreen_;  // the screen when the quit was typed
};

}  // namespace pellin::testing
