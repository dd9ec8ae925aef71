#include "shell/identification.h"

#include <optional>

#include "console/keyboard.h"
#include "console/screen_ops.h"
#include "link/kv_link.h"
#include "link/line_trace.h"
#include "link/registers.h"
#include "shell/status_line.h"

namespace pellin {
namespace {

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
    name += f.suffixValue > 10000 ? "SA" : "BT";
  }
  return name;
}

std::string IdentifyDevice(ShellState& p, size_t maxLength) {
  DeviceDescription& s = p.device;
  const uint16_t port = p.menu.ComPort;
  auto read_and_show = [&](uint16_t dm) {
    // A value that did not come is asked for once more: the description
    // read here sets the geometry every test moves the store by.
    std::optional<uint16_t> word = KV_LibN::ReadDMWord(p, port, dm);
    if (!word) word = KV_LibN::ReadDMWord(p, port, dm);
    const uint16_t value = word.value_or(0);
    p.console.Write(std::to_string(value));
    NewLine(p);
    return value;
  };
  s.SerialNumber = read_and_show(reg::kSerialNumber);
  s.firmwareNumber = read_and_show(reg::kFirmwareNumber);
  s.ExtendedStatus = s.firmwareNumber >= 7;
  s.firmwareBuild = read_and_show(reg::kFirmwareBuild);
  s.positionCount = read_and_show(reg::kPositionCount);
  s.levelCount = read_and_show(reg::kLevelCount);
  s.firstProductLine = KV_LibN::ReadRelay(p, port, reg::kProductLine) == "0";
  s.modelSuffixValue = read_and_show(reg::kModelSuffixThreshold);
  s.levelPitch = read_and_show(reg::kLevelPitch);
  PauseTenths(p, 1);

  ModelFacts facts;
  facts.positionCount = s.positionCount;
  facts.levelCount = s.levelCount;
  facts.levelPitch = s.levelPitch;
  facts.suffixValue = s.modelSuffixValue;
  facts.firstProductLine = s.firstProductLine;
  if (facts.firstProductLine) {
    auto on = [&](int32_t relay) { return KV_LibN::ReadRelay(p, port, relay) == "1"; };
    facts.relay3000 = on(reg::kClimateVariant0);
    if (facts.relay3000) {
      facts.relay3003 = on(reg::kClimateVariant3);
    } else {
      facts.relay3001 = on(reg::kClimateVariant1);
      if (!facts.relay3001) facts.relay3002 = on(reg::kClimateVariant2);
    }
  }
  s.ModelName = ModelDesignation(facts).substr(0, maxLength);
  TraceNote(p, "store serial " + std::to_string(s.SerialNumber) + ", model " + s.ModelName + ", " +
                   FirmwareText(s.firmwareNumber, s.firmwareBuild));
  return s.ModelName;
}

}  // namespace pellin
