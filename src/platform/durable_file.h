// The files that must outlive the program: the data file, the access and
// climate records, the line trace, the report page.
//
// A test may run for days, and its files are its record: each is created new
// (an old one is never overwritten) or appended to, every addition is written
// whole, and Sync puts what was written on the disk before the program goes
// on. Bytes are written as given, in binary: a CR LF stays CR LF on every
// system.
//
// Errors are the system's own codes (errno on Linux, GetLastError on
// Windows); SystemErrorText (platform/operating_system.h) says them in words.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pellin {

class DurableFile {
 public:
  DurableFile() = default;
  ~DurableFile() { Close(); }
  DurableFile(DurableFile&& other) noexcept;
  DurableFile& operator=(DurableFile&& other) noexcept;
  DurableFile(const DurableFile&) = delete;
  DurableFile& operator=(const DurableFile&) = delete;

  // Creates the file, failing (with the code IsAlreadyExists tells) when
  // a file of that name exists. 0 or the system's error code.
  int CreateNew(const std::string& path);
  // Opens the file for appending, creating it if needed. 0 or the error.
  int OpenAppend(const std::string& path);
  // Creates the file or empties an existing one. 0 or the error.
  int CreateOrTruncate(const std::string& path);

  // Writes all the bytes, in one system call where the system takes them
  // at once. 0 or the error (the file stays open).
  int Write(std::string_view bytes);
  // Puts what was written on the disk. A file that has no disk under it (a
  // pipe, a device) has nothing to lose: 0.
  int Sync();
  // 0, or the error of the close.
  int Close();

  bool IsOpen() const { return handle_ != kClosed; }
  // Whether the file is a plain file on a disk (not a terminal, pipe or
  // device), and its size when it was opened.
  bool IsRegular() const { return regular_; }
  uint64_t SizeAtOpen() const { return sizeAtOpen_; }

 private:
  static constexpr std::intptr_t kClosed = -1;
  int Opened(std::intptr_t handle);
  std::intptr_t handle_ = kClosed;  // a descriptor or a HANDLE
  bool regular_ = false;
  uint64_t sizeAtOpen_ = 0;
};

// Whether an error of CreateNew means the name is taken.
bool IsAlreadyExists(int error);

// Renames from to to, replacing a file that has that name, in one step.
// 0 or the error.
int RenameOver(const std::string& from, const std::string& to);
// Removes a file; 0 or the error.
int RemoveFile(const std::string& path);

}  // namespace pellin
