#include "endurance/answer_keys.h"

#include <string>

#include "console/keyboard.h"
#include "console/screen_ops.h"

namespace pellin {

uint8_t AskKey(EnduranceState& p, bool echo) {
  uint8_t code = 0;
  if (echo) {
    code = WaitKey(p);
  } else {
    code = p.console.ReadKeyCode();
    if (code == 0) {
      p.console.ReadKeyCode();
      return 0;
    }
  }
  if (code == 255 && p.console.Device().InputFailed()) return kEsc;
  if (code == kEsc || code == 0) return code;
  const auto upper = UpperChar(code);
  if (echo) p.console.Write(std::string(1, static_cast<char>(upper)));
  return upper;
}

}  // namespace pellin
