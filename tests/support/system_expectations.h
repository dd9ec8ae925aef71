// What the tests expect that each system says in its own way: the words of
// its errors, its null device, the stop reason a test may ask for and how
// the trace writes it, a key phrase of the advice for a port in use. The
// rest of every test is the same on Linux and on Windows.
#pragma once

#include <string_view>

#ifdef _WIN32
#include "platform/windows/stop_reasons.h"
#else
#include <cerrno>
#include <csignal>
#endif

namespace pellin::testing {

#ifdef _WIN32
inline constexpr std::string_view kNullDevice = "NUL";
inline constexpr int kNoSuchDirectoryError = 3;  // ERROR_PATH_NOT_FOUND
// Ctrl+C, through the console control handler.
inline constexpr int kStopReason = kStopReasonControlBase + 0;
inline constexpr std::string_view kStopReasonTrace = "stop: Ctrl+C";
inline constexpr std::string_view kPortInUseAdvice = "Another program is using COM";
#else
inline constexpr std::string_view kNullDevice = "/dev/null";
inline constexpr int kNoSuchDirectoryError = ENOENT;
inline constexpr int kStopReason = SIGTERM;
inline constexpr std::string_view kStopReasonTrace = "stop signal SIGTERM";
inline constexpr std::string_view kPortInUseAdvice = "dialout";
#endif

}  // namespace pellin::testing
