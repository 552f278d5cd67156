// System information on posix.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <vector>

#include "posix_util.h"
#include "zuvoze/platform/system.h"

namespace zuvoze::plat {
namespace {

std::mutex g_mutex;
std::vector<std::string> g_args;
bool g_instanceChecked = false;
bool g_otherInstance = false;

// The folder of the instance marks: fixed, whoever runs the program and
// whatever its environment, and root's alone, so no other user can make or
// open a mark there.
const char* const kInstanceFolder = "/run/zuvoze";

std::string selfPath() {
  char buf[PATH_MAX + 1];
  ssize_t n = readlink("/proc/self/exe", buf, PATH_MAX);
  if (n <= 0) return std::string();
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace

void initProcess(int argc, char** argv) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_args.clear();
  for (int i = 0; i < argc; ++i) g_args.emplace_back(argv[i] != nullptr ? argv[i] : "");
}

std::string windowsFolder() {
  const char* w = std::getenv("ZUVOZE_WINDIR");
  return (w != nullptr && *w != '\0') ? w : "C:\\Windows";
}

std::string systemFolder() {
  std::string w = windowsFolder();
  if (!w.empty() && (w.back() == '\\' || w.back() == '/')) return w + "System32";
  return w + "\\System32";
}

std::string getEnv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  return v != nullptr ? v : "";
}

std::string programPath() { return selfPath(); }

std::string programFolderNative() {
  std::string p = selfPath();
  std::string::size_type slash = p.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : p.substr(0, slash);
}

std::string programName() {
  std::string p = selfPath();
  std::string name = p.substr(p.find_last_of('/') + 1);
  std::string::size_type dot = name.find_last_of('.');
  return (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
}

std::string commandLineText() {
  std::lock_guard<std::mutex> lock(g_mutex);
  std::string text;
  for (size_t i = 1; i < g_args.size(); ++i) {
    if (i > 1) text += ' ';
    text += g_args[i];
  }
  return text;
}

// The mark of the running instance: a lock on a file in the instance folder
// named after the executable's resolved path (one per installed program, not
// per user or session). It is held for the life of the process, closed on exec
// so that started children do not inherit it, and removed at exit. A copy that
// cannot take the mark (a user other than root, or a folder that is not
// root's alone) is told that another instance runs: it must not run unguarded.
bool previousInstanceRunningNative() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_instanceChecked) return g_otherInstance;
  g_instanceChecked = true;
  g_otherInstance = true;
  char resolved[PATH_MAX];
  const std::string self = selfPath();
  if (self.empty() || realpath(self.c_str(), resolved) == nullptr) return true;
  if (::mkdir(kInstanceFolder, 0755) != 0 && errno != EEXIST) return true;
  struct stat st;
  if (::lstat(kInstanceFolder, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0 ||
      (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return true;
  uint64_t hash = 1469598103934665603ull;  // FNV-1a of the resolved path
  for (const char* c = resolved; *c != '\0'; ++c) {
    hash ^= static_cast<unsigned char>(*c);
    hash *= 1099511628211ull;
  }
  char name[96];
  std::snprintf(name, sizeof name, "%s/instance-%016llx.lock", kInstanceFolder,
                static_cast<unsigned long long>(hash));
  static posix::FolderWriteLock mark;  // released (and removed) at exit
  g_otherInstance = mark.acquire(name, 0) != 0;
  return g_otherInstance;
}

}  // namespace zuvoze::plat
