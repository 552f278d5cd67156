// The posix backend's lock between writers of a folder: a lock file that
// exists only while held, openable only by those who may write the folder.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "posix_util.h"
#include "zuvoze/platform/errors.h"

namespace zuvoze::plat::posix {

namespace {

// Read and write for the owner, and for group and others where the folder
// lets them write.
mode_t lockModeFor(const struct stat& folder) {
  mode_t mode = S_IRUSR | S_IWUSR;
  if ((folder.st_mode & S_IWGRP) != 0) mode |= S_IRGRP | S_IWGRP;
  if ((folder.st_mode & S_IWOTH) != 0) mode |= S_IROTH | S_IWOTH;
  return mode;
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

uint32_t FolderWriteLock::acquire(const std::string& path, uint32_t waitMs) {
  release();
  struct stat folder;
  if (::stat(folderOf(path).c_str(), &folder) != 0) return fail(errno, path);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  long pauseNs = 200000;  // a writer holds the lock for milliseconds: look again soon
  for (;;) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      // Ours: the access that fits the folder, and its owner where we may.
      if (geteuid() == 0) {
        if (fchown(fd, folder.st_uid, folder.st_gid) != 0) {
          // Keeps root as owner; the bits below still apply.
        }
      } else if ((folder.st_mode & (S_IWGRP)) != 0) {
        if (fchown(fd, static_cast<uid_t>(-1), folder.st_gid) != 0) {
          // Not a member of the folder's group: the group bits are moot.
        }
      }
      if (fchmod(fd, lockModeFor(folder)) != 0) {
        int err = errno;
        ::unlink(path.c_str());
        ::close(fd);
        return fail(err, path);
      }
    } else if (errno == EEXIST) {
      // Held (or left by a holder that died): take it over when it is free.
      // It may vanish between the two opens, or belong to a writer whose
      // rights we lack; either way, try again until the bound.
      fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0 && errno != ENOENT && errno != EACCES) return fail(errno, path);
    } else {
      return fail(errno, path);
    }
    if (fd >= 0) {
      if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        // Still the file of that name? A holder removes it on release, after
        // which the name may be a new lock of another writer.
        struct stat mine, named;
        if (fstat(fd, &mine) == 0 && ::stat(path.c_str(), &named) == 0 && sameFile(mine, named)) {
          fd_ = fd;
          path_ = path;
          owner_ = getpid();
          return kOk;
        }
        ::close(fd);
        continue;
      }
      int err = errno;
      ::close(fd);
      if (err != EWOULDBLOCK && err != EINTR) return fail(err, path);
    }
    if (std::chrono::steady_clock::now() >= deadline) return failCode(kErrSharingViolation);
    struct timespec pause = {0, pauseNs};
    nanosleep(&pause, nullptr);
    if (pauseNs < 5000000) pauseNs *= 2;
  }
}

void FolderWriteLock::release() {
  if (fd_ < 0) return;
  // Removed while still held, so that whoever waits on this file sees that
  // it is gone and takes the name anew. A forked child that ends leaves the
  // name alone: the lock is its parent's.
  if (getpid() == owner_) ::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
  path_.clear();
}

}  // namespace zuvoze::plat::posix
