// Files on posix: Windows-style paths mapped onto the host's file system.
//
// A backslash is a separator; "X:" maps to $ZUVOZE_DRIVE_X (default "/"); each
// name is resolved without regard to letter case against what exists, so
// "VelkMobile.ini" finds "VELKMobile.ini". Copies and text files are replaced
// through replaceFile (posix_util.h) and flushed to the disk with their folder.
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "posix_util.h"
#include "zuvoze/platform/errors.h"
#include "zuvoze/platform/faults.h"
#include "zuvoze/platform/files.h"

namespace zuvoze::plat {
namespace posix {

std::string mapPath(const std::string& path) {
  std::string s = path;
  for (char& c : s) {
    if (c == '\\') c = '/';
  }
  if (s.size() >= 2 && std::isalpha(static_cast<unsigned char>(s[0])) && s[1] == ':') {
    std::string var = "ZUVOZE_DRIVE_";
    // A lower-case drive letter reads the same variable, so "c:" also uses ZUVOZE_DRIVE_C.
    var += static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
    const char* root = std::getenv(var.c_str());
    std::string r = (root != nullptr && *root != '\0') ? root : "/";
    s = r + "/" + s.substr(2);
  }
  // Collapse repeated separators; drop a trailing one (but keep the root).
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// Wall-clock time in nanoseconds. It uses CLOCK_REALTIME, not a monotonic clock, because
// fileIdentity compares it with file change stamps, which are wall-clock times.
int64_t nowNs() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Keeps writing after partial writes and retries EINTR. On any other error it returns false and
// leaves errno for the caller to read; a size of 0 gives true at once.
bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

namespace {

// Uses lstat, so a dangling symbolic link still counts as present and resolveCase keeps its exact
// spelling.
bool lexists(const std::string& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0;
}

// The entry of folder dir whose name equals name without regard to ASCII letter
// case; the first in byte order when several do. Empty when there is none.
std::string findNoCase(const std::string& dir, const std::string& name) {
  // An empty dir means the current folder. A folder that cannot be opened gives the empty text,
  // which resolveCase reads as no match.
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return std::string();
  std::string best;
  while (dirent* e = readdir(d)) {
    if (strcasecmp(e->d_name, name.c_str()) == 0) {
      // Of several matches, the lowest in byte order is chosen, so the result does not depend on
      // readdir order: "A.INI" wins over "a.ini".
      if (best.empty() || std::strcmp(e->d_name, best.c_str()) < 0) best = e->d_name;
    }
  }
  closedir(d);
  return best;
}

// Matches a path against what exists one component at a time. An exact name is kept and any other
// is replaced by its case-insensitive match. With only "/data/VELKMobile.ini" on disk,
// "/data/VelkMobile.ini" resolves to it. At the first component with no match, the rest is
// appended as written, so a file about to be created keeps the caller's spelling.
std::string resolveCase(const std::string& mapped) {
  // Fast path: a path that already exists as written needs no folder scans.
  if (mapped.empty() || lexists(mapped)) return mapped;
  std::string result;
  size_t pos = 0;
  if (mapped[0] == '/') {
    result = "/";
    pos = 1;
  }
  while (pos <= mapped.size()) {
    size_t slash = mapped.find('/', pos);
    std::string comp = mapped.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
    std::string rest = slash == std::string::npos ? std::string() : mapped.substr(slash);
    // Empty components and "." or ".." are copied as they are and never searched.
    if (comp.empty() || comp == "." || comp == "..") {
      result += comp;
    } else {
      std::string candidate = result + comp;
      if (!lexists(candidate)) {
        // The first component of a relative path is searched in the current folder.
        std::string dir = result.empty() ? std::string(".") : result;
        std::string found = findNoCase(dir, comp);
        if (found.empty()) return result + comp + rest;  // nothing further exists
        comp = found;
      }
      result += comp;
    }
    if (slash == std::string::npos) break;
    result += '/';
    pos = slash + 1;
  }
  return result;
}

}  // namespace

// Reads the whole file. fstat runs on the open descriptor, so the stat describes the file that was
// actually read. A folder gives kErrAccessDenied. Reading runs to end of file rather than to
// st_size, so a file that grows meanwhile is still read in full. *content and *stOut change only
// on success.
uint32_t readAll(const std::string& host, std::string* content, struct stat* stOut) {
  int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errno, host);
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return failCode(kErrAccessDenied);
  }
  std::string data;
  if (st.st_size > 0) data.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // errno is saved before close, which may change it.
      int err = errno;
      ::close(fd);
      return fail(err, host);
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (stOut != nullptr) *stOut = st;
  content->swap(data);
  return kOk;
}

}  // namespace posix

using posix::fail;
using posix::failCode;

std::string hostPath(const std::string& path) { return posix::resolveCase(posix::mapPath(path)); }

