#include "platform/windows/com_serial.h"

#include <algorithm>
#include <cstdlib>

namespace pellin {
namespace {

// While a reply is due the queue is looked at every millisecond: a reply
// then costs no more time than on Linux. Long after the last command only
// bytes nobody waits for can come (a late reply, noise), and a look every
// 20 ms is plenty.
constexpr int64_t kReplyDueMs = 2000;
constexpr int64_t kQuickLookMs = 1;
constexpr int64_t kIdleLookMs = 20;

}  // namespace

std::string ComPathFor(uint16_t port) {
  const std::string variable = "PELLIN_COM" + std::to_string(port);
  if (const char* path = std::getenv(variable.c_str()); path != nullptr && *path != '\0') {
    return path;
  }
  // The \\.\ form names every COM port, the ones above 9 included.
  return "\\\\.\\COM" + std::to_string(port);
}

DCB LineDcb(DCB dcb, const LineSettings& settings) {
  dcb.DCBlength = sizeof dcb;
  dcb.BaudRate = settings.baud;
  dcb.ByteSize = settings.dataBits >= 5 && settings.dataBits <= 8 ? settings.dataBits : 8;
  const char parity = static_cast<char>(
      settings.parity >= 'a' && settings.parity <= 'z' ? settings.parity - 32 : settings.parity);
  dcb.Parity = parity == 'E' ? EVENPARITY : parity == 'O' ? ODDPARITY : NOPARITY;
  dcb.fParity = dcb.Parity != NOPARITY;
  dcb.StopBits = settings.stopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
  dcb.fBinary = TRUE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  dcb.fAbortOnError = FALSE;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  return dcb;
}

int ComSerial::Open(const LineSettings& settings) {
  Close();
  vanished_ = false;
  // No sharing: the port is ours alone while it is open.
  const HANDLE port = CreateFileA(path_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (port == INVALID_HANDLE_VALUE) return static_cast<int>(GetLastError());
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(port, &dcb)) {
    const auto error = static_cast<int>(GetLastError());
    CloseHandle(port);
    return error;
  }
  dcb = LineDcb(dcb, settings);
  if (!SetCommState(port, &dcb)) {
    // A port that carries no parity (a pseudo-terminal behind an emulated
    // port, a network serial bridge) refuses the settings as a whole with
    // "the parameter is incorrect" while its line works; the bytes are the
    // same without parity. Anything else is the port's own refusal.
    const DWORD error = GetLastError();
    if (error != ERROR_INVALID_PARAMETER) {
      CloseHandle(port);
      return static_cast<int>(error);
    }
  }
  // Reads return at once with what is there; writes may take the time the
  // line needs (a command is a few bytes), but no more than a second.
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.WriteTotalTimeoutMultiplier = 10;
  timeouts.WriteTotalTimeoutConstant = 1000;
  SetCommTimeouts(port, &timeouts);
  // A port that opens but cannot report its queue is not there (an adapter
  // pulled while its name is still known).
  COMSTAT status{};
  DWORD errors = 0;
  if (!ClearCommError(port, &errors, &status)) {
    const auto error = static_cast<int>(GetLastError());
    CloseHandle(port);
    return error;
  }
  PurgeComm(port, PURGE_RXCLEAR | PURGE_TXCLEAR);
  port_ = port;
  return 0;
}

void ComSerial::Lost() {
  vanished_ = true;
  rx_pos_ = rx_len_ = 0;
}

size_t ComSerial::BytesWaiting() {
  if (rx_pos_ < rx_len_) return rx_len_ - rx_pos_;
  if (port_ == INVALID_HANDLE_VALUE || vanished_) return 0;
  COMSTAT status{};
  DWORD errors = 0;
  if (!ClearCommError(port_, &errors, &status)) {
    Lost();
    return 0;
  }
  return status.cbInQue;
}

int ComSerial::ReadByte(uint8_t& byte) {
  if (rx_pos_ >= rx_len_) {
    // Whatever has come is taken in one read.
    rx_pos_ = rx_len_ = 0;
    if (port_ == INVALID_HANDLE_VALUE || vanished_) return 0;
    DWORD got = 0;
    if (!ReadFile(port_, rx_.data(), static_cast<DWORD>(rx_.size()), &got, nullptr)) {
      Lost();
      return 0;
    }
    if (got == 0) return 0;
    rx_len_ = got;
  }
  byte = rx_[rx_pos_++];
  return 1;
}

size_t ComSerial::Write(std::string_view bytes) {
  if (port_ == INVALID_HANDLE_VALUE || vanished_) return 0;
  last_write_ms_ = GetTickCount64();
  size_t written = 0;
  while (written < bytes.size()) {
    DWORD n = 0;
    if (!WriteFile(port_, bytes.data() + written, static_cast<DWORD>(bytes.size() - written), &n,
                   nullptr)) {
      Lost();
      break;
    }
    if (n == 0) break;  // the write time-out: the line does not take bytes
    written += n;
  }
  return written;
}

void ComSerial::Purge() {
  rx_pos_ = rx_len_ = 0;
  if (port_ != INVALID_HANDLE_VALUE && !vanished_) {
    PurgeComm(port_, PURGE_RXCLEAR | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_TXABORT);
  }
}

void ComSerial::Close() {
  rx_pos_ = rx_len_ = 0;
  await_ = 1;
  if (port_ == INVALID_HANDLE_VALUE) return;
  CloseHandle(port_);
  port_ = INVALID_HANDLE_VALUE;
}

bool ComSerial::InputReady() {
  if (rx_pos_ < rx_len_) return true;
  return BytesWaiting() >= await_;
}

void ComSerial::AwaitBytes(size_t count) { await_ = std::clamp<size_t>(count, 1, rx_.size()); }

int64_t ComSerial::RecheckWithinMs() const {
  if (port_ == INVALID_HANDLE_VALUE || vanished_) return -1;
  const uint64_t since = GetTickCount64() - last_write_ms_;
  return since < static_cast<uint64_t>(kReplyDueMs) ? kQuickLookMs : kIdleLookMs;
}

}  // namespace pellin
