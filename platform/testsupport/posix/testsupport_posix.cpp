// Test helpers, posix half.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/inotify.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "zuvoze/platform/files.h"
#include "zuvoze/platform/system.h"
#include "zuvoze/testsupport.h"

namespace zuvoze::testing {
namespace {

// Deletes depth first without following links: lstat sees a symlink as a file, so unlink removes
// the link and never the folder it points to. A path that does not exist is a no-op.
void removeTree(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    // Owner rwx lets a folder that a test made read-only or unlistable still be opened and
    // emptied; without it readdir or the unlinks inside could fail and the tree would stay.
    chmod(path.c_str(), 0700);
    if (DIR* d = opendir(path.c_str())) {
      while (dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        removeTree(path + "/" + e->d_name);
      }
      closedir(d);
    }
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

}  // namespace

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // mkdtemp replaces the six X's with a unique suffix and makes the folder with mode 0700; an
  // empty TMPDIR counts as unset.
  std::string tmpl = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/zuvoze-test-XXXXXX";
  // mkdtemp writes into its argument, so it needs a writable, NUL-terminated copy.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() { removeTree(path_); }

std::string TempDir::sub(const std::string& relative) const {
  std::string r = relative;
  // Backslashes from win32-style test paths become slashes, e.g. "a\b.txt" gives path_ +
  // "/a/b.txt".
  std::replace(r.begin(), r.end(), '\\', '/');
  return path_ + "/" + r;
}

void makeDirs(const std::string& path) {
  std::string host = plat::hostPath(path);
  // Starting at 1 skips the leading slash, and each prefix that ends before a slash is made in
  // turn, e.g. "/t/a/b" tries "/t", "/t/a", then "/t/a/b". mkdir failures, such as a prefix that
  // already exists, are ignored.
  for (size_t i = 1; i <= host.size(); ++i) {
    if (i == host.size() || host[i] == '/') mkdir(host.substr(0, i).c_str(), 0777);
  }
}

std::string readFile(const std::string& path) {
  std::ifstream in(plat::hostPath(path), std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(plat::hostPath(path), std::ios::binary | std::ios::trunc);
  out << bytes;
  // The stream is checked after the write, so a failed open and a failed write both throw.
  if (!out) throw std::runtime_error("cannot write " + path);
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(plat::hostPath(path).c_str(), &st) == 0;
}

std::vector<std::string> listDir(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* d = opendir(plat::hostPath(path).c_str())) {
    while (dirent* e = readdir(d)) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      names.emplace_back(e->d_name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

void setEnv(const std::string& name, const std::string& value) {
  setenv(name.c_str(), value.c_str(), 1);
}

void unsetEnv(const std::string& name) { unsetenv(name.c_str()); }

std::string temporaryFileName(const std::string& target, unsigned long pid, int counter) {
  // E.g. target "a.txt", pid 42 and counter 3 give ".a.txt.zvtmp-42-3".
  return "." + target + ".zvtmp-" + std::to_string(pid) + "-" + std::to_string(counter);
}

unsigned long currentProcessId() { return static_cast<unsigned long>(getpid()); }

std::string builtProgram(const std::string& name) { return plat::programFolder() + "/" + name; }

RunResult runProgram(const std::string& exe, const std::string& args,
                     const std::vector<std::pair<std::string, std::string>>& env, int timeoutMs,
                     const std::string& workDir) {
  std::vector<std::string> argv{plat::hostPath(exe)};
  std::istringstream split(args);
  // Splitting at whitespace knows no quoting, so an argument cannot hold a blank.
  for (std::string a; split >> a;) argv.push_back(a);
  RunResult result;
  pid_t pid = fork();
  // A failed fork returns exitCode -1 with timedOut false.
  if (pid < 0) return result;
  if (pid == 0) {
    // The extra variables are set in the child only, after fork, so the test process keeps its own
    // environment.
    for (const auto& kv : env) setenv(kv.first.c_str(), kv.second.c_str(), 1);
    // 126 and 127 follow the shell's codes for a program that could not be run.
    if (!workDir.empty() && chdir(plat::hostPath(workDir).c_str()) != 0) _exit(126);
    std::vector<char*> cargs;
    // execv wants char* arguments; argv is the child's own copy after fork, so pointing into its
    // strings is allowed.
    for (std::string& a : argv) cargs.push_back(&a[0]);
    cargs.push_back(nullptr);
    execv(cargs[0], cargs.data());
    _exit(127);
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int status = 0;
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      // A program ended by a signal reports 128 plus the signal number, e.g. 137 after SIGKILL
      // (9).
      result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return result;
    }
    if (done < 0 && errno != EINTR) return result;
    // Polling every 5 ms with WNOHANG lets the deadline be checked; after SIGKILL the blocking
    // waitpid reaps the child so it does not stay a zombie.
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      result.timedOut = true;
      return result;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool canRunAsSecondUser() { return geteuid() == 0; }

int runAsSecondUser(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // Groups are dropped first, then the group id, then the user id, since once setresuid has run
    // the process is no longer root and could not change the others.
    const gid_t id = kSecondUserId;
    if (setgroups(0, nullptr) != 0 || setresgid(id, id, id) != 0 || setresuid(id, id, id) != 0)
      _exit(255);
    _exit(body());
  }
  int status = 0;
  // Exit status 255 is the code used above for failing to take the ids, so it is reported as -1,
  // as is a child ended by a signal.
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) == 255) return -1;
  return WEXITSTATUS(status);
}

struct FileWatch::State {
  int fd = -1;
  std::string filter;
  std::map<int, std::string> folders;  // watch descriptor -> folder
  std::atomic<bool> done{false};
  std::thread thread;
  std::vector<Seen> seen;

  void loop() {
    // The buffer is aligned for inotify_event so the casts below read aligned headers.
    alignas(struct inotify_event) char buf[8192];
    while (!done) {
      pollfd p{fd, POLLIN, 0};
      // The 10 ms timeout bounds how long stop() waits for done to be seen.
      if (poll(&p, 1, 10) <= 0) continue;
      ssize_t n = read(fd, buf, sizeof buf);
      for (ssize_t off = 0; off < n;) {
        const auto* e = reinterpret_cast<const struct inotify_event*>(buf + off);
        // Each record is the fixed header plus len bytes of padded name, so the offset moves by
        // both.
        off += static_cast<ssize_t>(sizeof(struct inotify_event) + e->len);
        const std::string name = e->len > 0 ? e->name : "";
        // An empty filter matches every name, since find("") returns 0.
        if (name.find(filter) == std::string::npos) continue;
        const std::string path = folders[e->wd] + "/" + name;
        struct stat st;
        // stat fails when the file is already gone, and such files are skipped; the mask keeps the
        // permission bits plus setuid, setgid and sticky.
        if (stat(path.c_str(), &st) == 0) seen.push_back({path, st.st_mode & 07777u});
      }
    }
  }
};

FileWatch::FileWatch(const std::vector<std::string>& folders, const std::string& nameFilter)
    : state_(new State) {
  state_->fd = inotify_init1(IN_CLOEXEC);
  if (state_->fd < 0) throw std::runtime_error("inotify_init1 failed");
  state_->filter = nameFilter;
  for (const std::string& f : folders) {
    int wd = inotify_add_watch(state_->fd, f.c_str(), IN_CREATE | IN_MOVED_TO);
    if (wd < 0) throw std::runtime_error("cannot watch " + f);
    state_->folders[wd] = f;
  }
  // The thread gets the State pointer, which stays valid until the destructor, and the destructor
  // first joins the thread through stop().
  state_->thread = std::thread([s = state_] { s->loop(); });
}

FileWatch::~FileWatch() {
  stop();
  delete state_;
}

void FileWatch::stop() {
  // Once joined the thread is no longer joinable, so a second stop(), or the destructor after
  // stop(), returns here and does not close fd twice.
  if (!state_->thread.joinable()) return;
  state_->done = true;
  state_->thread.join();
  // The descriptor is closed only after the join, so loop() never polls a closed fd.
  close(state_->fd);
}

const std::vector<FileWatch::Seen>& FileWatch::seen() const { return state_->seen; }

TestRegistry::TestRegistry(std::vector<std::string> keys) : keys_(std::move(keys)) {
  dir_ = new TempDir();
  storePath_ = dir_->sub("registry.reg");
  // Set with setenv in this process, so programs started by runProgram inherit the store path.
  setEnv("ZUVOZE_REGISTRY", storePath_);
}

TestRegistry::~TestRegistry() {
  // Unset before the folder holding the store file is deleted.
  unsetEnv("ZUVOZE_REGISTRY");
  delete dir_;
}

void TestRegistry::clear() {}

}  // namespace zuvoze::testing
