// The one way a file is replaced on posix, shared by the file operations, the
// INI engine and the registry store, and the removal of the temporary files
// that a killed process left behind.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "posix_util.h"
#include "zuvoze/platform/errors.h"

namespace zuvoze::plat::posix {
namespace {

const char kTempMark[] = ".zvtmp-";
std::atomic<unsigned> g_tempCounter{0};

mode_t defaultMode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

std::string baseOf(const std::string& host) {
  std::string::size_type slash = host.find_last_of('/');
  return slash == std::string::npos ? host : host.substr(slash + 1);
}

// Gives fd the owner and group; true when it has them afterwards.
bool giveOwner(int fd, const struct stat& now, uid_t uid, gid_t gid) {
  if (now.st_uid == uid && now.st_gid == gid) return true;
  return fchown(fd, uid, gid) == 0;
}

// Makes the new file's access what the result must have: the existing file's
// owner, group and mode, or those of the model for a new file. False (errno
// set) when that cannot be done without widening anyone's access.
bool takeAccess(int fd, const struct stat* existing, const struct stat* model) {
  struct stat now;
  if (fstat(fd, &now) != 0) return false;
  if (existing != nullptr) {
    if (!giveOwner(fd, now, existing->st_uid, existing->st_gid)) {
      errno = EACCES;  // the file would change hands: not ours to replace
      return false;
    }
    return fchmod(fd, existing->st_mode & 07777) == 0;
  }
  if (model == nullptr) return fchmod(fd, defaultMode()) == 0;
  mode_t mode = (model->st_mode & 0777) | S_IWUSR;  // no read-only bit for a copy
  if (!giveOwner(fd, now, model->st_uid, model->st_gid)) {
    // Not root: the copy stays ours. Keep the group if we may, else give the
    // group nothing rather than pass its rights to a group of ours.
    if (now.st_gid != model->st_gid && fchown(fd, static_cast<uid_t>(-1), model->st_gid) != 0)
      mode &= ~static_cast<mode_t>(070);
  }
  return fchmod(fd, mode) == 0;
}

// Best effort: the rename is done and visible; a folder that cannot be
// synced (some file systems refuse) does not undo it.
void syncFolder(const std::string& folder) {
  int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return;
  (void)fsync(dfd);
  ::close(dfd);
}

bool processRuns(long pid) {
  if (pid <= 0 || pid > 0x7fffffffL) return false;
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// The process id in a temporary file's name, or -1 when it is none of ours.
long ownerPidOf(const char* name) {
  if (name[0] != '.') return -1;
  const char* mark = std::strstr(name, kTempMark);
  if (mark == nullptr) return -1;
  const char* p = mark + sizeof kTempMark - 1;
  char* end = nullptr;
  long pid = std::strtol(p, &end, 10);
  if (end == p || *end != '-') return -1;
  const char* counter = end + 1;
  if (*counter == '\0' || std::strspn(counter, "0123456789") != std::strlen(counter)) return -1;
  return pid;
}

}  // namespace

std::string folderOf(const std::string& host) {
  std::string::size_type slash = host.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return host.substr(0, slash);
}

bool readOnly(const struct stat& st) { return (st.st_mode & S_IWUSR) == 0; }

bool mayWrite(const std::string& host, const struct stat& st) {
  return !readOnly(st) && faccessat(AT_FDCWD, host.c_str(), W_OK, AT_EACCESS) == 0;
}

uint32_t replaceFile(const std::string& host, const std::string& data, const struct stat* model,
                     Flush flush, struct stat* written) {
  struct stat existing;
  const bool exists = lstat(host.c_str(), &existing) == 0;
  if (!exists && errno != ENOENT) return fail(errno, host);
  if (exists && (S_ISDIR(existing.st_mode) || S_ISLNK(existing.st_mode) || !mayWrite(host, existing)))
    return failCode(kErrAccessDenied);

  const std::string folder = folderOf(host);
  std::string base = baseOf(host).substr(0, 200);  // room for the mark within a name's limit
  const std::string tmp = folder + "/." + base + kTempMark + std::to_string(getpid()) + "-" +
                          std::to_string(g_tempCounter++);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(errno, host);
  bool ok = writeAll(fd, data.data(), data.size()) &&
            takeAccess(fd, exists ? &existing : nullptr, model) &&
            (flush == Flush::No || fsync(fd) == 0) && (written == nullptr || fstat(fd, written) == 0);
  int err = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && ::rename(tmp.c_str(), host.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    ::unlink(tmp.c_str());
    return fail(err, host);
  }
  if (flush == Flush::Yes) syncFolder(folder);
  return kOk;
}

void removeStaleTemporaryFiles(const std::string& folder, std::vector<std::string>* removed) {
  DIR* d = opendir(folder.c_str());
  if (d == nullptr) return;
  std::vector<std::string> stale;
  while (dirent* e = readdir(d)) {
    long pid = ownerPidOf(e->d_name);
    if (pid >= 0 && !processRuns(pid)) stale.push_back(e->d_name);
  }
  closedir(d);
  for (const std::string& name : stale) {
    const std::string path = folder + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::unlink(path.c_str()) == 0 && removed != nullptr) removed->push_back(name);
  }
}

}  // namespace zuvoze::plat::posix
