// Test helpers, win32 half: the real file system, registry and processes.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>

#include "zuvoze/platform/registry.h"
#include "zuvoze/platform/system.h"
#include "zuvoze/testsupport.h"

namespace zuvoze::testing {
namespace {

// Read-only is cleared first because DeleteFileA refuses read-only files. A reparse point such as
// a junction is removed as the link itself and never entered, so its target is left alone;
// DeleteFileA fails on a folder link and RemoveDirectoryA then removes it.
void removeTree(const std::string& path) {
  DWORD a = GetFileAttributesA(path.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return;
  if (a & FILE_ATTRIBUTE_READONLY) SetFileAttributesA(path.c_str(), a & ~FILE_ATTRIBUTE_READONLY);
  if ((a & FILE_ATTRIBUTE_DIRECTORY) == 0 || (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    if (!DeleteFileA(path.c_str())) RemoveDirectoryA(path.c_str());
    return;
  }
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((path + "\\*").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      std::string n = fd.cFileName;
      if (n != "." && n != "..") removeTree(path + "\\" + n);
    } while (FindNextFileA(h, &fd));
    FindClose(h);
  }
  RemoveDirectoryA(path.c_str());
}

bool isSeparator(char c) { return c == '\\' || c == '/'; }

struct NoCase {
  // Names compare without case, as Windows treats variable names; "Path" and "PATH" are one key.
  bool operator()(const std::string& a, const std::string& b) const {
    return std::lexicographical_compare(
        a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
          return std::toupper(static_cast<unsigned char>(x)) <
                 std::toupper(static_cast<unsigned char>(y));
        });
  }
};

// The environment block of this process with the given variables set in it,
// sorted by name as the system keeps it.
std::string environmentBlock(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::map<std::string, std::string, NoCase> vars;
  std::vector<std::string> hidden;  // "=C:=C:\..." entries: per-drive folders
  if (char* env = GetEnvironmentStringsA()) {
    for (const char* p = env; *p != '\0'; p += std::strlen(p) + 1) {
      std::string entry = p;
      // The search starts at 1 so a name beginning with '=' is not split at that first character;
      // such entries, and any with no '=', are kept verbatim.
      size_t eq = entry.find('=', 1);
      if (entry[0] == '=' || eq == std::string::npos) {
        hidden.push_back(entry);
      } else {
        vars[entry.substr(0, eq)] = entry.substr(eq + 1);
      }
    }
    FreeEnvironmentStringsA(env);
  }
  for (const auto& kv : extra) {
    // Erasing first lets the caller's spelling of the name replace the old one, since assigning
    // through the map would keep the key already stored.
    vars.erase(kv.first);
    vars[kv.first] = kv.second;
  }
  std::string block;
  // Hidden entries go first, then the sorted variables, each ended by its own NUL; the final extra
  // NUL ends the block.
  for (const auto& h : hidden) block += h + '\0';
  for (const auto& kv : vars) block += kv.first + "=" + kv.second + '\0';
  block += '\0';
  return block;
}


}  // namespace

TempDir::TempDir() {
  char base[MAX_PATH + 1];
  DWORD n = GetTempPathA(sizeof base, base);
  // GetTempPathA returns the length without the NUL; zero, or a length that does not fit, falls
  // back to "C:\".
  std::string root = (n > 0 && n < sizeof base) ? std::string(base, n) : std::string("C:\\");
  while (root.size() > 3 && isSeparator(root.back())) root.pop_back();
  if (!isSeparator(root.back())) root += '\\';
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 1000; ++attempt) {
    char name[80];
    // Process id and tick count in hex plus a process-wide counter make the name; on a collision
    // it tries again, up to 1000 times, and any other error stops at once and throws.
    std::snprintf(name, sizeof name, "zuvoze-test-%lx-%lx-%u", GetCurrentProcessId(),
                  GetTickCount(), ++counter);
    std::string candidate = root + name;
    if (CreateDirectoryA(candidate.c_str(), nullptr)) {
      path_ = candidate;
      return;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  throw std::runtime_error("cannot create a temporary folder under " + root);
}

TempDir::~TempDir() { removeTree(path_); }

// Unlike the posix half, relative is appended unchanged.
std::string TempDir::sub(const std::string& relative) const { return path_ + "\\" + relative; }

void makeDirs(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || isSeparator(path[i])) {
      // Skip the drive ("C:") and the separators of a UNC or rooted start.
      if (i >= 1 && (path[i - 1] == ':' || isSeparator(path[i - 1]))) continue;
      // E.g. "C:\a\b": i=2 is skipped after ':', then "C:\a" and "C:\a\b" are made; errors such as
      // an existing folder are ignored.
      CreateDirectoryA(path.substr(0, i).c_str(), nullptr);
    }
  }
}

