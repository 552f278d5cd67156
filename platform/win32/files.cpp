// Files and folders through the system's own calls (ANSI forms).
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "zuvoze/platform/files.h"

namespace zuvoze::plat {
namespace {

uint32_t fail() {
  DWORD e = GetLastError();
  return e != 0 ? e : ERROR_INVALID_FUNCTION;
}

uint32_t failWith(uint32_t code) {
  SetLastError(code);
  return code;
}

// The folder part of a path, with its separator ("" for a bare name).
std::string folderOf(const std::string& path) {
  size_t cut = path.find_last_of("\\/:");
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

// Scratch files are named "~zvz" + process id in hex + "." + counter + ".tmp"
// and live beside their target, so that the final step stays within one
// volume and cannot be seen half done.
const char kTempPrefix[] = "~zvz";

std::string tempBeside(const std::string& target) {
  static std::atomic<unsigned> counter{0};
  char name[64];
  std::snprintf(name, sizeof name, "%s%lx.%u.tmp", kTempPrefix, GetCurrentProcessId(), ++counter);
  return folderOf(target) + name;
}

uint32_t writeAll(HANDLE h, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD chunk = static_cast<DWORD>(bytes.size() - done > 0x40000000 ? 0x40000000
                                                                       : bytes.size() - done);
    DWORD written = 0;
    if (!WriteFile(h, bytes.data() + done, chunk, &written, nullptr)) return fail();
    if (written == 0) return failWith(ERROR_HANDLE_DISK_FULL);
    done += written;
  }
  return 0;
}

// A read-only file refuses to be replaced or written, as on Windows (where
// some file systems, and Wine run by root, would let a rename over it pass).
bool readOnlyFile(const std::string& path) {
  DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
         (a & FILE_ATTRIBUTE_READONLY) != 0;
}

// The access list (DACL) of a file as a self-relative security descriptor;
// empty when it cannot be read (a file system without access lists).
std::vector<char> accessOf(const std::string& path) {
  DWORD need = 0;
  GetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &need);
  std::vector<char> sd(need);
  if (need == 0 ||
      !GetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, sd.data(), need, &need))
    sd.clear();
  return sd;
}

// Puts an access list on a file. (SetFileSecurityA, not SetNamedSecurityInfoA:
// Wine reports success for the latter and changes nothing.)
bool putAccess(const std::string& path, std::vector<char>& sd) {
  return sd.empty() || SetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, sd.data());
}

// A security descriptor that gives the current user alone full access and
// inherits nothing from the folder: the scratch file is private until it has
// the access its content must have.
class PrivateAccess {
 public:
  PrivateAccess() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    DWORD need = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &need);
    user_.resize(need);
    bool ok = need > 0 && GetTokenInformation(token, TokenUser, user_.data(), need, &need);
    CloseHandle(token);
    if (!ok) return;
    PSID sid = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
    acl_.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid));
    PACL acl = reinterpret_cast<PACL>(acl_.data());
    ready_ = InitializeAcl(acl, static_cast<DWORD>(acl_.size()), ACL_REVISION) &&
             AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid) &&
             InitializeSecurityDescriptor(&sd_, SECURITY_DESCRIPTOR_REVISION) &&
             SetSecurityDescriptorDacl(&sd_, TRUE, acl, FALSE) &&
             SetSecurityDescriptorControl(&sd_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    sa_.nLength = sizeof sa_;
    sa_.lpSecurityDescriptor = &sd_;
    sa_.bInheritHandle = FALSE;
  }
  SECURITY_ATTRIBUTES* attributes() { return ready_ ? &sa_ : nullptr; }

 private:
  std::vector<char> user_, acl_;
  SECURITY_DESCRIPTOR sd_{};
  SECURITY_ATTRIBUTES sa_{};
  bool ready_ = false;
};

