// Starting a program on posix: a child in a session of its own, standard input
// on /dev/null, executed directly; startHidden does not wait for it,
// runHiddenAndWait does, within its bound.
//
// The command line follows the Windows quoting rules. A program named by a path
// is found through the files layer (Windows paths allowed); a bare name is
// looked up on PATH, also without a ".exe" ending.
//
// A .bat or .cmd file never reaches a shell. The batch files of these tools are
// one command line with an optional output redirection, and that is all this
// backend runs: the line is scanned as the command interpreter would (double
// quotes group, and inside them nothing is special), the redirection is taken
// out and opened here, every double-quoted Windows path is mapped to its host
// path, and the rest is split into arguments by the Windows rules. Whatever
// else the interpreter would act on (a command separator or pipe, an input
// redirection, an escape, a variable reference, a second line) makes the batch
// file fail with 11 instead of running something other than what it says; so
// no text inside a value can start a second program.
#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "posix_util.h"
#include "zuvoze/platform/errors.h"
#include "zuvoze/platform/files.h"
#include "zuvoze/platform/process.h"

namespace zuvoze::plat {
namespace {

// CommandLineToArgv rules: blanks separate, double quotes group, 2n
// backslashes before a quote give n backslashes, 2n+1 give n and a quote.
std::vector<std::string> splitCommandLine(const std::string& cmd) {
  std::vector<std::string> args;
  size_t i = 0;
  while (i < cmd.size()) {
    while (i < cmd.size() && (cmd[i] == ' ' || cmd[i] == '\t')) ++i;
    if (i >= cmd.size()) break;
    std::string arg;
    bool quoted = false;
    while (i < cmd.size()) {
      char c = cmd[i];
      if (c == '\\') {
        size_t n = 0;
        while (i < cmd.size() && cmd[i] == '\\') {
          ++n;
          ++i;
        }
        if (i < cmd.size() && cmd[i] == '"') {
          arg.append(n / 2, '\\');
          if (n % 2 == 1) {
            arg += '"';
            ++i;
          }
        } else {
          arg.append(n, '\\');
        }
        continue;
      }
      if (c == '"') {
        quoted = !quoted;
        ++i;
        continue;
      }
      if (!quoted && (c == ' ' || c == '\t')) break;
      arg += c;
      ++i;
    }
    args.push_back(arg);
  }
  return args;
}

bool looksLikeWindowsPath(const std::string& s) {
  return s.find('\\') != std::string::npos ||
         (s.size() >= 2 && std::isalpha(static_cast<unsigned char>(s[0])) && s[1] == ':');
}

bool endsWithNoCase(const std::string& s, const char* suffix) {
  size_t n = std::strlen(suffix);
  return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, suffix) == 0;
}

bool isBatch(const std::string& path) {
  return endsWithNoCase(path, ".bat") || endsWithNoCase(path, ".cmd");
}

bool executable(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(p.c_str(), X_OK) == 0;
}

std::string searchPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  std::vector<std::string> names{name};
  if (endsWithNoCase(name, ".exe")) names.push_back(name.substr(0, name.size() - 4));
  for (const std::string& n : names) {
    size_t start = 0;
    while (start <= dirs.size()) {
      size_t colon = dirs.find(':', start);
      std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
      std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + n;
      if (executable(candidate)) return candidate;
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
  }
  return std::string();
}

// The host file of a program named on a command line; 2 when there is none.
uint32_t findProgram(const std::string& program, std::string* host) {
  if (program.find('/') != std::string::npos || looksLikeWindowsPath(program)) {
    *host = hostPath(program);
  } else {
    *host = searchPath(program);
    if (host->empty() && fileExists(program)) *host = hostPath(program);
  }
  struct stat st;
  if (host->empty() || stat(host->c_str(), &st) != 0 || S_ISDIR(st.st_mode))
    return posix::failCode(kErrFileNotFound);
  return kOk;
}

// What a batch file asks for: one command and where its output goes.
struct BatchCommand {
  std::string line;        // the command, quoted Windows paths mapped
  std::string redirectTo;  // host path; empty for none
  int handle = 1;          // 1 standard output, 2 standard error
  bool append = false;
};

uint32_t badBatch() { return posix::failCode(kErrBadFormat); }

// The one command line of a batch file's text, or 11.
uint32_t parseBatch(const std::string& text, BatchCommand* out) {
  std::string line;
  bool seen = false;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    std::string l = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (l.find_first_not_of(" \t") != std::string::npos) {
      if (seen) return badBatch();  // a second command
      seen = true;
      line = l;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (!seen) return badBatch();
  size_t i = line.find_first_not_of(" \t");
  if (line[i] == '@') ++i;  // echo suppression

  std::string command;
  bool redirected = false;
  while (i < line.size()) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    if ((c < 0x20 && c != '\t') || c == 0x7F || c == '%') return badBatch();
    if (c == '"') {
      size_t close = line.find('"', i + 1);
      if (close == std::string::npos) return badBatch();
      std::string inner = line.substr(i + 1, close - i - 1);
      if (inner.find('%') != std::string::npos) return badBatch();
      command += '"';
      command += looksLikeWindowsPath(inner) ? hostPath(inner) : inner;
      command += '"';
      i = close + 1;
      continue;
    }
    if (c == '&' || c == '|' || c == '<' || c == '^') return badBatch();
    if (c != '>') {
      command += static_cast<char>(c);
      ++i;
      continue;
    }
    // An output redirection: "[1|2]>" or ">>", then its target.
    if (redirected) return badBatch();
    redirected = true;
    if (!command.empty() && (command.back() == '1' || command.back() == '2') &&
        (command.size() == 1 || command[command.size() - 2] == ' ' ||
         command[command.size() - 2] == '\t')) {
      out->handle = command.back() - '0';
      command.pop_back();
    }
    ++i;
    if (i < line.size() && line[i] == '>') {
      out->append = true;
      ++i;
    }
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::string target;
    if (i < line.size() && line[i] == '"') {
      size_t close = line.find('"', i + 1);
      if (close == std::string::npos) return badBatch();
      target = line.substr(i + 1, close - i - 1);
      i = close + 1;
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '"' &&
             std::strchr("&|<>^%", line[i]) == nullptr) {
        target += line[i++];
      }
    }
    if (target.empty() || target.find('%') != std::string::npos) return badBatch();
    out->redirectTo = hostPath(target);
    command += ' ';
  }
  out->line = command;
  return kOk;
}

