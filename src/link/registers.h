// Every PLC register the tool touches, named for what it means to the
// device. Relay numbers go on the wire in decimal without leading zeros, so
// the monitor label "0500" is relay 500.
#pragma once

#include <cstdint>

namespace pellin::reg {

// Relays: the sensor and switch inputs shown by the monitor table.
inline constexpr int32_t kCarouselP0 = 0;            // "P0"
inline constexpr int32_t kCarouselPn = 1;            // "Pn"
inline constexpr int32_t kGateClosedSwitch = 2;      // "GtClse"
inline constexpr int32_t kGateOpenSwitch = 3;        // "GtOpen"
inline constexpr int32_t kInput4 = 4;                // unlabelled input
inline constexpr int32_t kFrontDoor = 5;             // "F.Door"
inline constexpr int32_t kSwitch2E0 = 6;             // "SW 2E0"
inline constexpr int32_t kSwitch2E1 = 7;             // "SW 2E1"
inline constexpr int32_t kSwitch2E2 = 8;             // "SW 2E2"
inline constexpr int32_t kSwitch2E3 = 9;             // "SW 2E3"
inline constexpr int32_t kPlateOnShovelSensor = 10;  // "PltShv"
inline constexpr int32_t kTurnIn = 11;               // "TrnIn"; ends the SMC lift exercise
inline constexpr int32_t kShovelFront = 12;          // "ShFrnt"
inline constexpr int32_t kShovelBack = 13;           // "ShBk"
inline constexpr int32_t kTurnOut = 14;              // "TrnOut"; lift may be written while on
inline constexpr int32_t kZInitSwitch = 15;          // "z-Init"
inline constexpr int32_t kRotationEnable = 500;      // "Rot.EN"
inline constexpr int32_t kGateEnable = 501;          // "GateEN"
inline constexpr int32_t kRotationDirection = 502;   // "Rot.Dir"
inline constexpr int32_t kGateDirection = 503;       // "GateDir"
inline constexpr int32_t kCarouselDrive = 504;       // "CarDrive"
inline constexpr int32_t kLed = 505;                 // "LED"
inline constexpr int32_t kAccess = 1100;             // "Acs."
inline constexpr int32_t kKeyValid = 1104;           // "KeyVld"

// Relays: strokes of the component tests.
inline constexpr int32_t kShovelStroke = 1401;     // firmware above 7000
inline constexpr int32_t kTurnStroke = 1402;       // firmware above 7000
inline constexpr int32_t kNeighbourPlate = 1609;   // carousels above 40 positions
inline constexpr int32_t kShovelStrokeOld = 1701;  // firmware 7000 or less
inline constexpr int32_t kTurnStrokeOld = 1702;    // firmware 7000 or less
inline constexpr int32_t kDirectTransfer = 1703;

// Relays: the device's state and the access procedures.
inline constexpr int32_t kCarouselActive = 1801;
inline constexpr int32_t kMacroRelay1810 = 1810;  // set by macro "P", reset by "L"
inline constexpr int32_t kPlateOnShovel = 1812;
inline constexpr int32_t kPlateAtTransferStation = 1813;
inline constexpr int32_t kErrorFlag = 1814;
inline constexpr int32_t kPlateReady = 1815;
inline constexpr int32_t kSystemReset = 1900;
inline constexpr int32_t kGateOpen = 1901;
inline constexpr int32_t kGateClose = 1902;
inline constexpr int32_t kEndAccess = 1903;
inline constexpr int32_t kLoad = 1904;
inline constexpr int32_t kUnload = 1905;
inline constexpr int32_t kShovelToTransferStation = 1906;
inline constexpr int32_t kTransferStationToShovel = 1907;  // also the "Shaker" row
inline constexpr int32_t kPick = 1908;
inline constexpr int32_t kPlace = 1909;
inline constexpr int32_t kReady = 1915;

// Relays: the model.
inline constexpr int32_t kClimateVariant0 = 3000;
inline constexpr int32_t kClimateVariant1 = 3001;
inline constexpr int32_t kClimateVariant2 = 3002;
inline constexpr int32_t kClimateVariant3 = 3003;
inline constexpr int32_t kProductLine = 3011;
inline constexpr int32_t kTwoCarousels = 3012;
inline constexpr int32_t kTurnUnitBusy = 6901;

// Timers.
inline constexpr int32_t kShovelTimer = 12;
inline constexpr int32_t kTurnTimer = 13;
inline constexpr int32_t kRotationTimer = 20;
// The shovel's timers by what they tell: run out while the shovel stands at
// the front (T12) or at the back (T13).
inline constexpr int32_t kShovelFrontTimer = 12;
inline constexpr int32_t kShovelBackTimer = 13;

// DM words.
inline constexpr uint16_t kAccessCassette = 0;  // also the carousel target
inline constexpr uint16_t kRotationalPosition = 1;
inline constexpr uint16_t kAccessValue = 2;
inline constexpr uint16_t kAccessLevel = 5;
inline constexpr uint16_t kLiftTarget = 6;
inline constexpr uint16_t kLiftBase = 20;
inline constexpr uint16_t kModelSuffixThreshold = 22;
inline constexpr uint16_t kLevelPitch = 23;
inline constexpr uint16_t kLevelCount = 25;
inline constexpr uint16_t kPositionCount = 29;
inline constexpr uint16_t kCassetteCount = 46;
inline constexpr uint16_t kUpperOffset = 47;
inline constexpr uint16_t kSmcCommand50 = 50;
inline constexpr uint16_t kSmcCommand51 = 51;
inline constexpr uint16_t kSetSpeed = 91;
inline constexpr uint16_t kSlopeA = 92;
inline constexpr uint16_t kSlopeB = 93;
inline constexpr uint16_t kFirmwareBuild = 107;
inline constexpr uint16_t kFirmwareNumber = 108;
inline constexpr uint16_t kSerialNumber = 109;
inline constexpr uint16_t kStatistics110 = 110;
inline constexpr uint16_t kStatistics111 = 111;
inline constexpr uint16_t kStatistics115 = 115;
inline constexpr uint16_t kStatistics116 = 116;
inline constexpr uint16_t kStatistics117 = 117;
inline constexpr uint16_t kStatistics118 = 118;
inline constexpr uint16_t kStatistics119 = 119;
inline constexpr uint16_t kStatistics120 = 120;
inline constexpr uint16_t kMacroWord121 = 121;
inline constexpr uint16_t kServiceUnlock = 123;
inline constexpr uint16_t kStatusWord = 200;
inline constexpr uint16_t kStatusBits = 204;
inline constexpr uint16_t kWarningWord = 205;
inline constexpr uint16_t kFirstErrorCounter = 211;
inline constexpr uint16_t kLastErrorCounter = 219;
inline constexpr uint16_t kCassetteTableBase = 250;  // position n is DM250 + n
inline constexpr uint16_t kSmcCommand300 = 300;
inline constexpr uint16_t kSmcCommand301 = 301;
inline constexpr uint16_t kClimateTemperature = 982;
inline constexpr uint16_t kClimateHumidity = 983;
inline constexpr uint16_t kClimateCo2 = 984;
inline constexpr uint16_t kClimateFourth = 985;

// Values.
inline constexpr uint16_t kServiceUnlockValue = 47211;
// SMC 1: DM300 says what the block sets from DM301, DM51 holds the block's
// length, and DM50 sends the block or drives the lift.
inline constexpr uint16_t kSmcSetReference = 35840;  // DM300
inline constexpr uint16_t kSmcSetTarget = 36352;     // DM300
inline constexpr uint16_t kSmcBlockLength = 2;       // DM51
inline constexpr uint16_t kSmcSendBlock = 300;       // DM50
inline constexpr uint16_t kSmcGoReference = 96;      // DM50
inline constexpr uint16_t kSmcGoTarget = 97;         // DM50

}  // namespace pellin::reg
