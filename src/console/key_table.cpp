#include "console/key_table.h"

#include <array>

namespace bcrt {
namespace {

using pellin::InputEvent;

constexpr uint16_t kNone = 0xFFFF;
constexpr uint16_t S(uint16_t second_code) { return kSpecial | second_code; }

struct KeyRow {
  uint16_t normal, shift, ctrl, alt;
};

// Scan codes of the letters A to Z: what Alt+letter delivers as second code.
constexpr std::array<uint8_t, 26> kLetterScanCodes = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};

// The table by virtual key. The digit row and the punctuation keys follow
// the national keyboard layout the tool was made for; bytes 0x80-0xFF are
// characters of code page 850.
constexpr std::array<KeyRow, 256> BuildTable() {
  std::array<KeyRow, 256> t{};
  for (auto& row : t) row = {kNone, kNone, kNone, kNone};
  t[0x08] = {8, 8, 127, S(0x0E)};
  t[0x09] = {9, S(0x0F), S(0x94), S(0xA5)};
  t[0x0D] = {13, 13, 10, S(0xA6)};
  t[0x1B] = {27, 27, 27, S(0x01)};
  t[0x20] = {32, 32, S(0x03), 32};
  t[0x30] = {'0', '=', kNone, S(0x81)};
  t[0x31] = {'1', '+', kNone, 0xB3};
  t[0x32] = {'2', 0x22, S(0x03), 0x40};
  t[0x33] = {'3', '*', kNone, '#'};
  t[0x34] = {'4', 0x80, kNone, S(0x7B)};
  t[0x35] = {'5', '%', kNone, S(0x7C)};
  t[0x36] = {'6', '&', 0x1E, 0xAA};
  t[0x37] = {'7', '/', kNone, 0x7C};
  t[0x38] = {'8', '(', kNone, 0xBD};
  t[0x39] = {'9', ')', kNone, S(0x80)};
  for (int i = 0; i < 26; ++i) {
    t[0x41 + i] = {static_cast<uint16_t>('a' + i), static_cast<uint16_t>('A' + i),
                   static_cast<uint16_t>(1 + i), S(kLetterScanCodes[static_cast<size_t>(i)])};
  }
  t[0x21] = {S(0x49), S(0x49), S(0x8F), S(0x99)};
  t[0x22] = {S(0x51), S(0x51), S(0x76), S(0xA1)};
  t[0x23] = {S(0x4F), S(0x4F), S(0x75), S(0x9F)};
  t[0x24] = {S(0x47), S(0x47), S(0x77), S(0x97)};
  t[0x25] = {S(0x4B), S(0x4B), S(0x73), S(0x9B)};
  t[0x26] = {S(0x48), S(0x48), S(0x8D), S(0x98)};
  t[0x27] = {S(0x4D), S(0x4D), S(0x74), S(0x9D)};
  t[0x28] = {S(0x50), S(0x50), S(0x91), S(0xA0)};
  t[0x2D] = {S(0x52), S(0x52), S(0x92), S(0xA2)};
  t[0x2E] = {S(0x53), S(0x53), S(0x93), S(0xA3)};
  constexpr uint8_t kPadShift[10] = {0x52, 0x4F, 0x50, 0x51, 0x4B, 0x4C, 0x4D, 0x47, 0x48, 0x49};
  constexpr uint8_t kPadCtrl[10] = {0x92, 0x75, 0x91, 0x76, 0x73, 0x8F, 0x74, 0x77, 0x8D, 0x84};
  for (int i = 0; i < 10; ++i) {
    t[0x60 + i] = {static_cast<uint16_t>('0' + i), S(kPadShift[i]), S(kPadCtrl[i]), kNone};
  }
  t[0x6A] = {'*', '*', S(0x96), S(0x37)};
  t[0x6B] = {'+', '+', S(0x90), S(0x4E)};
  t[0x6D] = {'-', '-', S(0x8E), S(0x4A)};
  t[0x6E] = {'.', '.', S(0x53), S(0x93)};
  t[0x6F] = {'/', '/', S(0x95), S(0xA4)};
  for (int i = 0; i < 10; ++i) {
    t[0x70 + i] = {S(static_cast<uint16_t>(0x3B + i)), S(static_cast<uint16_t>(0x54 + i)),
                   S(static_cast<uint16_t>(0x5E + i)), S(static_cast<uint16_t>(0x68 + i))};
  }
  t[0x7A] = {S(0x85), S(0x87), S(0x89), S(0x8B)};
  t[0x7B] = {S(0x86), S(0x88), S(0x8A), S(0x8C)};
  t[0xDC] = {0x84, 0x8E, 0x1C, '{'};
  t[0xBF] = {0xF5, 0xF8, kNone, S(0x35)};
  t[0xBD] = {'-', '_', 0x1F, S(0x82)};
  t[0xBB] = {'=', '+', kNone, S(0x83)};
  t[0xDB] = {0x27, '?', 0x1B, S(0x1A)};
  t[0xDD] = {kNone, kNone, 0x1D, '~'};
  t[0xBA] = {0x81, 0x9A, kNone, '['};
  t[0xDE] = {0x94, 0x99, kNone, S(0x28)};
  t[0xBC] = {',', ';', kNone, S(0x33)};
  t[0xBE] = {'.', ':', kNone, S(0x34)};
  t[0xC0] = {0xF9, '!', kNone, ']'};
  t[0xDF] = {'$', 0x9C, kNone, '}'};
  t[0xE2] = {'<', '>', kNone, S(0x29)};
  // 0x5B, 0x5C, 0x5D (the system keys) stay "none" in every state.
  return t;
}

constexpr std::array<KeyRow, 256> kTable = BuildTable();

}  // namespace

std::optional<uint16_t> TranslateKey(const InputEvent& event) {
  if (event.vk == pellin::vk::kPacket) {
    // A character typed on a layout with keys this table does not know: it
    // arrives as itself, as the user sees it on the keycap.
    if (event.ch == 0) return std::nullopt;
    return event.ch;
  }
  if (event.vk > 0xFF) return std::nullopt;
  const KeyRow& row = kTable[event.vk];
  uint16_t translation;
  if (event.mods & pellin::kModAlt) {
    translation = row.alt;
  } else if (event.mods & pellin::kModCtrl) {
    translation = row.ctrl;
  } else if (event.mods & pellin::kModShift) {
    translation = row.shift;
  } else if (event.vk >= 'A' && event.vk <= 'Z' && event.ch != 0) {
    // The letter the keyboard reports, so that Caps Lock and the layout apply.
    translation = event.ch;
  } else {
    translation = row.normal;
  }
  if (translation == kNone) return std::nullopt;
  return translation;
}

}  // namespace bcrt
