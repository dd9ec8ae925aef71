#include "platform/system_error.h"

#include <cstring>

namespace pellin {

std::string SystemErrorText(int error) { return std::strerror(error); }

}  // namespace pellin
