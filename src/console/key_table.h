// The key table: which key code a key press gives, by its modifiers.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/console_device.h"

namespace bcrt {

// A translation below 0x100 is the byte delivered; 0x100 + n is the special
// key with second code n. std::nullopt: the key is ignored in that state.
std::optional<uint16_t> TranslateKey(const pellin::InputEvent& event);

inline constexpr uint16_t kSpecial = 0x100;

}  // namespace bcrt
