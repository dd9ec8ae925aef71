/*
 * Turns errno values into strerror's text and back; the reverse search checks codes 1 to 199 only.
 */
#include "platform/system_error.h"

#include <cstring>

namespace pellin {

std::string SystemErrorText(int error) { return std::strerror(error); }

int SystemErrorFromText(std::string_view text, int otherwise) {
  for (int error = 1; error < 200; ++error) {
    if (text == std::strerror(error)) return error;
  }
  return otherwise;
}

}  // namespace pellin
