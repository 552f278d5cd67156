// Starting another program, and the forms a value must have before it goes
// into a command line.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace zuvoze::plat {

// Starts a command line (Windows quoting rules) with a hidden window and returns
// at once, without waiting. Returns 0 or a Windows error code (2 when the
// program cannot be found).
//
// win32: CreateProcess; a .bat or .cmd file runs in the command interpreter of
// the system folder.
// posix: a detached child (its own session, standard input and output on
// /dev/null). No shell is ever involved: a .bat or .cmd file must hold one
// command line with at most one output redirection (">" or ">>", optionally
// for handle 1 or 2); the backend splits it by the Windows command-line rules,
// maps the program and every double-quoted Windows path to host paths, opens
// the redirection target itself and executes the program directly. A batch
// line that uses anything else a command interpreter acts on (& | < ^ %, a
// second command line, a control character) is not run: 11 (bad format).
uint32_t startHidden(const std::string& commandLine);

// Starts a command line as startHidden does and waits until the program (for a
// batch file: its command) has ended, for at most timeoutMs milliseconds.
// Returns 0 when it ended, with its exit code in *exitCode; 1460 (timeout)
// when it was still running at the bound, after ending it and what it started;
// otherwise the start's error code.
uint32_t runHiddenAndWait(const std::string& commandLine, uint32_t timeoutMs, uint32_t* exitCode);

// Tests: start no program; this function answers startHidden and
// runHiddenAndWait instead (nullptr restores). It gets the command line and,
// for runHiddenAndWait, the bound and the exit code to fill in; for
// startHidden, which does not wait, the bound is 0 and exitCode null. It
// returns what the call returns.
using ProgramStarter =
    std::function<uint32_t(const std::string& commandLine, uint32_t timeoutMs, uint32_t* exitCode)>;
void setProgramStartForTest(ProgramStarter starter);

// The forms of values that enter a command line or a batch file, the same on
// every backend. A value of another form is refused by the caller.
//
// A path: not empty; blanks, parentheses and every other printable character
// allowed, but none that a command interpreter or a shell acts on
// (& | < > ^ % " ` $ ; !) and no control character (line breaks included).
bool isCommandLinePath(const std::string& text);
// A host name or address: letters and digits of ASCII, '.', '-', '_', and ':'
// '[' ']' for IPv6 addresses; nothing else, no blank.
bool isHostNameOrAddress(const std::string& text);
// A number such as a port: one or more decimal digits and nothing else.
bool isDecimalNumber(const std::string& text);

}  // namespace zuvoze::plat
