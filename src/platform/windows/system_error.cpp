#include "platform/system_error.h"

#include <windows.h>

namespace pellin {

std::string SystemErrorText(int error) {
  char* text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(error), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
      reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = length > 0 && text != nullptr ? std::string(text, length) : std::string();
  if (text != nullptr) LocalFree(text);
  // The system's text ends in a full stop and a line end; the callers add
  // their own.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  if (message.empty()) message = "system error " + std::to_string(error);
  return message;
}

int SystemErrorFromText(std::string_view text, int otherwise) {
  // The codes a file or a port can be refused with lie well below this.
  for (int error = 1; error < 1300; ++error) {
    if (text == SystemErrorText(error)) return error;
  }
  return otherwise;
}

}  // namespace pellin
