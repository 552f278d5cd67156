// System information: folders, environment, the running program.
#pragma once
#include <functional>
#include <string>

namespace zuvoze::plat {

// Remembers the command line; call first thing in main (posix needs argv, win32
// reads GetCommandLineA and ignores the arguments).
void initProcess(int argc, char** argv);

// GetWindowsDirectoryA / GetSystemDirectoryA. posix: $ZUVOZE_WINDIR (default
// "C:\Windows") and that folder followed by "\System32".
std::string windowsFolder();
std::string systemFolder();

// An environment variable; empty when unset.
std::string getEnv(const std::string& name);

// Full path of the running executable, its folder (no trailing separator) and
// its file name without extension.
std::string programPath();
std::string programFolder();
std::string programName();
// Tests: programFolder() answers this folder instead (the empty text
// restores), for code that keeps its files beside the program.
void setProgramFolderForTest(const std::string& folder);

// The command-line text after the program name (posix: the arguments joined by
// single blanks).
std::string commandLineText();

// True when another instance of this program (the same executable file) is
// running, whoever started it, in whatever session or environment. The first
// call also marks this process as the running instance for as long as it
// lives. A process that cannot take the mark is told that another instance
// runs (it must not run unguarded).
// win32: a mutex "Global\zuvoze-<hash of the path>" that only SYSTEM and the
// Administrators may open; an account that may not create it (no
// SeCreateGlobalPrivilege where a policy demands it) cannot take the mark.
// posix: a lock on "/run/zuvoze/instance-<hash of the resolved path>.lock" in
// a folder that is root's alone, the file readable and writable by root only;
// other users can neither open nor make it, so they cannot take the mark.
bool previousInstanceRunning();
// Tests: answer previousInstanceRunning with this function instead of the
// system-wide mark (nullptr restores), for tests that run the driver in
// several processes of one test program at once.
void setInstanceCheckForTest(std::function<bool()> check);

}  // namespace zuvoze::plat
