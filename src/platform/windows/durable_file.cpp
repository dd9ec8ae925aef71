// The durable files on Windows: handles, FlushFileBuffers, MoveFileEx.
#include "platform/durable_file.h"

#include <windows.h>

#include <utility>

namespace pellin {
namespace {

HANDLE AsHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// Others may read the files while the program writes them (a technician
// looks at a running test's file), and the trace may be renamed while open
// (its rotation); nobody else may write them.
constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_DELETE;

}  // namespace

// Takes the handle and leaves the source holding kClosed, so a later Close on the moved-from file
// finds nothing to close.
DurableFile::DurableFile(DurableFile&& other) noexcept
    : handle_(std::exchange(other.handle_, kClosed)),
      regular_(other.regular_),
      sizeAtOpen_(other.sizeAtOpen_) {}

// The self-move check comes first: otherwise Close would shut the very handle about to be taken
// over. This file's own handle is closed before the new one replaces it.
DurableFile& DurableFile::operator=(DurableFile&& other) noexcept {
  if (this == &other) return *this;
  Close();
  handle_ = std::exchange(other.handle_, kClosed);
  regular_ = other.regular_;
  sizeAtOpen_ = other.sizeAtOpen_;
  return *this;
}

// Takes the raw result of CreateFileA, so GetLastError still holds the open's failure here. Only
// disk files count as regular_; for them sizeAtOpen_ is the size found now, and it is 0 for any
// other handle or when the size cannot be read.
int DurableFile::Opened(std::intptr_t handle) {
  const HANDLE file = AsHandle(handle);
  if (file == INVALID_HANDLE_VALUE) return static_cast<int>(GetLastError());
  handle_ = handle;
  regular_ = GetFileType(file) == FILE_TYPE_DISK;
  LARGE_INTEGER size{};
  sizeAtOpen_ = regular_ && GetFileSizeEx(file, &size) ? static_cast<uint64_t>(size.QuadPart) : 0;
  return 0;
}

// CREATE_NEW refuses a file that already exists; IsAlreadyExists recognises that refusal.
int DurableFile::CreateNew(const std::string& path) {
  Close();
  return Opened(reinterpret_cast<std::intptr_t>(CreateFileA(
      path.c_str(), GENERIC_WRITE, kShare, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr)));
}

// OPEN_ALWAYS makes the file when it is missing and keeps its content when it is there.
int DurableFile::OpenAppend(const std::string& path) {
  Close();
  // FILE_APPEND_DATA alone: every write lands at the end, whole.
  return Opened(
      reinterpret_cast<std::intptr_t>(CreateFileA(path.c_str(), FILE_APPEND_DATA, kShare, nullptr,
                                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)));
}

// CREATE_ALWAYS empties a file that exists.
int DurableFile::CreateOrTruncate(const std::string& path) {
  Close();
  return Opened(
      reinterpret_cast<std::intptr_t>(CreateFileA(path.c_str(), GENERIC_WRITE, kShare, nullptr,
                                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)));
}

// WriteFile takes a DWORD length, so a write is cut into pieces of at most 2^30 bytes; 3 GiB goes
// out in three calls. A call that writes nothing ends the loop with ERROR_WRITE_FAULT rather than
// spinning.
int DurableFile::Write(std::string_view bytes) {
  if (!IsOpen()) return ERROR_INVALID_HANDLE;
  while (!bytes.empty()) {
    DWORD written = 0;
    const auto chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    if (!WriteFile(AsHandle(handle_), bytes.data(), chunk, &written, nullptr)) {
      return static_cast<int>(GetLastError());
    }
    if (written == 0) return ERROR_WRITE_FAULT;
    bytes.remove_prefix(written);
  }
  return 0;
}

// Closed handles and handles that are not disk files (a console, a pipe) have nothing to flush and
// report success.
int DurableFile::Sync() {
  if (!IsOpen() || !regular_) return 0;
  return FlushFileBuffers(AsHandle(handle_)) ? 0 : static_cast<int>(GetLastError());
}

// The handle is marked closed before CloseHandle, so even a failed close leaves the object closed.
int DurableFile::Close() {
  if (!IsOpen()) return 0;
  const HANDLE file = AsHandle(std::exchange(handle_, kClosed));
  return CloseHandle(file) ? 0 : static_cast<int>(GetLastError());
}

// Either code counts as "already exists".
bool IsAlreadyExists(int error) {
  return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
}

// The target is replaced if present, and MOVEFILE_WRITE_THROUGH makes the call return only after
// the move has reached the disk.
int RenameOver(const std::string& from, const std::string& to) {
  return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
             ? 0
             : static_cast<int>(GetLastError());
}

int RemoveFile(const std::string& path) {
  return DeleteFileA(path.c_str()) ? 0 : static_cast<int>(GetLastError());
}

}  // namespace pellin
