// The program-wide state of the endurance tests: the cassette table, the
// options the tests share, each test's own settings (all kept from one test
// to the next, as a technician who runs a test again expects), and the test
// data file.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "device/timed_access.h"
#include "endurance/access_record.h"
#include "link/clock_services.h"
#include "maintenance/maintenance_state.h"

namespace pellin {

// The number of levels of every cassette, and how often the random-access
// test has served each slot.
struct CassetteTable {
  static constexpr int kPositions = 500;
  // A table word's low byte: a value the operator chose to keep as read may
  // be anything up to 255, and the slot choice must still stay inside the
  // counters.
  static constexpr int kLevels = 255;

  // levels[i] for position i, 1..positionCount.
  std::array<int32_t, kPositions + 1> levels{};
  // Visits of position i, level l at [i * (kLevels + 1) + l]; allocated at the
  // first load.
  std::vector<uint32_t> visits;
  int32_t positionCount = 0;
  int32_t plateCount = 0;
  // Completed sweeps of the balanced slot choice.
  uint32_t sweep = 0;

  uint32_t& Visits(int position, int level) {
    return visits[static_cast<size_t>(position) * (kLevels + 1) + static_cast<size_t>(level)];
  }
};

// Options that both endurance tests use; each test sets those its dialogue
// asks for and leaves the others as the last test left them.
struct TestOptions {
  // Load and Unload through the transfer station rather than Pick and
  // Place with the shovel. Each test decides it from its own prompt's
  // answer, by its own rule (StationAnswer).
  bool transferStation = false;
  char inverseMode = 'N';         // 'Y': every slot full, each visit takes the plate out first
  uint16_t blankLevel = 0;        // a level skipped in every cassette; 0 for none
  bool lookUpAddressing = false;  // DM0 names cassette c as -c, found by the PLC's table
};

struct AllSlotsSettings {
  uint32_t cycle = 1;
  char quick = 0;  // 'Y': only the lowest and the highest level of each cassette
  int32_t firstCassette = 0;
  int32_t startLevel = 0;
  int32_t startSlot = 0;
  bool firstVisit = true;
};

struct RandomAccessSettings {
  char mode = 'B';  // 'C' carousel only, 'H' handler only, 'B' both
  bool measurePlateReady = false;
  uint16_t carSelection = 0;  // 2: odd positions only, 3: even only, else all
  bool plateTracing = false;
  bool carouselInterpositioning = false;
  int16_t intervalAnswer =
      0;  // the number typed at the interval prompt; modes C and H keep their pause here
  int32_t interval = 0;           // seconds between accesses
  int32_t maxRandomInterval = 0;  // seconds; 0 means the fixed interval
  uint16_t countdownWidth = 0;    // columns of the pause's countdown; 0: what it needs
  bool bigCarousel = false;       // more than 40 positions
  bool neighbourPlate = false;
  uint16_t liftValue = 0;
  int32_t cycle = 0;            // modes C and H
  int32_t currentPosition = 0;  // mode C: where the carousel is; mode B: the slot's DM0 value
  int32_t currentLevel = 0;
};

// The test data file: the record of a test run that may last days.
struct DataFile {
  int fd = -1;
  std::string name;  // with its extension
  // The system's reason (errno) when the file could not be written; the
  // test ends on it.
  int writeError = 0;
  // Climate logging: one reading every 15 s, a line every fourth.
  TimeStamp climateTimer;
  int climateStep = 0;
  // The words read for the line in hand; empty until read, and when the
  // read got no reply, so that a line never carries a value of another
  // minute or another command.
  std::optional<uint16_t> temperature, humidity, co2, fourth;

  bool IsOpen() const { return fd >= 0; }
};

// The page of a running test's record (--live-report): the tool writes it
// when the test starts, every 10 minutes and at the end, and a browser
// watches it reload itself.
struct LivePage {
  // Writes the page of the record whose data file is named; `running` while
  // the test goes on. The system's reason when it could not, else "".
  // Empty: no live page.
  std::function<std::string(const std::string& dataFile, bool running)> write;
  TimeStamp written;
  std::string failure;  // the latest reason it could not be written
};

struct EnduranceState : MaintenanceState {
  using MaintenanceState::MaintenanceState;

  // The firmware number (DM108) as read at the start of the latest test.
  uint16_t testFirmware = 0;
  CassetteTable cassettes;
  TestOptions options;
  AllSlotsSettings allSlots;
  RandomAccessSettings randomAccess;
  // The timed accesses of the latest random-access test, and the arrivals
  // at carousel position 1 from anywhere but the last position it saw.
  HandlingTimeStats handlingTimes;
  HandlingTimeHistogram histogram;
  uint32_t positionErrors = 0;
  DataFile dataFile;
  AccessRecord accessRecord;
  // The facts file beside the data file (1234_00_facts.txt) while the test
  // that created it runs; empty when it could not be created.
  std::string factsName;
  LivePage livePage;
};

}  // namespace pellin
