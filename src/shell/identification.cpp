/*
 * Reads the store's identification over the link and derives a model designation from it.
 * ReadDescription does the reading for two callers. IdentifyDevice echoes each number on screen,
 * shortens the name, stores the result in the shared state and traces it. ReadIdentity reads
 * without a word on screen and yields nothing unless every value came. ModelDesignation works from
 * a ModelFacts alone: a base name from the position count and cassette height, then, for the first
 * product line, a climate variant and a suffix.
 */
#include "shell/identification.h"

#include <functional>
#include <optional>

#include "console/keyboard.h"
#include "console/screen_ops.h"
#include "link/kv_link.h"
#include "link/line_trace.h"
#include "link/registers.h"
#include "shell/status_line.h"

namespace pellin {
namespace {

// The position count picks the family, and the height decides only for 2 and 10 positions. The
// thresholds point opposite ways: for 2 positions a height above 20000 picks the first name, for
// 10 a height below 20000 does. A height of exactly 20000 gives the second name in both cases.
// Unlisted counts above 40 share one name, and other unlisted counts get a placeholder.
std::string BaseName(uint16_t positions, uint32_t height, bool first) {
  switch (positions) {
    case 2:
      if (first) return height > 20000 ? "PLN40-" : "PLN44-";
      return height > 20000 ? "QMX40" : "QMX44";
    case 5:
      return first ? "PLN110-" : "QM?-";
    case 9:
      return first ? "PLN200-" : "QMXX200";
    case 10:
      if (first) return height < 20000 ? "PLN220-" : "PLN500-";
      return height < 20000 ? "QMX220" : "QMX500";
    case 11:
      return first ? "PLR240-" : "QMR240";
    case 20:
    case 30:
    case 40:
      return first ? "PLN1000-" : "QMX1000";
    default:
      if (positions > 40) return first ? "PLV" : "QMV";
      return first ? "PL?-" : "QM?-";
  }
}

// Relays are tested in the order they were read: relay3000 decides first, relay3003 only matters
// under it, and with none set the variant is a placeholder.
std::string ClimateVariant(const ModelFacts& f) {
  if (f.relay3000) return f.relay3003 ? "DF" : "DC";
  if (f.relay3001) return "IC/HR";
  return f.relay3002 ? "HC" : "??";
}

}  // namespace

std::string ModelDesignation(const ModelFacts& f) {
  // The height of a cassette: pitch times levels, which overflows 16 bits.
  const uint32_t height = uint32_t{f.levelPitch} * f.levelCount;
  std::string name = BaseName(f.positionCount, height, f.firstProductLine);
  if (f.firstProductLine) {
    name += ClimateVariant(f);
    // A suffix value of exactly 10000 still gives the second suffix.
    name += f.suffixValue > 10000 ? "SA" : "BT";
  }
  return name;
}

namespace {

// The description read word by word; show, when given, hears each number
// (or nothing for one that did not come) as it is read.
DeviceDescription ReadDescription(ShellState& p,
                                  const std::function<void(std::optional<uint16_t>)>& show) {
  // Starts from the current description, so fields not read here, such as serialText, keep their
  // values.
  DeviceDescription s = p.device;
  const uint16_t port = p.menu.ComPort;
  bool all = true;
  auto word = [&](uint16_t dm) {
    // The description read here sets the geometry every test moves the
    // store by: a value that did not come is asked again, and still
    // missing leaves the store unidentified.
    const std::optional<uint16_t> value = KV_LibN::CheckedReadDM(p, port, dm);
    if (show) show(value);
    // One missing value leaves identified false, but the reads go on, so every number is still
    // shown.
    all = all && value.has_value();
    return value.value_or(0);
  };
  auto relay = [&](int32_t number) {
    const std::optional<bool> on = KV_LibN::CheckedReadRelay(p, port, number);
    all = all && on.has_value();
    return on.value_or(false);
  };
  s.SerialNumber = word(reg::kSerialNumber);
  s.firmwareNumber = word(reg::kFirmwareNumber);
  // A firmware number that did not come reads as 0 and so leaves the extended status reads off.
  s.ExtendedStatus = s.firmwareNumber >= 7;
  s.firmwareBuild = word(reg::kFirmwareBuild);
  s.positionCount = word(reg::kPositionCount);
  s.levelCount = word(reg::kLevelCount);
  // A relay that did not come counts as off, and so as the first product line.
  s.firstProductLine = !relay(reg::kProductLine);
  s.modelSuffixValue = word(reg::kModelSuffixThreshold);
  s.levelPitch = word(reg::kLevelPitch);
  if (show) PauseTenths(p, 1);

  ModelFacts facts;
  facts.positionCount = s.positionCount;
  facts.levelCount = s.levelCount;
  facts.levelPitch = s.levelPitch;
  facts.suffixValue = s.modelSuffixValue;
  facts.firstProductLine = s.firstProductLine;
  // Climate relays are read only as far as the designation needs them, in the order ClimateVariant
  // tests them. A set relay3000 skips relay3001 and relay3002, and the second product line reads
  // none of them. Each of these reads also counts toward identified.
  if (facts.firstProductLine) {
    facts.relay3000 = relay(reg::kClimateVariant0);
    if (facts.relay3000) {
      facts.relay3003 = relay(reg::kClimateVariant3);
    } else {
      facts.relay3001 = relay(reg::kClimateVariant1);
      if (!facts.relay3001) facts.relay3002 = relay(reg::kClimateVariant2);
    }
  }
  s.ModelName = ModelDesignation(facts);
  s.identified = all;
  return s;
}

}  // namespace

std::string IdentifyDevice(ShellState& p, size_t maxLength) {
  DeviceDescription s = ReadDescription(p, [&p](std::optional<uint16_t> value) {
    p.console.Write(value ? std::to_string(*value) : "?");
    NewLine(p);
  });
  // The name is cut before it is stored and traced; a shorter name is kept whole.
  s.ModelName = s.ModelName.substr(0, maxLength);
  p.device = s;
  TraceNote(p, "store serial " + std::to_string(s.SerialNumber) + ", model " + s.ModelName + ", " +
                   FirmwareText(s.firmwareNumber, s.firmwareBuild) +
                   (s.identified ? "" : " (not all of it could be read)"));
  return s.ModelName;
}

std::optional<DeviceDescription> ReadIdentity(ShellState& p) {
  DeviceDescription s = ReadDescription(p, {});
  // A partial read gives nothing, so a serial of 0 from an unanswered read is never taken for a
  // different store.
  if (!s.identified) return std::nullopt;
  return s;
}

// The derived fields (serialText, ModelName, ExtendedStatus) and the identified flag play no part
// in the comparison.
bool SameStore(const DeviceDescription& a, const DeviceDescription& b) {
  return a.SerialNumber == b.SerialNumber && a.firmwareNumber == b.firmwareNumber &&
         a.firmwareBuild == b.firmwareBuild && a.positionCount == b.positionCount &&
         a.levelCount == b.levelCount && a.levelPitch == b.levelPitch &&
         a.firstProductLine == b.firstProductLine;
}

std::string StoreText(const DeviceDescription& d) {
  return "#" + std::to_string(d.SerialNumber) + " " + d.ModelName + " firmware " +
         std::to_string(d.firmwareNumber);
}

}  // namespace pellin
