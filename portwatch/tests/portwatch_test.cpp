// portwatch run in-process on prepared connection lists: the batch file is
// written, and a recording program start stands in for its command (it leaves the
// list it is given, or fails as told); the log and the output file are
// compared byte for byte.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "portwatch/run.h"
#include "zuvoze/platform/clock.h"
#include "zuvoze/platform/errors.h"
#include "zuvoze/platform/files.h"
#include "zuvoze/platform/process.h"
#include "zuvoze/platform/sleep.h"
#include "zuvoze/platform/system.h"
#include "zuvoze/testsupport.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace zuvoze::portwatch {
namespace {

using zuvoze::testing::TempDir;
using zuvoze::testing::TestRegistry;

const char* const kStamp = "12/11/26 02:05:09 PM\t";
const char* const kLogName = "portwatch_Log202612111405.txt";

std::string rule() { return std::string(80, '-') + "\r\n"; }
std::string entry(const std::string& text) { return kStamp + text + "\r\n"; }

// The log of a run whose verdicts per port 2002..2007 are given as letters:
// N "Port Not listening", L "Port listening", - neither.
std::string expectedLog(const std::string& verdicts, const std::string& afterHeader) {
  std::string log = rule() + entry("MSG : Application started...") + rule() + afterHeader;
  for (int i = 0; i < 6; ++i) {
    const std::string p = std::to_string(2002 + i);
    log += entry("MSG : Checking Port  :" + p);
    if (verdicts[i] == 'N') log += entry("MSG : Port Not listening : " + p);
    if (verdicts[i] == 'L') log += entry("MSG : Port listening : " + p);
  }
  return log + rule() + entry("MSG : Application Stopped") + rule();
}

// The log of a run that got no list, with the entries that say why.
std::string logWithoutList(const std::string& why) {
  return rule() + entry("MSG : Application started...") + rule() +
         entry("MSG : Output file created ") + why +
         entry("ERR : No connection list from this run, so no port is reported free.") + rule() +
         entry("MSG : Application Stopped") + rule();
}

std::string expectedOutput(const std::string& verdicts) {
  std::string out;
  for (int i = 0; i < 6; ++i) {
    if (verdicts[i] == 'L') out += std::to_string(2002 + i) + "\r\n";
  }
  return out;
}

struct ListRun {
  std::string command;
  uint32_t timeoutMs;
  bool operator==(const ListRun& o) const { return command == o.command && timeoutMs == o.timeoutMs; }
};

class PortwatchRun : public ::testing::Test {
 protected:
  void SetUp() override {
    install = dir.path() + "\\Agent";
    zuvoze::testing::makeDirs(install + "\\ApplicationLog");
    reg.setString("SOFTWARE\\ZUVOZE", "InstallationPath", install);
    plat::setClockForTest([] {
      plat::LocalTime t;
      t.year = 2026, t.month = 12, t.day = 11, t.hour = 14, t.minute = 5, t.second = 9;
      return t;
    });
    plat::setSleepForTest([this](uint32_t ms) { slept.push_back(ms); });
    // The command: leaves the list it is given (none for a null list) and
    // ends with the start's code and the exit code it is given.
    plat::setProgramStartForTest([this](const std::string& command, uint32_t timeoutMs,
                                        uint32_t* exitCode) {
      runs.push_back({command, timeoutMs});
      if (exitCode == nullptr) {
        ADD_FAILURE() << "the command is started without waiting for it";
        return 0u;
      }
      if (list != nullptr) zuvoze::testing::writeFile(file("AllPorts.txt"), list);
      if (whileRunning) whileRunning();
      *exitCode = exitCodeToGive;
      return startCode;
    });
  }
  void TearDown() override {
    plat::setProgramStartForTest(nullptr);
    plat::setSleepForTest(nullptr);
    plat::setClockForTest(nullptr);
  }
  std::string file(const std::string& name) { return install + "\\" + name; }
  std::string log() {
    return zuvoze::testing::readFile(install + "\\ApplicationLog\\portwatch_Log\\" + kLogName);
  }
  std::string theRun() { return "\"" + install + "\\LMIportwatch.bat\""; }