// The program and its arguments for a command line, batch files read and
// taken apart; the redirection a batch file asks for in *redirect.
uint32_t prepare(const std::string& commandLine, std::vector<std::string>* argv,
                 BatchCommand* redirect) {
  std::vector<std::string> args = splitCommandLine(commandLine);
  if (args.empty()) return posix::failCode(kErrFileNotFound);
  std::string host;
  if (uint32_t rc = findProgram(args[0], &host)) return rc;
  if (isBatch(host)) {
    std::string text;
    if (uint32_t rc = readTextFile(host, &text)) return rc;
    if (uint32_t rc = parseBatch(text, redirect)) return rc;
    // Arguments given to the batch file itself are not used: its line has no
    // place for them (a variable reference is not run).
    args = splitCommandLine(redirect->line);
    if (args.empty()) return badBatch();
    if (uint32_t rc = findProgram(args[0], &host)) return rc;
    if (isBatch(host)) return badBatch();  // one batch file handing over to another
  }
  if (access(host.c_str(), X_OK) != 0) return posix::failCode(kErrAccessDenied);
  args[0] = host;
  *argv = std::move(args);
  return kOk;
}

// Opens where a batch file's output goes; -1 for none.
uint32_t openRedirect(const BatchCommand& b, int* fd) {
  *fd = -1;
  if (b.redirectTo.empty()) return kOk;
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (b.append ? O_APPEND : O_TRUNC);
  *fd = ::open(b.redirectTo.c_str(), flags, 0666);
  if (*fd < 0) return posix::fail(errno, b.redirectTo);
  return kOk;
}

