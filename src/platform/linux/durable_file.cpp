// The durable files on Linux: descriptors, fdatasync, rename.
#include "platform/durable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

namespace pellin {

// Moving leaves other holding kClosed, so only one object ever closes the descriptor; the regular
// flag and size at open are copied as they stand.
DurableFile::DurableFile(DurableFile&& other) noexcept
    : handle_(std::exchange(other.handle_, kClosed)),
      regular_(other.regular_),
      sizeAtOpen_(other.sizeAtOpen_) {}

DurableFile& DurableFile::operator=(DurableFile&& other) noexcept {
  if (this == &other) return *this;
  // Closing first keeps the descriptor this object already held from leaking when it takes over
  // other's.
  Close();
  handle_ = std::exchange(other.handle_, kClosed);
  regular_ = other.regular_;
  sizeAtOpen_ = other.sizeAtOpen_;
  return *this;
}

// A negative handle means open failed, and errno still holds its reason. On success fstat records
// whether the file is regular and its size; if fstat fails, the descriptor is closed and the
// object stays closed.
int DurableFile::Opened(std::intptr_t handle) {
  if (handle < 0) return errno;
  struct stat info {};
  if (::fstat(static_cast<int>(handle), &info) != 0) {
    // Saved before close, which could overwrite errno.
    const int error = errno;
    ::close(static_cast<int>(handle));
    return error;
  }
  handle_ = handle;
  regular_ = S_ISREG(info.st_mode);
  sizeAtOpen_ = static_cast<uint64_t>(info.st_size);
  return 0;
}

int DurableFile::CreateNew(const std::string& path) {
  Close();
  // O_EXCL makes this fail with EEXIST when the path already exists, which IsAlreadyExists tests
  // for.
  return Opened(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
}

int DurableFile::OpenAppend(const std::string& path) {
  Close();
  // Non-blocking: a FIFO named by mistake must not hang the start.
  return Opened(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK, 0644));
}

int DurableFile::CreateOrTruncate(const std::string& path) {
  Close();
  return Opened(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
}

// A short write is continued from where it stopped, and an interrupted one is retried; the result
// is 0 or an errno value.
int DurableFile::Write(std::string_view bytes) {
  if (!IsOpen()) return EBADF;
  while (!bytes.empty()) {
    const ssize_t written = ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return 0;
}

int DurableFile::Sync() {
  if (!IsOpen()) return 0;
  // Retried for as long as a signal interrupts fdatasync.
  while (::fdatasync(static_cast<int>(handle_)) != 0) {
    if (errno == EINTR) continue;
    // A file that cannot be synced (a pipe, a terminal) has nothing to lose.
    if (errno == EINVAL || errno == EROFS) return 0;
    return errno;
  }
  return 0;
}

int DurableFile::Close() {
  if (!IsOpen()) return 0;
  const int fd = static_cast<int>(std::exchange(handle_, kClosed));
  // The handle is cleared before close, so the object counts as closed even when close reports an
  // error; EINTR is taken as success.
  if (::close(fd) != 0 && errno != EINTR) return errno;
  return 0;
}

bool IsAlreadyExists(int error) { return error == EEXIST; }

int RenameOver(const std::string& from, const std::string& to) {
  // Returns 0, or errno on failure.
  return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

}  // namespace pellin
