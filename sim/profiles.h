// The stores the simulator can be: each profile is a complete device, with
// its geometry, firmware, identification words, climate and the history its
// counters carry.
//
// Every profile names the model designation that a host's identification
// gives from its words (positions, levels, level pitch, product line,
// climate relays and DM22), so that a test can check one against the other.
//
// The firmware number decides what the store's program offers:
//   7104 and above   the cassette table at DM251 onward, so DM0 may name a
//                    cassette as -c (65536 - c);
//   above 7000       shovel and turn strokes on relays 1401/1402 (else
//                    1701/1702);
//   7000 and above   the extended status (DM204 bits, DM205 warnings).
// Old stores counted their firmware in single digits, hence the old profile's
// firmware number 6.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellin::sim {

struct Climate {
  int temperature = 370;  // tenths of a degree; may be below zero
  int humidity = 900;     // tenths of a percent
  int co2 = 500;          // hundredths of a percent
  int heater = 40;        // percent
};

struct Profile {
  std::string name;     // as given to --profile
  std::string summary;  // one line for --help
  std::string model;    // the designation the identification rules give

  uint16_t serial = 0;     // DM109
  uint16_t firmware = 0;   // DM108
  uint16_t build = 0;      // DM107
  uint16_t positions = 0;  // DM29
  uint16_t levels = 0;     // DM25: the level count the PLC starts with
  // Levels of the cassette at each position, when they differ from `levels`;
  // empty means every cassette has `levels`.
  std::vector<uint8_t> cassette_levels;
  uint16_t level_pitch = 0;                          // DM23, lift units per level
  uint16_t lift_base = 0;                            // DM20, the lift height of level 1
  uint16_t upper_offset = 0;                         // DM47
  uint16_t cassettes = 0;                            // DM46
  uint16_t suffix_threshold = 0;                     // DM22
  uint16_t set_speed = 0, slope_a = 0, slope_b = 0;  // DM91..DM93

  bool two_carousels = false;            // relay 3012: odd positions left, even right
  bool second_product_line = false;      // relay 3011
  bool direct_transfer = false;          // relay 1703
  bool neighbour_plate = false;          // relay 1609
  std::array<bool, 4> climate_relays{};  // relays 3000..3003
  Climate climate;

  // The store's history when the simulator starts.
  uint32_t hours = 0, cycles = 0, climate_on_s = 0, reference_s = 0;
  std::array<uint16_t, 9> error_counters{};  // DM211..DM219

  bool HasCassetteTable() const { return firmware >= 7104; }
  bool HasExtendedStatus() const { return firmware >= 7000; }
  bool NewStrokeRelays() const { return firmware > 7000; }
  // The physical levels of the cassette at a position (1-based).
  int LevelsAt(int position) const;
  int MostLevels() const;
};

// Not a store: the PLC alone, every register as the host last wrote it.
// For tests of the command link itself.
inline constexpr std::string_view kBareProfile = "bare";

// Every built-in profile, the default first.
const std::vector<Profile>& Profiles();
const Profile* FindProfile(std::string_view name);
const Profile& DefaultProfile();

// Where the plates are when the simulator starts.
enum class PlateLayout {
  kOne,              // one plate, in cassette 1 level 1: the one-plate tests
  kThree,            // cassette 1 levels 1 to 3: the three-plate test
  kFull,             // every slot: the inverted tests
  kEmpty,            // none
  kShovel,           // one plate, on the shovel
  kTransferStation,  // one plate, at the transfer station
};

struct PlateLayoutName {
  PlateLayout layout;
  const char* name;
  const char* summary;
};
const std::vector<PlateLayoutName>& PlateLayouts();
std::optional<PlateLayout> FindPlateLayout(std::string_view name);

}  // namespace pellin::sim
