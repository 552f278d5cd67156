// Internal helpers of the posix backend: errno to Windows codes, path mapping.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace zuvoze::plat::posix {

// The Windows error code that stands for an errno value.
uint32_t winError(int err);
// Sets lastError() to winError(err) and returns it. For ENOENT, a missing
// parent folder gives 3 (path not found) instead of 2, as Windows does.
uint32_t fail(int err, const std::string& hostPath = std::string());
uint32_t failCode(uint32_t code);

// Writes all of data to fd (retrying short writes); false with errno set.
bool writeAll(int fd, const char* data, size_t size);

// hostPath without the letter-case resolution (drive mapping and separators only).
std::string mapPath(const std::string& path);

// An exclusive lock that writers of a folder take through a lock file in it.
// The lock file exists only while the lock is held (release removes it), and
// is made so that only those who may write the folder can open it: read and
// write for its owner, and for group and others only where the folder lets
// them write; created by root, it belongs to the folder's owner and group.
// So nobody who cannot write what the lock protects can hold it, and a lock
// file left by a holder that died is taken over by the next writer.
class FolderWriteLock {
 public:
  FolderWriteLock() = default;
  ~FolderWriteLock() { release(); }
  FolderWriteLock(const FolderWriteLock&) = delete;
  FolderWriteLock& operator=(const FolderWriteLock&) = delete;

  // Takes the lock on the lock file at path (in the folder it protects),
  // trying for at most waitMs milliseconds. 0, 32 (sharing violation) when it
  // stayed held by another for the whole wait, or the error of opening it.
  uint32_t acquire(const std::string& path, uint32_t waitMs);
  void release();
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  std::string path_;
  int owner_ = 0;  // the process that took it
};

// The bound of every wait for a lock of the posix backend (10 seconds; tests
// shorten it through setLockWaitForTest).
uint32_t lockWaitMs();

}  // namespace zuvoze::plat::posix
