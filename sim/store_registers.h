// The plate store's registers, as its PLC program knows them.
//
// The simulator keeps its own names for the numbers: it is the device, not
// the tool, and must not lean on the tool's code to know its own wiring.
#pragma once

namespace pellin::sim::store {

// Relays: inputs of the machine, read by the host, written only by the store.
inline constexpr int kHomeSensor = 0;            // "P0": the carousel at position 1
inline constexpr int kInPositionSensor = 1;      // "Pn": the carousel at rest on a position
inline constexpr int kGateClosedSwitch = 2;      // "GtClse"
inline constexpr int kGateOpenSwitch = 3;        // "GtOpen"
inline constexpr int kFrontDoorClosed = 5;       // "F.Door"
inline constexpr int kPlateOnShovelSensor = 10;  // "PltShv"
inline constexpr int kSmcLimit = 11;             // SMC 1 drove the lift past its travel (latched)
inline constexpr int kShovelFront = 12;          // "ShFrnt"
inline constexpr int kShovelBack = 13;           // "ShBk"
inline constexpr int kTurnOut = 14;              // "TrnOut": the turn unit in its rest position
inline constexpr int kLiftLimit = 15;            // "z-Init": the lift ran past its travel (latched)
inline constexpr int kRotationEnabled = 500;     // "Rot.EN"
inline constexpr int kGateEnabled = 501;         // "GateEN"
inline constexpr int kRotationDirection = 502;   // "Rot.Dir"
inline constexpr int kGateDirection = 503;       // "GateDir": 1 while opening
inline constexpr int kCarouselDrive = 504;       // "CarDrive"
inline constexpr int kInteriorLight = 505;       // "LED"
inline constexpr int kAccessRunning = 1100;      // "Acs."
inline constexpr int kServiceKeyValid = 1104;    // "KeyVld"

// Relays: the host's switches and the stroke outputs of the component tests.
inline constexpr int kShovelStroke = 1401;  // firmware above 7000
inline constexpr int kTurnStroke = 1402;
inline constexpr int kNeighbourPlate = 1609;   // carousels above 40 positions
inline constexpr int kShovelStrokeOld = 1701;  // firmware 7000 and below
inline constexpr int kTurnStrokeOld = 1702;
inline constexpr int kDirectTransfer = 1703;
inline constexpr int kCarouselActive = 1801;
inline constexpr int kSwitch1810 = 1810;
inline constexpr int kPlateOnShovel = 1812;
inline constexpr int kPlateAtTransferStation = 1813;
inline constexpr int kErrorFlag = 1814;
inline constexpr int kPlateReady = 1815;

// Relays: the procedures a host starts by setting them.
inline constexpr int kSystemReset = 1900;
inline constexpr int kGateOpen = 1901;
inline constexpr int kGateClose = 1902;
inline constexpr int kEndAccess = 1903;
inline constexpr int kLoad = 1904;
inline constexpr int kUnload = 1905;
inline constexpr int kShovelToStation = 1906;
inline constexpr int kStationToShovel = 1907;  // also the shaker switch
inline constexpr int kPick = 1908;
inline constexpr int kPlace = 1909;
inline constexpr int kReady = 1915;

// Relays: what kind of store this is.
inline constexpr int kClimateVariant0 = 3000;
inline constexpr int kClimateVariant1 = 3001;
inline constexpr int kClimateVariant2 = 3002;
inline constexpr int kClimateVariant3 = 3003;
inline constexpr int kProductLine = 3011;
inline constexpr int kTwoCarousels = 3012;
inline constexpr int kTurnUnitBusy = 6901;

// Timers.
inline constexpr int kShovelFrontTimer = 12;
inline constexpr int kShovelBackTimer = 13;
inline constexpr int kCarouselTimer = 20;

// DM words.
inline constexpr int kTarget = 0;       // cassette, or -c for the cassette table
inline constexpr int kPosition = 1;     // the carousel's rotational position
inline constexpr int kAccessValue = 2;  // the position the last access resolved to
inline constexpr int kLevel = 5;
inline constexpr int kLiftTarget = 6;
inline constexpr int kLiftBase = 20;
inline constexpr int kSuffixThreshold = 22;
inline constexpr int kLevelPitch = 23;
inline constexpr int kLevelCount = 25;
inline constexpr int kPositionCount = 29;
inline constexpr int kCassetteCount = 46;
inline constexpr int kUpperOffset = 47;
inline constexpr int kSmcCommand = 50;
inline constexpr int kSmcWordCount = 51;
inline constexpr int kSetSpeed = 91;
inline constexpr int kSlopeA = 92;
inline constexpr int kSlopeB = 93;
inline constexpr int kFirmwareBuild = 107;
inline constexpr int kFirmware = 108;
inline constexpr int kSerialNumber = 109;
inline constexpr int kHoursLow = 110;
inline constexpr int kHoursHigh = 111;
inline constexpr int kCyclesLow = 115;
inline constexpr int kCyclesHigh = 116;
inline constexpr int kClimateOnLow = 117;
inline constexpr int kClimateOnHigh = 118;
inline constexpr int kReferenceLow = 119;
inline constexpr int kReferenceHigh = 120;
inline constexpr int kServiceUnlock = 123;
inline constexpr int kStatusWord = 200;
inline constexpr int kStatusBits = 204;
inline constexpr int kWarnings = 205;
inline constexpr int kFirstErrorCounter = 211;  // DM211..DM219
inline constexpr int kCassetteTable = 250;      // position p is DM250 + p
inline constexpr int kSmcBlockCommand = 300;
inline constexpr int kSmcBlockValue = 301;
inline constexpr int kTemperature = 982;   // tenths of a degree, signed
inline constexpr int kHumidity = 983;      // tenths of a percent
inline constexpr int kCo2 = 984;           // hundredths of a percent
inline constexpr int kHeaterOutput = 985;  // percent

// Values.
inline constexpr int kServiceUnlockValue = 47211;
inline constexpr int kSmcSetReference = 35840;  // DM300: the counter takes DM301
inline constexpr int kSmcSetTarget = 36352;     // DM300: the target takes DM301
inline constexpr int kSmcSendBlock = 300;       // DM50: hand DM300/301 to SMC 1
inline constexpr int kSmcGoReference = 96;      // DM50
inline constexpr int kSmcGoTarget = 97;         // DM50

// DM204.
inline constexpr int kBitPlateSensor = 0;
inline constexpr int kBitPlateOnShovel = 1;
inline constexpr int kBitPlateAtStation = 2;
inline constexpr int kBitPlateAtStation3 = 3;
inline constexpr int kBitGateOpened = 7;
inline constexpr int kBitGateClosed = 8;
inline constexpr int kBitDoorClosed = 9;
inline constexpr int kBitWarning = 10;
inline constexpr int kBitError = 11;
inline constexpr int kBitSystemInit = 12;
inline constexpr int kBitSmcBusy = 13;
inline constexpr int kBitPlateReady = 14;
inline constexpr int kBitReady = 15;

}  // namespace pellin::sim::store