  TempDir dir;
  TestRegistry reg;
  std::string install;
  std::string listText;           // what the command lists
  const char* list = "";          // nullptr: the command leaves no list
  uint32_t startCode = 0;
  uint32_t exitCodeToGive = 0;
  std::function<void()> whileRunning;
  std::vector<ListRun> runs;
  std::vector<uint32_t> slept;
};

// Recorded connection lists (Windows netstat -a, CR LF) and what they mean for
// the ports 2002..2007.
struct ListCase {
  const char* name;
  const char* list;
  const char* verdicts;
};

const char* const kHeader = "\r\nActive Connections\r\n\r\n"
                            "  Proto  Local Address          Foreign Address        State\r\n";

const ListCase kListCases[] = {
    {"ListenersOn2002And2005",
     "  TCP    0.0.0.0:135            DESKTOP-7Q:0           LISTENING\r\n"
     "  TCP    0.0.0.0:2002           DESKTOP-7Q:0           LISTENING\r\n"
     "  TCP    127.0.0.1:2005         DESKTOP-7Q:0           LISTENING\r\n"
     "  TCP    192.168.1.20:49712     server-17:https        ESTABLISHED\r\n"
     "  UDP    0.0.0.0:500            *:*                    \r\n",
     "NLLNLL"},
    // The digits appear, but the local port is a longer number: seen, no verdict.
    {"LongerPortNumbers",
     "  TCP    0.0.0.0:20021          DESKTOP-7Q:0           LISTENING\r\n"
     "  TCP    0.0.0.0:52003          DESKTOP-7Q:0           LISTENING\r\n",
     "--LLLL"},
    {"UdpLineCounts", "  UDP    0.0.0.0:2004           *:*                    \r\n", "LLNLLL"},
    // A port followed by more than blanks is no number, which counts as a match.
    {"TokenThatIsNoNumber",
     "  TCP    host:2003x             peer:0                 ESTABLISHED\r\n"
     "  TCP\t0.0.0.0:2005\tDESKTOP-7Q:0\tLISTENING\r\n",
     "LNLNLL"},
    // A foreign port is never examined; a foreign host name is, up to its colon.
    {"ForeignAddresses",
     "  TCP    10.0.0.5:49800         10.0.0.9:2006          ESTABLISHED\r\n"
     "  TCP    10.0.0.5:49801         host2007:https         ESTABLISHED\r\n",
     "LLLLL-"},
    // Seen through a host name first, named as the local port further down.
    {"MatchAfterSeen",
     "  TCP    10.0.0.5:49802         pc2002:https           ESTABLISHED\r\n"
     "  TCP    0.0.0.0:2002           DESKTOP-7Q:0           LISTENING\r\n",
     "NLLLLL"},
    // An IPv6 address holds colons of its own: the port follows the last one.
    {"Ipv6ListenersCountLikeIpv4",
     "  TCP    [::]:2003              [::]:0                 LISTENING\r\n"
     "  TCP    [fe80::1%4]:2005       DESKTOP-7Q:0           LISTENING\r\n"
     "  UDP    [::1]:2007             *:*                    \r\n"
     "  TCP    [::]:49800             [fe80::2]:2006         ESTABLISHED\r\n",
     "LNLNLN"},
    // A line without a foreign address is no socket line.
    {"LineWithoutForeignAddress", "  TCP    0.0.0.0:2004\r\n", "LLLLLL"},
    // net-tools' form on posix, LF only; ":::" is the IPv6 any-address.
    {"NetToolsList",
     "Active Internet connections (servers and established)\n"
     "Proto Recv-Q Send-Q Local Address           Foreign Address         State      \n"
     "tcp        0      0 0.0.0.0:2004            0.0.0.0:*               LISTEN     \n"
     "tcp6       0      0 :::2005                 :::*                    LISTEN     \n"
     "udp        0      0 127.0.0.1:2007          0.0.0.0:*                          \n",
     "LLNNLN"},
    {"EmptyList", "", "LLLLLL"},
};

TEST_F(PortwatchRun, ListCasesGiveLogAndOutput) {
  for (const ListCase& c : kListCases) {
    SCOPED_TRACE(c.name);
    const bool windowsForm = std::string(c.list).find("\r\n") != std::string::npos;
    listText = (windowsForm ? kHeader : "") + std::string(c.list);
    list = listText.c_str();
    Main();
    EXPECT_EQ(log(), expectedLog(c.verdicts, entry("MSG : Output file created ")));
    EXPECT_EQ(zuvoze::testing::readFile(file("LMIportwatch.txt")), expectedOutput(c.verdicts));
  }
}

// The batch file, its run and the bound of the wait, with netstat on the
// search path; no fixed pause is taken.
TEST_F(PortwatchRun, WritesTheBatchFileAndRunsItToItsEnd) {
#ifndef _WIN32
  // A netstat on PATH keeps the command as it is on Windows.
  TempDir bin;
  zuvoze::testing::writeFile(bin.sub("netstat"), "#!/bin/sh\n");
  const std::string oldPath = plat::getEnv("PATH");
  zuvoze::testing::setEnv("PATH", bin.path());
#endif
  Main();
#ifndef _WIN32
  zuvoze::testing::setEnv("PATH", oldPath);
#endif
  EXPECT_EQ(zuvoze::testing::readFile(file("LMIportwatch.bat")),
            "netstat -a >\"" + install + "\\AllPorts.txt\"\r\n");
  EXPECT_EQ(runs, std::vector<ListRun>({ListRun{theRun(), 20000}}));
  EXPECT_TRUE(slept.empty());
  EXPECT_TRUE(plat::folderExists(install + "\\ApplicationLog\\portwatch_Log"));
}

#ifndef _WIN32
// Without netstat on the search path, the batch file runs the lister that is
// installed beside the program (here: beside the test executable).
TEST_F(PortwatchRun, UsesTheListerWhereNetstatIsMissing) {
  const std::string lister = plat::programFolder() + "/zuvoze-netstat";
  if (!plat::fileExists(lister)) GTEST_SKIP() << "zuvoze-netstat is not built beside the tests";
  TempDir bin;
  const std::string oldPath = plat::getEnv("PATH");
  zuvoze::testing::setEnv("PATH", bin.path());
  Main();
  zuvoze::testing::setEnv("PATH", oldPath);
  EXPECT_EQ(zuvoze::testing::readFile(file("LMIportwatch.bat")),
            "\"" + plat::hostPath(lister) + "\" -a >\"" + install + "\\AllPorts.txt\"\r\n");
}
#endif

// Whenever this run made no list of its own, no port is reported free: the
// list an earlier run left is removed first and never read, whatever kept the
// command from listing.
TEST_F(PortwatchRun, NoListOfThisRunReportsNoPort) {
  const std::string bat = file("LMIportwatch.bat");
  struct Case {
    const char* name;
    bool batchIsAFolder;
    bool listed;  // the command leaves a list
    uint32_t startCode, exitCode;
    std::string why;  // the error entries before the closing one
  } cases[] = {
      {"CommandCannotStart", false, true, plat::kErrFileNotFound, 0, "ERR : Cannot start " + bat + " - "},
      {"CommandDidNotEndInTime", false, true, plat::kErrTimeout, 0,
       "ERR : The command of " + bat + " did not end within 20 seconds and was stopped."},
      {"CommandFailed", false, true, 0, 1, "ERR : The command of " + bat + " failed with exit code 1."},
      {"CommandLeftNoList", false, false, 0, 0,
       "ERR : The command of " + bat + " left no " + file("AllPorts.txt")},
      // Last: the batch file stays a folder.
      {"BatchFileCannotBeWritten", true, true, 0, 0, "ERR : Cannot write " + bat + " - "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Days ago every port was free.
    zuvoze::testing::writeFile(file("AllPorts.txt"), std::string(kHeader));
    if (c.batchIsAFolder) {
      plat::deleteFile(bat, true);
      zuvoze::testing::makeDirs(bat);
    }
    listText = std::string(kHeader) + "  TCP    0.0.0.0:2003           DESKTOP-7Q:0           LISTENING\r\n";
    list = c.listed ? listText.c_str() : nullptr;
    startCode = c.startCode;
    exitCodeToGive = c.exitCode;
    // The stale list is gone before the command runs.
    const bool listed = c.listed;
    whileRunning = [this, listed] {
      if (listed) {
        EXPECT_EQ(zuvoze::testing::readFile(file("AllPorts.txt")), listText);
      } else {
        EXPECT_FALSE(zuvoze::testing::exists(file("AllPorts.txt")));
      }
    };
    Main();
    std::string text = log();
    // The error descriptions are the system's; compare up to them.
    std::string::size_type at = text.find(c.why);
    ASSERT_NE(at, std::string::npos) << text;
    std::string::size_type end = text.find("\r\n", at);
    text.erase(at + c.why.size(), end - at - c.why.size());
    EXPECT_EQ(text, logWithoutList(entry(c.why))) << text;
    EXPECT_EQ(zuvoze::testing::readFile(file("LMIportwatch.txt")), "");
    if (c.batchIsAFolder) {
      EXPECT_TRUE(runs.empty());
      EXPECT_FALSE(zuvoze::testing::exists(file("AllPorts.txt")));
    }
    runs.clear();
  }
}

// An installation folder whose name a command interpreter or a shell would
// act on is refused: no batch file, no command, no port.
TEST_F(PortwatchRun, RefusesAnInstallationPathForTheCommandLine) {
  for (const char* name : {"Agent $(touch planted)", "Agent`id`", "Agent & calc", "Agent%PATH%"}) {
    SCOPED_TRACE(name);
    const std::string folder = dir.path() + "\\" + name;
    zuvoze::testing::makeDirs(folder + "\\ApplicationLog");
    reg.setString("SOFTWARE\\ZUVOZE", "InstallationPath", folder);
    install = folder;
    Main();
    EXPECT_TRUE(runs.empty());
    EXPECT_FALSE(zuvoze::testing::exists(folder + "\\LMIportwatch.bat"));
    EXPECT_EQ(log(), logWithoutList(entry(
                         "ERR : Refused InstallationPath: a path may hold blanks and parentheses, "
                         "but none of & | < > ^ % \" ` $ ; ! and no control character or line "
                         "break, so LMIportwatch.bat is not written and not started.")));
    EXPECT_EQ(zuvoze::testing::readFile(folder + "\\LMIportwatch.txt"), "");
  }
}

// A list that exists but cannot be read: no port is handed out, each check
// logs an error, and the run ends normally.
TEST_F(PortwatchRun, UnreadableListHandsOutNoPort) {
  const std::string listFile = file("AllPorts.txt");
#ifdef _WIN32
  HANDLE h = INVALID_HANDLE_VALUE;
  whileRunning = [&] {
    h = CreateFileA(listFile.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
  };
#else
  // A file that exists and opens, but whose reading fails (EIO), also for root.
  list = nullptr;
  whileRunning = [&] { ASSERT_EQ(symlink("/proc/self/mem", plat::hostPath(listFile).c_str()), 0); };
#endif
  Main();
#ifdef _WIN32
  CloseHandle(h);
#endif
  const std::string text = log();
  for (int p = 2002; p <= 2007; ++p) {
    const std::string port = std::to_string(p);
    EXPECT_NE(text.find("MSG : Checking Port  :" + port + "\r\n" + kStamp + "ERR : Cannot read "),
              std::string::npos)
        << port;
    EXPECT_NE(text.find("Port " + port + " is taken as in use.\r\n"), std::string::npos) << port;
    EXPECT_EQ(text.find("listening : " + port), std::string::npos) << port;
  }
  EXPECT_NE(text.find("MSG : Application Stopped"), std::string::npos);
  EXPECT_EQ(zuvoze::testing::readFile(file("LMIportwatch.txt")), "");
}

// An output file that cannot be created is logged and skipped: the ports are
// still checked and logged.
TEST_F(PortwatchRun, OutputFileThatCannotBeCreatedIsSkipped) {
  zuvoze::testing::makeDirs(file("LMIportwatch.txt"));
  listText = std::string(kHeader) + "  TCP    0.0.0.0:2003           DESKTOP-7Q:0           LISTENING\r\n";
  list = listText.c_str();
  Main();
  EXPECT_EQ(runs.size(), 1u);
  std::string text = log();
  const std::string err = "ERR : Cannot create " + file("LMIportwatch.txt") + " - ";
  std::string::size_type at = text.find(err);
  ASSERT_NE(at, std::string::npos) << text;
  std::string::size_type begin = text.rfind("\r\n", at) + 2;
  text.erase(begin, text.find("\r\n", at) + 2 - begin);
  EXPECT_EQ(text, expectedLog("LNLLLL", ""));
}

// Without an ApplicationLog folder the run ends at once: no log, no files.
TEST_F(PortwatchRun, NoApplicationLogFolderEndsAtOnce) {
  TempDir other;
  reg.setString("SOFTWARE\\ZUVOZE", "InstallationPath", other.path() + "\\");
  Main();
  EXPECT_TRUE(zuvoze::testing::listDir(other.path()).empty());
  EXPECT_TRUE(runs.empty());
  EXPECT_TRUE(slept.empty());
}

}  // namespace
}  // namespace zuvoze::portwatch
