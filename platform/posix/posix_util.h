// Internal helpers of the posix backend: errno to Windows codes, path mapping,
// and the one way a file is replaced.
#pragma once
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct stat;

namespace zuvoze::plat::posix {

// The Windows error code that stands for an errno value.
uint32_t winError(int err);
// Sets lastError() to winError(err) and returns it. For ENOENT, a missing
// parent folder gives 3 (path not found) instead of 2, as Windows does.
uint32_t fail(int err, const std::string& hostPath = std::string());
uint32_t failCode(uint32_t code);

// Writes all of data to fd (retrying short writes); false with errno set.
bool writeAll(int fd, const char* data, size_t size);
// Reads the whole file at a host path (a folder is refused with 5); a Windows
// error code, with lastError() set. *st gets the file's status when not null.
uint32_t readAll(const std::string& host, std::string* content, struct stat* st);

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

// The folder part of a host path ("." for a bare name, "/" for the root).
std::string folderOf(const std::string& host);

// The read-only attribute of Windows: a file without its owner's write bit.
// Nobody writes such a file, not even root.
bool readOnly(const struct stat& st);

// Whether this process may write the existing file at host that st describes:
// not read-only, and writable for the effective user by the kernel's own rule
// (for root that is every file). A file that this says no to is never
// replaced, changed or appended to, whatever its folder allows.
bool mayWrite(const std::string& host, const struct stat& st);

// How a replacement treats the data it writes.
enum class Flush {
  No,   // the rename alone (the INI engine: like the profile functions of Windows)
  Yes,  // the new file and its folder reach the disk before the call returns
};

// Puts data at host, the one way a file is replaced on this backend (copies,
// text files, the INI engine and the registry store). The data goes into a
// private temporary file beside host (O_CREAT|O_EXCL|O_NOFOLLOW, mode 0600,
// named by tempNamePrefix), which then takes the access the result must have
// and is renamed over host, so host holds the old or the new content at every
// instant and nobody can read the content before it has that access.
//  * An existing host keeps its owner, group and mode. It is not replaced
//    (access denied) when it is a folder or a symbolic link, when this process
//    may not write it (mayWrite), or when its owner and group cannot be given
//    to the new file (another user's file that is writable for us through its
//    group only: the new file would change hands).
//  * A new host takes the owner, group and mode of model when one is given (a
//    copy's source), but never its read-only bit; when its group cannot be
//    given, the group loses its rights rather than pass them to ours. Without
//    a model it gets the process's default mode.
// written, when given, receives the identity of the new file.
uint32_t replaceFile(const std::string& host, const std::string& data, const struct stat* model,
                     Flush flush, struct stat* written = nullptr);

// The temporary files of replaceFile are named "." + the target's name +
// ".zvtmp-" + process id + "-" + a counter. Removes those in folder (a host
// path) whose process no longer runs and appends their names to removed.
void removeStaleTemporaryFiles(const std::string& folder, std::vector<std::string>* removed);
// How long after a file's last change its stamps are taken to prove its
// content: every later change then gets a later change time. The kernel
// stamps changes from a clock that ticks in milliseconds; the margin is well
// above any tick, and above the skew of a network file system.
constexpr int64_t kStampTrustMarginNs = 2000000000;
// CLOCK_REALTIME now, in nanoseconds since the epoch.
int64_t nowNs();

// Tells the profile engine that text was appended to host, with the file's
// stamps (of the appending descriptor) just before and just after the write.
void profileFileAppended(const std::string& host, const struct stat& before,
                         const std::string& text, const struct stat& after);

}  // namespace zuvoze::plat::posix