bool fileExists(const std::string& path) {
  // A trailing separator names a folder. Without this check, mapPath would strip the separator and
  // stat would find a file of that name.
  if (!path.empty() && (path.back() == '\\' || path.back() == '/')) return false;  // names a folder
  struct stat st;
  // stat follows symbolic links, so a link to a file counts as a file.
  return stat(hostPath(path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool folderExists(const std::string& path) {
  struct stat st;
  return stat(hostPath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

uint32_t createFolder(const std::string& path) {
  std::string host = hostPath(path);
  beforeMutation("createFolder", host);
  // Creates one level only; missing parents give an error. 0777 is reduced by the umask.
  if (::mkdir(host.c_str(), 0777) != 0) return fail(errno, host);
  return kOk;
}

uint32_t copyFile(const std::string& from, const std::string& to) {
  std::string src = hostPath(from);
  std::string dst = hostPath(to);
  std::string data;
  struct stat st;
  // The source is read into memory before any mutation hook runs, so a missing source changes
  // nothing. Its stat goes to replaceFile together with the data.
  if (uint32_t rc = posix::readAll(src, &data, &st)) return rc;
  beforeMutation("copy", dst);
  return posix::replaceFile(dst, data, &st, posix::Flush::Yes);
}

uint32_t moveFile(const std::string& from, const std::string& to) {
  std::string src = hostPath(from);
  std::string dst = hostPath(to);
  struct stat st;
  if (lstat(src.c_str(), &st) != 0) return fail(errno, src);
  // An existing destination, even a dangling link since lstat is used, is refused with
  // kErrAlreadyExists rather than replaced.
  if (lstat(dst.c_str(), &st) == 0) return failCode(kErrAlreadyExists);
  beforeMutation("move", dst);
  if (::rename(src.c_str(), dst.c_str()) == 0) return kOk;
  if (errno != EXDEV) return fail(errno, dst);
  // Another file system: copy, then remove the source.
  if (uint32_t rc = copyFile(from, to)) return rc;
  if (::unlink(src.c_str()) != 0) return fail(errno, src);
  return kOk;
}

uint32_t deleteFile(const std::string& path, bool force) {
  std::string host = hostPath(path);
  struct stat st;
  // lstat, so a symbolic link is itself removed and its target is left alone.
  if (lstat(host.c_str(), &st) != 0) return fail(errno, host);
  if (S_ISDIR(st.st_mode)) return failCode(kErrAccessDenied);
  // Without force, a read-only file is refused.
  if (!force && posix::readOnly(st)) return failCode(kErrAccessDenied);
  // Another user's file that this process may not write is not removed either
  // (force only clears the read-only attribute, which its owner may do).
  if (!S_ISLNK(st.st_mode) && !posix::mayWrite(host, st) &&
      !(force && posix::readOnly(st) && (geteuid() == 0 || st.st_uid == geteuid())))
    return failCode(kErrAccessDenied);
  beforeMutation("delete", host);
  if (::unlink(host.c_str()) != 0) return fail(errno, host);
  return kOk;
}

// When accessOf is non-empty and exists, its stat is passed to replaceFile as a model; otherwise
// replaceFile gets nullptr.
uint32_t writeTextFile(const std::string& path, const std::string& content,
                       const std::string& accessOf) {
  std::string host = hostPath(path);
  struct stat model;
  const bool haveModel = !accessOf.empty() && stat(hostPath(accessOf).c_str(), &model) == 0;
  beforeMutation("write", host);
  return posix::replaceFile(host, content, haveModel ? &model : nullptr, posix::Flush::Yes);
}

uint32_t appendTextFile(const std::string& path, const std::string& text, bool create) {
  std::string host = hostPath(path);
  struct stat st;
  // An existing folder, or a file this process may not write, is refused before opening. A missing
  // file with create false fails at open with ENOENT.
  if (stat(host.c_str(), &st) == 0 && (S_ISDIR(st.st_mode) || !posix::mayWrite(host, st)))
    return failCode(kErrAccessDenied);
  beforeMutation("append", host);
  int fd = ::open(host.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | (create ? O_CREAT : 0), 0666);
  if (fd < 0) return fail(errno, host);
  struct stat before, after;
  const bool stamped = fstat(fd, &before) == 0;
  bool ok = posix::writeAll(fd, text.data(), text.size());
  // errno is taken right after the write, before fstat and close can change it.
  int err = errno;
  // A profile engine that keeps a parse of the file extends it by the text.
  if (ok && stamped && fstat(fd, &after) == 0) posix::profileFileAppended(host, before, text, after);
  ::close(fd);
  return ok ? kOk : fail(err, host);
}

uint32_t readTextFile(const std::string& path, std::string* content) {
  // Bytes come back as stored, with no line-end conversion.
  return posix::readAll(hostPath(path), content, nullptr);
}

uint32_t readLines(const std::string& path, std::vector<std::string>* lines) {
  std::string data;
  if (uint32_t rc = readTextFile(path, &data)) return rc;
  lines->clear();
  std::string line;
  for (size_t i = 0; i < data.size(); ++i) {
    char c = data[i];
    // CR, LF and CRLF each end a line: "a\r\n\nb" gives "a", "", "b".
    if (c == '\r' || c == '\n') {
      lines->push_back(line);
      line.clear();
      if (c == '\r' && i + 1 < data.size() && data[i + 1] == '\n') ++i;
    } else {
      line += c;
    }
  }
  // A final line without a break is kept only when it is non-empty, so a trailing break adds no
  // empty line, and an empty file gives no lines.
  if (!line.empty()) lines->push_back(line);
  return kOk;
}

void removeStaleTemporaryFiles(const std::string& folder, std::vector<std::string>* removed) {
  posix::removeStaleTemporaryFiles(hostPath(folder), removed);
}

bool fileIdentity(const std::string& path, FileIdentity* out) {
  // The error is recorded through fail or failCode, and the function returns false.
  const int64_t now = posix::nowNs();  // taken before the stamps are read
  // The path as written names the file in the common case; only a miss needs
  // the search without regard to letter case.
  std::string host = posix::mapPath(path);
  struct stat st;
  int rc = stat(host.c_str(), &st);
  if (rc != 0) {
    host = hostPath(path);
    rc = stat(host.c_str(), &st);
  }
  if (rc != 0) {
    fail(errno, host);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    failCode(kErrAccessDenied);
    return false;
  }
  auto ns = [](const struct timespec& t) {
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
  };
  // Device and inode together identify the file, whatever its name.
  out->volume = static_cast<uint64_t>(st.st_dev);
  out->file = static_cast<uint64_t>(st.st_ino);
  out->size = static_cast<uint64_t>(st.st_size);
  out->written = ns(st.st_mtim);
  out->changed = ns(st.st_ctim);
  // settled holds when the last status change is at least kStampTrustMarginNs older than now. now
  // is read before stat, so the stamps are never compared with a time taken after them.
  out->settled = out->changed <= now - posix::kStampTrustMarginNs;
  return true;
}

// There are no short names on posix: an existing path is returned as given, anything else, empty
// input included, gives the empty text.
std::string shortPath(const std::string& path) {
  struct stat st;
  if (path.empty() || stat(hostPath(path).c_str(), &st) != 0) return std::string();
  return path;
}

TextStream::~TextStream() { close(); }

// Any stream already open is closed first. Append without create fails on a missing file. handle_
// is set only on success, so after a failed open isOpen() is false.
uint32_t TextStream::open(const std::string& path, Mode mode) {
  close();
  std::string host = hostPath(path);
  int flags = O_WRONLY | O_CLOEXEC;
  switch (mode) {
    case Mode::CreateOverwrite: flags |= O_CREAT | O_TRUNC; break;
    case Mode::Append: flags |= O_APPEND; break;
    case Mode::AppendOrCreate: flags |= O_APPEND | O_CREAT; break;
  }
  struct stat st;
  // As in appendTextFile, a folder or an unwritable file is refused before open.
  if (stat(host.c_str(), &st) == 0 && (S_ISDIR(st.st_mode) || !posix::mayWrite(host, st)))
    return failCode(kErrAccessDenied);
  beforeMutation("open", host);
  int fd = ::open(host.c_str(), flags, 0666);
  if (fd < 0) return fail(errno, host);
  handle_ = fd;
  return kOk;
}

uint32_t TextStream::write(const std::string& text) {
  // Writing without a successful open gives kErrInvalidHandle.
  if (handle_ < 0) return failCode(kErrInvalidHandle);
  beforeMutation("writeStream", std::string());
  if (!posix::writeAll(static_cast<int>(handle_), text.data(), text.size())) return fail(errno);
  return kOk;
}

// Lines end with CRLF, as on Windows.
uint32_t TextStream::writeLine(const std::string& text) { return write(text + "\r\n"); }

// Safe to call repeatedly: after the first call handle_ is -1.
void TextStream::close() {
  if (handle_ >= 0) {
    ::close(static_cast<int>(handle_));
    handle_ = -1;
  }
}

bool TextStream::isOpen() const { return handle_ >= 0; }

}  // namespace zuvoze::plat

namespace zuvoze::plat {

// Makes the path absolute against the working folder, then resolves "." and ".." by name:
// "/a/b/../c/./d" gives "/a/c/d". ".." at the root stays at the root, and nothing left gives "/".
// If getcwd fails, the relative host path is returned unchanged.
std::string fullPath(const std::string& path) {
  std::string host = hostPath(path);
  if (host.empty() || host[0] != '/') {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return host;
    host = std::string(cwd) + "/" + host;
  }
  // Resolve "." and ".." by name, as Windows does (links are not followed).
  std::vector<std::string> parts;
  size_t pos = 0;
  while (pos <= host.size()) {
    size_t next = host.find('/', pos);
    if (next == std::string::npos) next = host.size();
    std::string part = host.substr(pos, next - pos);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    pos = next + 1;
  }
  std::string out;
  for (const std::string& part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}

}  // namespace zuvoze::plat
