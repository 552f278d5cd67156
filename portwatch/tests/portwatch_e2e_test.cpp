// portwatch run as a program: the batch file runs the real socket list, the
// program waits for its end, and the output file agrees with the log. On posix
// the test opens listening sockets of its own (IPv4, and dual-stack IPv6);
// Wine's netstat lists no listening sockets, so there only the batch file, the
// finished list and the agreement of log and output are checked.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "zuvoze/platform/files.h"
#include "zuvoze/platform/system.h"
#include "zuvoze/testsupport.h"

#ifndef _WIN32
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using zuvoze::testing::TempDir;
using zuvoze::testing::TestRegistry;
namespace plat = zuvoze::plat;

#ifndef _WIN32
// A listening TCP socket on all IPv4 addresses, or (ipv6) the dual-stack
// socket on all IPv6 addresses that Linux lists as [::]:port; not ok() when
// the port is taken.
class Listener {
 public:
  explicit Listener(int port, bool ipv6 = false) {
    fd_ = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    sockaddr_in6 a6{};
    a6.sin6_family = AF_INET6;
    a6.sin6_port = htons(static_cast<uint16_t>(port));
    a6.sin6_addr = in6addr_any;
    int off = 0;
    if (ipv6 && fd_ >= 0) setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    const int bound = ipv6 ? bind(fd_, reinterpret_cast<sockaddr*>(&a6), sizeof a6)
                           : bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    if (fd_ >= 0 && (bound != 0 || listen(fd_, 1) != 0)) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~Listener() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

bool netstatOnPath() {
  const std::string path = plat::getEnv("PATH");
  std::string::size_type start = 0;
  while (start <= path.size()) {
    std::string::size_type colon = path.find(':', start);
    std::string dir = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (!dir.empty() && access((dir + "/netstat").c_str(), X_OK) == 0) return true;
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return false;
}
#endif

struct Agent {
  TempDir program;
  TempDir folder;
  TestRegistry reg;
  std::string install;
  std::string exe;

  explicit Agent(bool withInstallationPath = true) {
    install = folder.path() + "\\Agent Home";
    zuvoze::testing::makeDirs(install + "\\ApplicationLog");
    if (withInstallationPath) reg.setString("SOFTWARE\\ZUVOZE", "InstallationPath", install);
    reg.setString("SOFTWARE\\ZUVOZE", "REGID", "1001");
#ifdef _WIN32
    exe = program.path() + "\\portwatch.exe";
    EXPECT_EQ(plat::copyFile(zuvoze::testing::builtProgram("portwatch"), exe), 0u);
#else
    exe = program.path() + "/portwatch";
    EXPECT_EQ(plat::copyFile(zuvoze::testing::builtProgram("portwatch"), exe), 0u);
#endif
  }
  std::string file(const std::string& name) const { return install + "\\" + name; }
  std::string log() const {
    const std::string logFolder = install + "\\ApplicationLog\\portwatch_Log";
    std::vector<std::string> names = zuvoze::testing::listDir(logFolder);
    EXPECT_EQ(names.size(), 1u);
    return names.empty() ? "" : zuvoze::testing::readFile(logFolder + "\\" + names[0]);
  }
  // Runs the program with its real pauses; gives the seconds it took.
  double run(const std::vector<std::pair<std::string, std::string>>& env = {},
             int exitCode = 0) const {
    const auto start = std::chrono::steady_clock::now();
    zuvoze::testing::RunResult r = zuvoze::testing::runProgram(exe, "", env, 60000);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, exitCode);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
};

// Log and output file tell the same about every port, the output is ascending,
// and the busy ports are reported as such.
void checkFindings(const Agent& agent, const std::set<int>& busy) {
  const std::string log = agent.log();
  std::vector<std::string> lines;
  ASSERT_EQ(plat::readLines(agent.file("LMIportwatch.txt"), &lines), 0u);
  std::set<int> listed;
  int previous = 0;
  for (const std::string& line : lines) {
    int p = std::stoi(line);
    EXPECT_GT(p, previous) << "output not ascending";
    previous = p;
    listed.insert(p);
  }
  for (int p = 2002; p <= 2007; ++p) {
    const std::string port = std::to_string(p);
    EXPECT_NE(log.find("MSG : Checking Port  :" + port + "\r\n"), std::string::npos) << port;
    EXPECT_EQ(listed.count(p) == 1, log.find("MSG : Port listening : " + port + "\r\n") != std::string::npos)
        << port;
    if (busy.count(p) != 0) {
      EXPECT_NE(log.find("MSG : Port Not listening : " + port + "\r\n"), std::string::npos) << port;
      EXPECT_EQ(listed.count(p), 0u) << port;
    }
  }
  EXPECT_NE(log.find("MSG : Application Stopped\r\n"), std::string::npos);
}

TEST(PortwatchProgram, ListsTheSocketsAndWritesTheFreePorts) {
  std::set<int> busy;
#ifndef _WIN32
  if (!netstatOnPath()) GTEST_SKIP() << "netstat (net-tools) is not installed";
  Listener a(2003), b(2006), c(2005, true);
  if (!a.ok() || !b.ok() || !c.ok()) GTEST_SKIP() << "port 2003, 2005 or 2006 is in use on this machine";
  busy = {2003, 2005, 2006};
#endif
  Agent agent;
  const double seconds = agent.run();
  EXPECT_EQ(zuvoze::testing::readFile(agent.file("LMIportwatch.bat")),
            "netstat -a >\"" + agent.install + "\\AllPorts.txt\"\r\n");
  // The list was complete when the program read it, and the program waited
  // for the command's end, not for a fixed 20 seconds.
  EXPECT_NE(zuvoze::testing::readFile(agent.file("AllPorts.txt")).find("Active "), std::string::npos);
  EXPECT_LT(seconds, 10.0);
  checkFindings(agent, busy);
}

#ifndef _WIN32
TEST(PortwatchProgram, UsesItsOwnListerWithoutNetstat) {
  Listener a(2004), b(2005, true);
  if (!a.ok() || !b.ok()) GTEST_SKIP() << "port 2004 or 2005 is in use on this machine";
  Agent agent;
  const std::string lister = agent.program.path() + "/zuvoze-netstat";
  ASSERT_EQ(plat::copyFile(zuvoze::testing::builtProgram("zuvoze-netstat"), lister), 0u);
  TempDir bin;  // a search path without netstat
  agent.run({{"PATH", bin.path()}});
  EXPECT_EQ(zuvoze::testing::readFile(agent.file("LMIportwatch.bat")),
            "\"" + lister + "\" -a >\"" + agent.install + "\\AllPorts.txt\"\r\n");
  const std::string list = zuvoze::testing::readFile(agent.file("AllPorts.txt"));
  EXPECT_NE(list.find("  TCP    0.0.0.0:2004           0.0.0.0:0              LISTENING"), std::string::npos);
  EXPECT_NE(list.find("  TCP    [::]:2005"), std::string::npos);
  checkFindings(agent, {2004, 2005});
}

// Whenever the command gives no list of this run, a list an earlier run left
// is not read and no port is written: a command that cannot be found, and one
// that fails.
TEST(PortwatchProgram, NoListOfThisRunWritesNoPort) {
  struct Case {
    const char* name;
    const char* netstat;  // the script of a netstat on the search path; nullptr: none
    const char* why;
  } cases[] = {
      {"CommandMissing", nullptr, "ERR : Cannot start "},
      {"CommandFails", "#!/bin/sh\necho broken >&2\nexit 1\n", "ERR : The command of "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Agent agent;
    // From days ago: every port free.
    zuvoze::testing::writeFile(agent.file("AllPorts.txt"), "Active Connections\r\n");
    TempDir bin;
    if (c.netstat != nullptr) {
      zuvoze::testing::writeFile(bin.path() + "/netstat", c.netstat);
      chmod((bin.path() + "/netstat").c_str(), 0755);
    }
    agent.run({{"PATH", bin.path()}});
    EXPECT_EQ(zuvoze::testing::readFile(agent.file("LMIportwatch.txt")), "");
    EXPECT_NE(zuvoze::testing::readFile(agent.file("AllPorts.txt")), "Active Connections\r\n");
    const std::string log = agent.log();
    EXPECT_NE(log.find(c.why), std::string::npos) << log;
    EXPECT_NE(log.find("ERR : No connection list from this run, so no port is reported free.\r\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("Checking Port"), std::string::npos) << log;
  }
}

// A missing InstallationPath means the root folder, which has no ApplicationLog
// folder: the program ends without log and output.
TEST(PortwatchProgram, MissingInstallationPathEndsQuietly) {
  if (zuvoze::testing::exists("/ApplicationLog") || zuvoze::testing::exists("/LMIportwatch.txt"))
    GTEST_SKIP() << "the root folder holds files of an agent";
  Agent agent(false);
  agent.run({}, 1);  // an early end
  EXPECT_FALSE(zuvoze::testing::exists("/ApplicationLog"));
  EXPECT_FALSE(zuvoze::testing::exists("/LMIportwatch.txt"));
  EXPECT_FALSE(zuvoze::testing::exists("/LMIportwatch.bat"));
}
#endif

}  // namespace