// The one way a file is replaced on this backend (copies and text files; the
// profile functions and the registry are the system's own). The data goes into
// a private scratch file beside the target, is flushed, and then takes the
// target's place in one step:
//  * an existing target is replaced by ReplaceFile, which keeps its security
//    descriptor and attributes; its access list and its hidden, system and
//    archive attributes are also put on the scratch file first, so that a
//    system whose ReplaceFile is a plain rename (Wine) keeps them as well. A folder, a read-only file or one this process may not
//    write is refused with 5 (access denied) or the sharing error;
//  * a new target takes the access list and the hidden, system and archive
//    attributes of model when one is given (a copy's source; never its
//    read-only attribute), else what its folder gives a new file.
uint32_t replaceFile(const std::string& target, const std::string& data, const std::string& model) {
  const DWORD attrs = GetFileAttributesA(target.c_str());
  const bool exists = attrs != INVALID_FILE_ATTRIBUTES;
  if (exists) {
    if ((attrs & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0)
      return failWith(ERROR_ACCESS_DENIED);
    HANDLE probe = CreateFileA(target.c_str(), GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE) return fail();
    CloseHandle(probe);
  }
  const std::string accessFrom = exists ? target : model;
  PrivateAccess privateAccess;
  const std::string temp = tempBeside(target);
  HANDLE h = CreateFileA(temp.c_str(), GENERIC_WRITE, 0,
                         accessFrom.empty() ? nullptr : privateAccess.attributes(), CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail();
  uint32_t rc = writeAll(h, data);
  if (rc == 0 && !FlushFileBuffers(h)) rc = fail();
  CloseHandle(h);
  if (rc == 0 && !accessFrom.empty()) {
    std::vector<char> sd = accessOf(accessFrom);
    if (!putAccess(temp, sd)) rc = fail();
    const DWORD from = GetFileAttributesA(accessFrom.c_str());
    if (rc == 0 && from != INVALID_FILE_ATTRIBUTES)
      SetFileAttributesA(temp.c_str(), from & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                               FILE_ATTRIBUTE_ARCHIVE));
  }
  if (rc == 0 && exists) {
    if (!ReplaceFileA(target.c_str(), temp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                      nullptr, nullptr))
      rc = fail();
  } else if (rc == 0) {
    if (!MoveFileExA(temp.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) rc = fail();
  }
  if (rc != 0) {
    SetFileAttributesA(temp.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(temp.c_str());
    return failWith(rc);
  }
  return 0;
}

// Whether a process with this id runs.
bool processRuns(DWORD pid) {
  HANDLE p = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (p == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;  // there, but not ours to ask
  DWORD code = 0;
  bool runs = GetExitCodeProcess(p, &code) && code == STILL_ACTIVE;
  CloseHandle(p);
  return runs;
}

}  // namespace

bool fileExists(const std::string& path) {
  DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool folderExists(const std::string& path) {
  DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

uint32_t createFolder(const std::string& path) {
  return CreateDirectoryA(path.c_str(), nullptr) ? 0 : fail();
}

uint32_t copyFile(const std::string& from, const std::string& to) {
  std::string data;
  if (uint32_t rc = readTextFile(from, &data)) return rc;
  return replaceFile(to, data, from);
}

uint32_t moveFile(const std::string& from, const std::string& to) {
  return MoveFileA(from.c_str(), to.c_str()) ? 0 : fail();
}

uint32_t deleteFile(const std::string& path, bool force) {
  DWORD a = INVALID_FILE_ATTRIBUTES;
  if (force) {
    a = GetFileAttributesA(path.c_str());
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY) != 0 &&
        (a & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      SetFileAttributesA(path.c_str(), a & ~FILE_ATTRIBUTE_READONLY);
    } else {
      a = INVALID_FILE_ATTRIBUTES;
    }
  }
  if (DeleteFileA(path.c_str())) return 0;
  uint32_t e = fail();
  if (a != INVALID_FILE_ATTRIBUTES) SetFileAttributesA(path.c_str(), a);  // left as it was
  return failWith(e);
}

uint32_t writeTextFile(const std::string& path, const std::string& content,
                       const std::string& accessOf) {
  return replaceFile(path, content, accessOf);
}

uint32_t appendTextFile(const std::string& path, const std::string& text, bool create) {
  if (readOnlyFile(path)) return failWith(ERROR_ACCESS_DENIED);
  HANDLE h = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         create ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail();
  uint32_t rc = writeAll(h, text);
  CloseHandle(h);
  return rc == 0 ? 0 : failWith(rc);
}

bool fileIdentity(const std::string& path, FileIdentity* out) {
  // The stamps prove the content once the last change lies this far back
  // (100 ns units): well above the clock tick of any file system.
  const int64_t kSettledMargin = 20000000;
  FILETIME now;
  GetSystemTimeAsFileTime(&now);  // taken before the stamps are read
  HANDLE h = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    fail();
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info;
  FILE_BASIC_INFO basic;
  bool ok = GetFileInformationByHandle(h, &info) &&
            GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic);
  uint32_t e = ok ? 0 : fail();
  CloseHandle(h);
  if (!ok) {
    failWith(e);
    return false;
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    failWith(ERROR_ACCESS_DENIED);
    return false;
  }
  auto join = [](DWORD high, DWORD low) {
    return (static_cast<uint64_t>(high) << 32) | low;
  };
  out->volume = info.dwVolumeSerialNumber;
  out->file = join(info.nFileIndexHigh, info.nFileIndexLow);
  out->size = join(info.nFileSizeHigh, info.nFileSizeLow);
  out->written = static_cast<int64_t>(
      join(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime));
  out->changed = basic.ChangeTime.QuadPart;
  out->settled =
      out->changed <= static_cast<int64_t>(join(now.dwHighDateTime, now.dwLowDateTime)) -
                          kSettledMargin;
  return true;
}

uint32_t readTextFile(const std::string& path, std::string* content) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail();
  std::string data;
  char buf[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(h, buf, sizeof buf, &got, nullptr)) {
      uint32_t e = fail();
      CloseHandle(h);
      return failWith(e);
    }
    if (got == 0) break;
    data.append(buf, got);
  }
  CloseHandle(h);
  if (content != nullptr) content->swap(data);
  return 0;
}

uint32_t readLines(const std::string& path, std::vector<std::string>* lines) {
  std::string data;
  uint32_t rc = readTextFile(path, &data);
  if (rc != 0) return rc;
  std::vector<std::string> out;
  size_t start = 0;
  size_t i = 0;
  while (i < data.size()) {
    char c = data[i];
    if (c == '\r' || c == '\n') {
      out.push_back(data.substr(start, i - start));
      i += (c == '\r' && i + 1 < data.size() && data[i + 1] == '\n') ? 2 : 1;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < data.size()) out.push_back(data.substr(start));
  if (lines != nullptr) lines->swap(out);
  return 0;
}

void removeStaleTemporaryFiles(const std::string& folder, std::vector<std::string>* removed) {
  std::string dir = folder;
  if (!dir.empty() && dir.back() != '\\' && dir.back() != '/') dir += '\\';
  WIN32_FIND_DATAA found;
  HANDLE find = FindFirstFileA((dir + kTempPrefix + "*.tmp").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return;
  std::vector<std::string> stale;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
    const char* p = found.cFileName + sizeof kTempPrefix - 1;
    char* end = nullptr;
    unsigned long pid = std::strtoul(p, &end, 16);
    if (end == p || *end != '.') continue;
    if (!processRuns(static_cast<DWORD>(pid))) stale.push_back(found.cFileName);
  } while (FindNextFileA(find, &found));
  FindClose(find);
  for (const std::string& name : stale) {
    SetFileAttributesA((dir + name).c_str(), FILE_ATTRIBUTE_NORMAL);
    if (DeleteFileA((dir + name).c_str()) && removed != nullptr) removed->push_back(name);
  }
}

std::string shortPath(const std::string& path) {
  DWORD size = MAX_PATH;
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::vector<char> buf(size + 1, '\0');
    DWORD n = GetShortPathNameA(path.c_str(), buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return std::string();
    if (n < buf.size()) return std::string(buf.data(), n);
    size = n;  // the size needed, with its NUL
  }
  return std::string();
}

std::string hostPath(const std::string& path) { return path; }

TextStream::~TextStream() { close(); }

uint32_t TextStream::open(const std::string& path, Mode mode) {
  close();
  if (readOnlyFile(path)) return failWith(ERROR_ACCESS_DENIED);
  DWORD access = mode == Mode::CreateOverwrite ? GENERIC_WRITE : FILE_APPEND_DATA;
  DWORD disposition = mode == Mode::CreateOverwrite ? CREATE_ALWAYS
                      : mode == Mode::Append        ? OPEN_EXISTING
                                                    : OPEN_ALWAYS;
  // Others may read the log while it is written, and move it once closed.
  HANDLE h = CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail();
  handle_ = reinterpret_cast<std::intptr_t>(h);
  return 0;
}

uint32_t TextStream::write(const std::string& text) {
  if (!isOpen()) return failWith(ERROR_INVALID_HANDLE);
  // WriteFile goes straight to the system: nothing is held back in this process.
  return writeAll(reinterpret_cast<HANDLE>(handle_), text);
}

uint32_t TextStream::writeLine(const std::string& text) { return write(text + "\r\n"); }

void TextStream::close() {
  if (isOpen()) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

bool TextStream::isOpen() const { return handle_ != -1; }

}  // namespace zuvoze::plat

namespace zuvoze::plat {

std::string fullPath(const std::string& path) {
  DWORD size = MAX_PATH;
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::vector<char> buf(size + 1, '\0');
    DWORD n = GetFullPathNameA(path.c_str(), static_cast<DWORD>(buf.size()), buf.data(), nullptr);
    if (n == 0) return path;
    if (n < buf.size()) return std::string(buf.data(), n);
    size = n;  // the size needed, with its NUL
  }
  return path;
}

}  // namespace zuvoze::plat
