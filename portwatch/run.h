// portwatch's run: which of the ports 2002 to 2007 do not appear as a local
// port in the machine's connection list.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace zuvoze::portwatch {

inline const int kFirstPort = 2002;
inline const int kLastPort = 2007;

// The whole run; no arguments. Ends without log and output when the log
// cannot be created.
// The exit code: 0 when the run got to its end (the log says what it found),
// 1 when it ended at its start (no installation folder, log folder or log).
int Main();

// Makes this run's connection list: removes the list of an earlier run,
// checks the installation folder for the command line, writes
// LMIportwatch.bat and runs it until it ends (at most 20 seconds). True when
// the command ended with exit code 0 and left AllPorts.txt; otherwise the
// reason is logged as an error entry and there is no list.
bool fncMakeList(const std::string& installationPath);

// What the connection list says about one port.
enum class PortFinding {
  NotSeen,  // no line holds its digits in the part after the local address's last colon
  Seen,     // some line does, but none names it as the local port
  Matched,  // a line names it (or holds a token that does not read as a number)
};
PortFinding fncFindPort(int port, const std::vector<std::string>& lines);

// The only line of LMIportwatch.bat for an installation folder (ending with a
// backslash).
std::string fncBatchLine(const std::string& installationPath);
// The command that lists the sockets: "netstat"; on a machine without netstat
// on its search path, the socket lister installed beside this program (posix
// builds install one), quoted.
std::string fncListerCommand();

}  // namespace zuvoze::portwatch
