/*
 * Reads a one-key answer to the transfer-station question under the given rule.
 */
#include "endurance/answer_keys.h"

namespace pellin {

bool StationAnswer(StationRule rule, uint8_t key) {
  // With kOnlyYes only 'Y' counts; otherwise every key except 'N' counts, including Esc or zero.
  return rule == StationRule::kOnlyYes ? key == 'Y' : key != 'N';
}

}  // namespace pellin
