// Starting another program with a hidden window: without waiting for it, or
// waiting for its end within a bound.
#include <windows.h>

#include <cctype>
#include <vector>

#include "zuvoze/platform/errors.h"
#include "zuvoze/platform/process.h"

namespace zuvoze::plat {
namespace {

// The program part of a command line, by the same rule the system uses.
std::string programOf(const std::string& commandLine) {
  size_t i = 0;
  while (i < commandLine.size() && (commandLine[i] == ' ' || commandLine[i] == '\t')) ++i;
  if (i < commandLine.size() && commandLine[i] == '"') {
    size_t end = commandLine.find('"', i + 1);
    return commandLine.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
  }
  size_t end = commandLine.find_first_of(" \t", i);
  return commandLine.substr(i, end == std::string::npos ? std::string::npos : end - i);
}

bool endsWithNoCase(const std::string& text, const char* suffix) {
  std::string s(suffix);
  if (text.size() < s.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char a = static_cast<unsigned char>(text[text.size() - s.size() + i]);
    if (std::tolower(a) != static_cast<unsigned char>(s[i])) return false;
  }
  return true;
}

uint32_t failWith(DWORD code) {
  SetLastError(code);
  return code;
}

// Creates the process of a command line, hidden; a batch file runs in the
// command interpreter. suspended: its first thread waits for ResumeThread.
uint32_t create(const std::string& commandLine, bool suspended, PROCESS_INFORMATION* pi) {
  std::string program = programOf(commandLine);
  std::string line = commandLine;
  std::string interpreter;
  if (endsWithNoCase(program, ".bat") || endsWithNoCase(program, ".cmd")) {
    // cmd.exe would start (and report success) for a batch file that is not
    // there, so look first.
    char found[MAX_PATH];
    if (SearchPathA(nullptr, program.c_str(), nullptr, MAX_PATH, found, nullptr) == 0) {
      return failWith(ERROR_FILE_NOT_FOUND);
    }
    // The interpreter of the system folder, never one found beside the
    // program; cmd drops the outer quotes and runs the rest as typed.
    char sys[MAX_PATH];
    UINT n = GetSystemDirectoryA(sys, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return failWith(ERROR_PATH_NOT_FOUND);
    interpreter = std::string(sys, n) + "\\cmd.exe";
    line = "\"" + interpreter + "\" /c \"" + commandLine + "\"";
  }
  std::vector<char> buf(line.begin(), line.end());
  buf.push_back('\0');
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  const char* application = interpreter.empty() ? nullptr : interpreter.c_str();
  DWORD flags = CREATE_NO_WINDOW | (suspended ? CREATE_SUSPENDED : 0);
  if (!CreateProcessA(application, buf.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr, &si,
                      pi)) {
    DWORD e = GetLastError();
    return e != 0 ? e : ERROR_INVALID_FUNCTION;
  }
  return 0;
}

}  // namespace

uint32_t startHiddenNative(const std::string& commandLine) {
  PROCESS_INFORMATION pi = {};
  if (uint32_t rc = create(commandLine, false, &pi)) return rc;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return 0;
}

uint32_t runHiddenAndWaitNative(const std::string& commandLine, uint32_t timeoutMs,
                                uint32_t* exitCode) {
  *exitCode = 0;
  // A job holds the program and whatever it starts (the interpreter of a
  // batch file starts the command), so that a program that outlives the bound
  // can be ended whole. Where no job can be had, only the program is ended.
  HANDLE job = CreateJobObjectA(nullptr, nullptr);
  PROCESS_INFORMATION pi = {};
  if (uint32_t rc = create(commandLine, true, &pi)) {
    if (job != nullptr) CloseHandle(job);
    return rc;
  }
  if (job != nullptr && !AssignProcessToJobObject(job, pi.hProcess)) {
    CloseHandle(job);
    job = nullptr;
  }
  ResumeThread(pi.hThread);
  CloseHandle(pi.hThread);
  uint32_t rc = 0;
  DWORD waited = WaitForSingleObject(pi.hProcess, timeoutMs);
  if (waited == WAIT_OBJECT_0) {
    DWORD code = 0;
    if (GetExitCodeProcess(pi.hProcess, &code)) {
      *exitCode = code;
    } else {
      rc = GetLastError();
    }
  } else {
    if (job != nullptr) {
      TerminateJobObject(job, ERROR_TIMEOUT);
    } else {
      TerminateProcess(pi.hProcess, ERROR_TIMEOUT);
    }
    WaitForSingleObject(pi.hProcess, 5000);
    rc = waited == WAIT_TIMEOUT ? static_cast<uint32_t>(ERROR_TIMEOUT) : GetLastError();
  }
  CloseHandle(pi.hProcess);
  if (job != nullptr) CloseHandle(job);
  if (rc != 0) SetLastError(rc);
  return rc;
}

}  // namespace zuvoze::plat
