#include "sim/profiles.h"

#include <algorithm>

namespace pellin::sim {

int Profile::LevelsAt(int position) const {
  if (position >= 1 && static_cast<size_t>(position) <= cassette_levels.size()) {
    return cassette_levels[static_cast<size_t>(position - 1)];
  }
  return levels;
}

int Profile::MostLevels() const {
  int most = levels;
  for (uint8_t l : cassette_levels) most = std::max<int>(most, l);
  return most;
}

namespace {

std::vector<Profile> MakeProfiles() {
  std::vector<Profile> all;

  // The store most technicians meet: ten cassettes of 22 levels, an
  // incubator at 37 degrees with humidity and CO2.
  Profile standard;
  standard.name = "standard";
  standard.summary = "10 positions of 22 levels, firmware 7104 with its table";
  standard.model = "PLN220-IC/HRBT";
  standard.serial = 1234;
  standard.firmware = 7104;
  standard.build = 3;
  standard.positions = 10;
  standard.levels = 22;
  standard.level_pitch = 600;  // 22 x 600 = 13200, below 20000: the 220
  standard.lift_base = 1500;
  standard.cassettes = 10;
  standard.suffix_threshold = 500;
  standard.set_speed = 1200;
  standard.slope_a = 35;
  standard.slope_b = 40;
  standard.climate_relays = {false, true, false, false};  // IC/HR
  standard.climate = {370, 900, 500, 40};
  standard.hours = 18'234;
  standard.cycles = 2'345'678;
  standard.climate_on_s = 31'000'000;
  standard.reference_s = 65'642'400;
  standard.error_counters = {3, 0, 1, 0, 0, 2, 0, 0, 4};
  all.push_back(standard);

  // Two tall cassettes on a two-position carousel, a cooler.
  Profile small = standard;
  small.name = "small";
  small.summary = "2 positions of 40 levels, a cool store, firmware 7210";
  small.model = "PLN40-DCSA";
  small.serial = 2002;
  small.firmware = 7210;
  small.build = 1;
  small.positions = 2;
  small.levels = 40;  // 40 x 600 = 24000, above 20000: the 40
  small.cassettes = 2;
  small.suffix_threshold = 12'000;
  small.climate_relays = {true, false, false, false};  // DC
  small.climate = {40, 350, 0, 25};
  small.hours = 5'120;
  small.cycles = 412'000;
  small.climate_on_s = 9'000'000;
  small.reference_s = 18'432'000;
  small.error_counters = {0, 0, 0, 1, 0, 0, 0, 0, 1};
  all.push_back(small);

  // Two carousels side by side in a freezer; plates cross between cassettes
  // directly.
  Profile twin = standard;
  twin.name = "twin";
  twin.summary = "two carousels, 20 positions, a freezer at -20 degrees";
  twin.model = "PLN1000-DFBT";
  twin.serial = 3120;
  twin.firmware = 7302;
  twin.build = 7;
  twin.positions = 20;
  twin.levels = 12;
  twin.level_pitch = 700;
  twin.cassettes = 20;
  twin.suffix_threshold = 800;
  twin.two_carousels = true;
  twin.direct_transfer = true;
  twin.climate_relays = {true, false, false, true};  // DF
  twin.climate = {-200, 0, 0, 70};
  twin.hours = 40'001;
  twin.cycles = 6'100'000;
  twin.climate_on_s = 100'000'000;
  twin.reference_s = 144'003'600;
  twin.error_counters = {12, 3, 0, 0, 5, 1, 0, 2, 9};
  all.push_back(twin);

  // Firmware from before the four-digit numbers: no extended status, no
  // cassette table, the old stroke relays.
  Profile old = standard;
  old.name = "old";
  old.summary = "9 positions, firmware 6: no extended status, no table";
  old.model = "PLN200-HCBT";
  old.serial = 815;
  old.firmware = 6;
  old.build = 12;
  old.positions = 9;
  old.levels = 15;
  old.level_pitch = 650;
  old.cassettes = 9;
  old.suffix_threshold = 900;
  old.climate_relays = {false, false, true, false};  // HC
  old.climate = {250, 600, 0, 30};
  old.hours = 61'500;
  old.cycles = 9'800'000;
  old.climate_on_s = 120'000'000;
  old.reference_s = 221'400'000;
  old.error_counters = {40, 7, 3, 2, 11, 0, 1, 0, 25};
  all.push_back(old);

  // A big carousel of the second product line, with the neighbour-plate
  // sensor that only such carousels have.
  Profile big = standard;
  big.name = "big";
  big.summary = "44 positions, second product line, neighbour relay 1609";
  big.model = "QMV";
  big.serial = 4404;
  big.firmware = 7404;
  big.build = 2;
  big.positions = 44;
  big.levels = 8;
  big.level_pitch = 800;
  big.cassettes = 0;  // above 40 positions every position is a cassette
  big.suffix_threshold = 500;
  big.second_product_line = true;
  big.neighbour_plate = true;
  big.climate_relays = {false, true, false, false};
  big.climate = {370, 920, 500, 45};
  big.hours = 2'200;
  big.cycles = 150'000;
  big.climate_on_s = 3'000'000;
  big.reference_s = 7'920'000;
  big.error_counters = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  all.push_back(big);

  // Tall and short cassettes in turn: only the cassette table knows which
  // is which, so hosts must address it by table here.
  Profile mixed = standard;
  mixed.name = "mixed";
  mixed.summary = "cassettes of 22 and 11 levels in turn: use the table";
  mixed.model = "PLN220-IC/HRSA";
  mixed.serial = 1240;
  mixed.build = 5;
  mixed.suffix_threshold = 15'000;
  mixed.cassette_levels = {22, 11, 22, 11, 22, 11, 22, 11, 22, 11};
  mixed.hours = 800;
  mixed.cycles = 52'000;
  mixed.climate_on_s = 1'100'000;
  mixed.reference_s = 2'880'000;
  mixed.error_counters = {0, 1, 0, 0, 0, 0, 0, 0, 0};
  all.push_back(mixed);

  return all;
}

}  // namespace

const std::vector<Profile>& Profiles() {
  static const std::vector<Profile> all = MakeProfiles();
  return all;
}

const Profile* FindProfile(std::string_view name) {
  for (const Profile& profile : Profiles()) {
    if (profile.name == name) return &profile;
  }
  return nullptr;
}

const Profile& DefaultProfile() { return Profiles().front(); }

const std::vector<PlateLayoutName>& PlateLayouts() {
  static const std::vector<PlateLayoutName> all = {
      {PlateLayout::kOne, "one", "one plate in cassette 1, level 1 (the default)"},
      {PlateLayout::kThree, "three", "plates in cassette 1, levels 1 to 3"},
      {PlateLayout::kFull, "full", "a plate in every slot"},
      {PlateLayout::kEmpty, "empty", "no plate anywhere"},
      {PlateLayout::kShovel, "shovel", "one plate, on the shovel"},
      {PlateLayout::kTransferStation, "station", "one plate, at the transfer station"},
  };
  return all;
}

std::optional<PlateLayout> FindPlateLayout(std::string_view name) {
  for (const PlateLayoutName& entry : PlateLayouts()) {
    if (name == entry.name) return entry.layout;
  }
  return std::nullopt;
}

}  // namespace pellin::sim