// In the child: standard handles, then the program. Never returns.
[[noreturn]] void execChild(const std::vector<std::string>& argv, int redirectFd, int handle,
                            int errorPipe) {
  signal(SIGHUP, SIG_IGN);
  int null = open("/dev/null", O_RDWR);
  if (null >= 0) {
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
  }
  if (redirectFd >= 0) dup2(redirectFd, handle);
  if (null > 2) close(null);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execv(args[0], args.data());
  int err = errno;
  ssize_t ignored = write(errorPipe, &err, sizeof err);
  (void)ignored;
  _exit(127);
}

// Starts argv in a session of its own. detach: through an intermediate child,
// so that nobody has to wait for it; otherwise *pid is the program's process.
// Returns once the program runs, or the code of a failed start.
uint32_t spawn(const std::vector<std::string>& argv, int redirectFd, int handle, bool detach,
               pid_t* pid) {
  int pipefd[2];
  if (pipe2(pipefd, O_CLOEXEC) != 0) return posix::fail(errno);
  pid_t child = fork();
  if (child < 0) {
    int err = errno;
    close(pipefd[0]);
    close(pipefd[1]);
    return posix::fail(err);
  }
  if (child == 0) {
    close(pipefd[0]);
    setsid();
    if (detach) {
      pid_t grandchild = fork();
      if (grandchild != 0) _exit(grandchild < 0 ? 1 : 0);
    }
    execChild(argv, redirectFd, handle, pipefd[1]);
  }
  close(pipefd[1]);
  if (detach) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
  // The pipe closes on a successful exec; a failed one writes its errno first.
  int err = 0;
  ssize_t n;
  while ((n = read(pipefd[0], &err, sizeof err)) < 0 && errno == EINTR) {
  }
  close(pipefd[0]);
  if (n == static_cast<ssize_t>(sizeof err)) {
    if (!detach) {
      while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    return posix::fail(err);
  }
  *pid = child;
  return kOk;
}

uint32_t start(const std::string& commandLine, bool wait, uint32_t timeoutMs, uint32_t* exitCode) {
  std::vector<std::string> argv;
  BatchCommand batch;
  if (uint32_t rc = prepare(commandLine, &argv, &batch)) return rc;
  int redirectFd = -1;
  if (uint32_t rc = openRedirect(batch, &redirectFd)) return rc;
  pid_t pid = -1;
  uint32_t rc = spawn(argv, redirectFd, batch.handle, !wait, &pid);
  if (redirectFd >= 0) close(redirectFd);
  if (rc != kOk || !wait) return rc;

  // Asked for its end: look at short, growing intervals until the bound.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  long pauseNs = 1000000;
  for (;;) {
    int status = 0;
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      *exitCode = WIFEXITED(status) ? static_cast<uint32_t>(WEXITSTATUS(status))
                                    : 128u + static_cast<uint32_t>(WTERMSIG(status));
      return kOk;
    }
    if (done < 0 && errno != EINTR) return posix::fail(errno);
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(-pid, SIGKILL);  // its session's group: the program and what it started
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return posix::failCode(kErrTimeout);
    }
    struct timespec pause = {0, pauseNs};
    nanosleep(&pause, nullptr);
    if (pauseNs < 20000000) pauseNs *= 2;
  }
}

}  // namespace

uint32_t startHiddenNative(const std::string& commandLine) {
  return start(commandLine, false, 0, nullptr);
}

uint32_t runHiddenAndWaitNative(const std::string& commandLine, uint32_t timeoutMs,
                                uint32_t* exitCode) {
  *exitCode = 0;
  return start(commandLine, true, timeoutMs, exitCode);
}

}  // namespace zuvoze::plat