std::string readFile(const std::string& path) {
  // Sharing read, write and delete lets a file still held open by another process be read.
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::string();
  std::string out;
  char buf[65536];
  DWORD got = 0;
  while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
  CloseHandle(h);
  return out;
}

void writeFile(const std::string& path, const std::string& bytes) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    throw std::runtime_error("cannot write " + path + ": " + std::to_string(GetLastError()));
  DWORD written = 0;
  // An empty string skips WriteFile, since CREATE_ALWAYS has already made or truncated the file.
  bool ok = bytes.empty() ||
            (WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
             written == bytes.size());
  CloseHandle(h);
  if (!ok) throw std::runtime_error("cannot write " + path);
}

bool exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::vector<std::string> listDir(const std::string& path) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((path + "\\*").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      std::string n = fd.cFileName;
      if (n != "." && n != "..") names.push_back(n);
    } while (FindNextFileA(h, &fd));
    FindClose(h);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The C runtime keeps its own copy of the environment (getenv reads it) and
// the system has the process block (child processes get it): set both.
void setEnv(const std::string& name, const std::string& value) {
  _putenv_s(name.c_str(), value.c_str());
  SetEnvironmentVariableA(name.c_str(), value.c_str());
}

void unsetEnv(const std::string& name) {
  // An empty value removes the variable from the C runtime's copy; nullptr deletes it from the
  // process block.
  _putenv_s(name.c_str(), "");
  SetEnvironmentVariableA(name.c_str(), nullptr);
}

std::string temporaryFileName(const std::string& target, unsigned long pid, int counter) {
  (void)target;  // named by the process and a counter only
  char name[64];
  // E.g. pid 0x1a4 and counter 2 give "~zvz1a4.2.tmp".
  std::snprintf(name, sizeof name, "~zvz%lx.%d.tmp", pid, counter);
  return name;
}

unsigned long currentProcessId() { return GetCurrentProcessId(); }

std::string builtProgram(const std::string& name) {
  return plat::programFolder() + "\\" + name + ".exe";
}

RunResult runProgram(const std::string& exe, const std::string& args,
                     const std::vector<std::pair<std::string, std::string>>& env, int timeoutMs,
                     const std::string& workDir) {
  RunResult result;
  // The program path is quoted as the first token so blanks in it survive; args is appended
  // unchanged for the child to parse.
  std::string line = "\"" + exe + "\"";
  if (!args.empty()) line += " " + args;
  // CreateProcessA may write into the command line, so it gets a writable copy.
  std::vector<char> cmd(line.begin(), line.end());
  cmd.push_back('\0');
  std::string block = environmentBlock(env);
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  // Under Wine a start right after the previous run of the same program has
  // been seen to fail now and then; a few tries tell that from a real failure.
  bool started = false;
  for (int attempt = 0; attempt < 5 && !started; ++attempt) {
    if (attempt > 0) Sleep(200);
    // Without CREATE_UNICODE_ENVIRONMENT the block is read as ANSI text, the form environmentBlock
    // builds.
    started = CreateProcessA(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                             &block[0], workDir.empty() ? nullptr : workDir.c_str(), &si,
                             &pi) != 0;
  }
  if (!started) {
    std::fprintf(stderr, "runProgram: cannot start %s: error %lu\n", exe.c_str(),
                 static_cast<unsigned long>(GetLastError()));
    return result;
  }
  // Only the process handle is waited on, so the thread handle is closed at once.
  CloseHandle(pi.hThread);
  // A negative timeout waits without limit.
  DWORD wait = WaitForSingleObject(pi.hProcess, timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
  if (wait != WAIT_OBJECT_0) {
    // After termination the process gets up to 10 s to end; exitCode stays -1 and only timedOut
    // reports the outcome.
    TerminateProcess(pi.hProcess, 1);
    WaitForSingleObject(pi.hProcess, 10000);
    result.timedOut = true;
  } else {
    DWORD code = 0;
    if (GetExitCodeProcess(pi.hProcess, &code)) result.exitCode = static_cast<int>(code);
  }
  CloseHandle(pi.hProcess);
  return result;
}

// Keys are cleared before the test as well as after it, so leftovers from an earlier run are not
// met.
TestRegistry::TestRegistry(std::vector<std::string> keys) : keys_(std::move(keys)) { clear(); }

TestRegistry::~TestRegistry() { clear(); }

// The real registry is shared: remove what the test may meet, in both views.
void TestRegistry::clear() {
  for (const auto& key : keys_) {
    // Both views are cleared because 32-bit and 64-bit programs see separate trees under
    // HKLM\SOFTWARE.
    plat::regDeleteTree(plat::hklm(), key, plat::RegView::View64);
    plat::regDeleteTree(plat::hklm(), key, plat::RegView::View32);
  }
}

}  // namespace zuvoze::testing
