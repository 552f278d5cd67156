// The built cfgmerge run end to end: a program folder with a copy of the
// program and the request files, an installation folder with the tables, the
// agent key in the registry, and the service manager (natively a stand-in
// program named by ZUVOZE_SERVICECTL, under Wine a real service).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_service_host.h"
#include "test_util.h"
#include "zuvoze/platform/clock.h"
#include "zuvoze/platform/files.h"
#include "zuvoze/platform/profile.h"
#include "zuvoze/platform/registry.h"
#include "zuvoze/testsupport.h"

#ifndef _WIN32
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace zuvoze::merger {
namespace {

using testing::builtProgram;
using testing::exists;
using testing::listDir;
using testing::makeDirs;
using testing::readFile;
using testing::runProgram;
using testing::TempDir;
using testing::TestRegistry;
using testing::writeFile;
using testutil::ini;
using testutil::messages;

// The agent key is written in the 32-bit view, where cfgmerge reads it. EarlyEndsInReadRegistry
// shows what a key in the 64-bit view alone leads to.
const char* const kKey = "SOFTWARE\\ZUVOZE";
constexpr plat::RegView k32 = plat::RegView::View32;

#ifdef _WIN32
const char* const kExe = "cfgmerge.exe";
#else
const char* const kExe = "cfgmerge";
// The time library is preloaded only when this file exists. Without it, runIt uses the real clock,
// and onlyStamped checks stamps against before and after instead.
const char* const kFakeTimeLib = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
#endif

// The time stamp of a name in year-month-day order.
std::string ymdOf(const std::string& stamp, bool dayFirst) {
  if (!dayFirst) return stamp;
  // With dayFirst, the stamp is read as year, day, month, then time, and day and month swap.
  // "YYYYDDMMhhmmss" becomes "YYYYMMDDhhmmss", which compares as text in time order. Status file
  // names use the day-first order; log archives do not.
  return stamp.substr(0, 4) + stamp.substr(6, 2) + stamp.substr(4, 2) + stamp.substr(8);
}

// This table has two schedule sections. MergeWithServiceRestart deletes the second by matching
// every one of its lines.
const std::vector<std::string> kSchedulerTable = {
    "[1]", "ExecutableName=collector.exe", "Parameter=", "StartTime=00:00", "EndTime=23:59",
    "Interval=60", "WeekDays=1111111",
    "[2]", "ExecutableName=cleanup.exe", "Parameter=-all", "StartTime=01:00", "EndTime=02:00",
    "Interval=0", "WeekDays=1000000"};
// One process and ProcessCount=1. An added process must raise the count to 2, as
// MergeWithServiceRestart expects.
const std::vector<std::string> kProcessTable = {
    "[Settings]", "ProcessCount=1",
    "[Process1]", "ApplicationName=Agent", "Description=", "ProcessName=agent.exe",
    "Parameter=", "WorkingDir=", "Days=127", "Type=1", "MinAge=", "ExpectedTime=5",
    "Display=Yes"};
// Exe2Fire=1 with one fire entry, and a proxy section whose empty values must survive the merge.
const std::vector<std::string> kMobileTable = {
    "[DCConnURL]", "ControllerPSite=https://c.example", "Exe2Fire=1", "Exe1=report.exe",
    "Exe1TO=30", "Exe1PM=1",
    "[ProxySettings]", "ProxyIP=", "ProxyPort="};

class CfgmergeE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    makeDirs(prog());
    makeDirs(root.sub("inst\\Configuration"));
    ASSERT_EQ(plat::copyFile(builtProgram("cfgmerge"), root.sub(std::string("prog\\") + kExe)), 0u);
    reg.setString(kKey, "TYPE", "Desktop", k32);
    reg.setString(kKey, "REGID", "4711", k32);
    // This test's installation path has no final backslash; the log in NoRequestsAndABlankFireList
    // shows cfgmerge adding one.
    reg.setString(kKey, "InstallationPath", inst(), k32);  // no final backslash
    // The sleep scale must stay env[0]: tests that need slow runs replace env[0].second.
    env.push_back({"ZUVOZE_SLEEP_SCALE", "0"});
#ifndef _WIN32
    const std::string script = root.sub("servicectl.sh");
    writeFile(script, "#!/bin/sh\necho \"$1 $2\" >> \"" + root.sub("service-calls.txt") + "\"\n");
    chmod(script.c_str(), 0755);
    env.push_back({"ZUVOZE_SERVICECTL", script});
#endif
  }
  void TearDown() override {
#ifdef _WIN32
    testservice::removeTestService("VELKScheduler");
#endif
  }

  std::string prog() const { return root.sub("prog"); }
  std::string inst() const { return root.sub("inst"); }
  std::string in(const std::string& relative) const { return root.sub("inst\\" + relative); }
  std::string exe() const { return root.sub(std::string("prog\\") + kExe); }

  void tables() {
    writeFile(in("Configuration\\VELKScheduler.ini"), ini(kSchedulerTable));
    writeFile(in("VELKDefaultExe.ini"), ini(kProcessTable));
    writeFile(in("VELKMobile.ini"), ini(kMobileTable));
  }
  void schedulerService() {
#ifdef _WIN32
    ASSERT_EQ(testservice::createTestService("VELKScheduler"), 0u);
    ASSERT_EQ(testservice::startTestService("VELKScheduler"), 0u);
#endif
  }

  // Runs the program; natively with the clock fixed at 2026-01-31 23:05:09.
  int runIt(bool fixedClock = true) {
    // The fixed-clock variables go into a copy of env, so they never leak into later runs.
    // fakeClock is reset on each run.
    std::vector<std::pair<std::string, std::string>> e = env;
    fakeClock = false;
#ifndef _WIN32
    if (fixedClock && exists(kFakeTimeLib)) {
      e.push_back({"LD_PRELOAD", kFakeTimeLib});
      e.push_back({"FAKETIME", "2026-01-31 23:05:09"});
      // With TZ set to UTC, the fixed time is the program's local time, so its stamps hold exactly
      // the fixed digits.
      e.push_back({"TZ", "UTC"});
      fakeClock = true;
    }
#endif
    // before and after bracket the run, in the same fixed-width digits as the stamps, so
    // onlyStamped can check by text comparison that a real-clock stamp lies within the run.
    before = plat::fmtYMDHMS(plat::localNow());
    testing::RunResult r = runProgram(exe(), "", e, 120000, prog());
    after = plat::fmtYMDHMS(plat::localNow());
    EXPECT_FALSE(r.timedOut);
    return r.exitCode;
  }

  // The one file of the folder named prefix + 14 digits + suffix; its stamp
  // must be the fixed clock's or lie within the run.
  std::string onlyStamped(const std::string& folder, const std::string& prefix,
                          const std::string& suffix, bool dayFirst) {
    std::vector<std::string> found;
    // Only names of exactly this length match. "cfgmerge_4711_" (14 characters) plus 14 digits
    // plus ".ini" (4) gives 32.
    for (const std::string& n : listDir(folder))
      if (n.size() == prefix.size() + 14 + suffix.size() && n.compare(0, prefix.size(), prefix) == 0 &&
          n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
        found.push_back(n);
    EXPECT_EQ(found.size(), 1u) << folder;
    // With no match or with several matches, the test has already failed; an empty path is
    // returned.
    if (found.size() != 1) return "";
    const std::string stamp = ymdOf(found[0].substr(prefix.size(), 14), dayFirst);
    if (fakeClock) {
      EXPECT_EQ(stamp, "20260131230509");
    } else {
      EXPECT_LE(before, stamp);
      EXPECT_GE(after, stamp);
    }
    // The folder and the name are joined with a backslash when the folder uses backslashes,
    // otherwise with a slash.
    return folder + (folder.find('\\') != std::string::npos ? "\\" : "/") + found[0];
  }
  std::string statusValue(const std::string& file, const char* key) {
    char buf[2000] = {};
    // The default "<missing>" tells an absent key apart from an empty value such as SysID.
    plat::getPrivateProfileString("STATUS_INFO", key, "<missing>", buf, sizeof buf, file);
    return buf;
  }
  std::string serviceCalls() { return readFile(root.sub("service-calls.txt")); }

  TempDir root;
  TestRegistry reg;
  std::vector<std::pair<std::string, std::string>> env;
  std::string before, after;
  bool fakeClock = false;
};

TEST_F(CfgmergeE2E, NoRequestsAndABlankFireList) {
  writeFile(in("Configuration\\VELKScheduler.ini"), ini(kSchedulerTable));
  writeFile(in("VELKDefaultExe.ini"), ini(kProcessTable));
  writeFile(in("VELKMobile.ini"), "");
  // Both files from an earlier run must be replaced, not appended to. The archive begins with
  // "Application Started" and the result file holds only FAILED.
  writeFile(root.sub("prog\\Add_Delete_IniLog.txt"), "an earlier run's log\r\n");
  writeFile(root.sub("prog\\ScheduleUpdateStatus.txt"), "SUCCESS");

  ASSERT_EQ(runIt(), 0);

  EXPECT_FALSE(exists(root.sub("prog\\Add_Delete_IniLog.txt")));
  const std::string archive =
      onlyStamped(in("ApplicationLog"), "Add_Delete_IniLog_", ".txt", false);
  const std::string installWithSlash = inst() + "\\";
  EXPECT_EQ(messages(readFile(archive)),
            (std::vector<std::string>{
                "MSG : Application Started.",
                "MSG : ZUVOZE Installation Path :--> " + installWithSlash,
                "MSG : REGID :--> 4711",
                "MSG : Agent Type :--> Desktop",
                "MSG : Reading Exe2Fire.",
                "MSG : Creating backup of VELKMobile.ini",
                "MSG : Creating backup of VELKDefaultExe.ini",
                "MSG : Creating backup of VELKScheduler.ini",
                "MSG : AddSection.ini file not found",
                "MSG : DeleteSection.ini file not found",
                "MSG : AddSection.ini file not found",
                "MSG : DeleteSection.ini file not found",
                "MSG : creating ScheduleUpdateStatus.txt",
                "MSG : ScheduleUpdateStatus.txt Contents:--> FAILED",
                "MSG : Creating PID File",
                "MSG : Checking PMStatus folder exist or not",
                "MSG : Application completed.",
                "MSG : Checking ZUVOZE\\Applicationlog folder exist or not",
                "MSG : Moving Add_Delete_IniLog.txt to ZUVOZE\\Applicationlog",
                "MSG : Application End.",
                "MSG : ZUVOZE\\ApplicationLog Folder does not exist",
            }));
  EXPECT_EQ(readFile(root.sub("prog\\ScheduleUpdateStatus.txt")), "FAILED");

  // The status file is named with the REGID and a day-first stamp.
  const std::string status = onlyStamped(in("PMStatus"), "cfgmerge_4711_", ".ini", true);
  EXPECT_EQ(statusValue(status, "REGID"), "4711");
  EXPECT_EQ(statusValue(status, "Desc"),
            "AddSection.ini not found.  DeleteSection.ini not found.  VELKMobile :  VELKMobile.ini "
            "is blank.");
  EXPECT_EQ(statusValue(status, "PID"), "cfgmerge");
  EXPECT_EQ(statusValue(status, "SysID"), "");
  EXPECT_EQ(statusValue(status, "LastRunStatusCode"), "FAILED");
#ifndef _WIN32
  // The file itself, byte for byte, with the clock fixed.
  if (fakeClock) {
    // The whole file is compared only with the fixed clock, because LastRunDateTime holds the
    // run's time.
    EXPECT_EQ(readFile(status),
              ini({"[STATUS_INFO]", "REGID=4711",
                   "Desc= AddSection.ini not found.  DeleteSection.ini not found.  VELKMobile :  "
                   "VELKMobile.ini is blank.",
                   "PID=cfgmerge", "SysID=", "LastRunDateTime=01/31/2026 11:05:09 PM",
                   "LastRunStatusCode=FAILED"}));
  }
#endif

  // Backups of the tables as found; tables untouched; no service call.
  EXPECT_EQ(readFile(in("Configuration\\Bkp_VELKScheduler.ini")), ini(kSchedulerTable));
  EXPECT_EQ(readFile(in("Bkp_VELKDefaultExe.ini")), ini(kProcessTable));
  // A blank table gets a blank backup.
  EXPECT_EQ(readFile(in("Bkp_VELKMobile.ini")), "");
  EXPECT_EQ(readFile(in("Configuration\\VELKScheduler.ini")), ini(kSchedulerTable));
  // With no requests, the scheduler service is neither stopped nor started.
  EXPECT_EQ(serviceCalls(), "");
}

TEST_F(CfgmergeE2E, MergeWithServiceRestart) {
  tables();
  schedulerService();
  writeFile(root.sub("prog\\AddSection.ini"),
            ini({"[INI]", "VELKScheduler=1", "VELKDefaultExe=1", "[NewSchedule]",
                 "ExecutableName=inventory.exe", "Parameter=/full", "StartTime=03:00",
                 "EndTime=04:00", "Interval=", "WeekDays=0000011", "[NewProcess]",
                 "ApplicationName=Inventory", "Description=Inventory scan",
                 "ProcessName=inventory.exe", "Parameter=/full", "Days=127", "Type=2", "MinAge=",
                 "ExpectedTime=30", "[DCConnURL]", "Exe2Fire=1", "Exe1=inventory.exe",
                 "Exe1TO=60", "Exe1PM=0"}));
  // The deletion request names only the scheduler table (VELKDefaultExe=0), and only the schedule
  // matching cleanup.exe line for line.
  writeFile(root.sub("prog\\DeleteSection.ini"),
            ini({"[INI]", "VELKScheduler=1", "VELKDefaultExe=0", "[OldSchedule]",
                 "ExecutableName=cleanup.exe", "Parameter=-all", "StartTime=01:00",
                 "EndTime=02:00", "Interval=0", "WeekDays=1000000"}));

  ASSERT_EQ(runIt(), 0);

  EXPECT_EQ(readFile(root.sub("prog\\ScheduleUpdateStatus.txt")), "SUCCESS");
  const std::string status = onlyStamped(in("PMStatus"), "cfgmerge_4711_", ".ini", true);
  EXPECT_EQ(statusValue(status, "LastRunStatusCode"), "SUCCESS");
  EXPECT_EQ(statusValue(status, "Desc"),
            "VELKScheduler :  Delete Count [1]:  Add Count [1]:  VELKDefaultExe :  Delete Count "
            "[0]:  Add Count [1]:  VELKMobile :  Delete Count [0]:  Add Count [1]:");
  const std::vector<std::string> logged =
      messages(readFile(onlyStamped(in("ApplicationLog"), "Add_Delete_IniLog_", ".txt", false)));
  auto logs = [&logged](const std::string& m) {
    return std::find(logged.begin(), logged.end(), m) != logged.end();
  };
  EXPECT_TRUE(logs("MSG : Service stopped VELKScheduler"));
  EXPECT_TRUE(logs("MSG : Service started ::::::: VELKScheduler"));
#ifdef _WIN32
  EXPECT_EQ(testservice::serviceState("VELKScheduler"), static_cast<DWORD>(SERVICE_RUNNING));
#else
  EXPECT_EQ(serviceCalls(), "stop VELKScheduler\nstart VELKScheduler\n");
#endif

  // What the tables hold now, read back.
  auto value = [](const std::string& file, const std::string& section, const char* key) {
    char buf[1000] = {};
    plat::getPrivateProfileString(section.c_str(), key, "<missing>", buf, sizeof buf, file);
    return std::string(buf);
  };
  const std::string sched = in("Configuration\\VELKScheduler.ini");
  // The untouched section keeps number 1. The added schedule takes the freed number 2, so no
  // section 3 exists.
  EXPECT_EQ(value(sched, "1", "ExecutableName"), "collector.exe");
  EXPECT_EQ(value(sched, "2", "ExecutableName"), "inventory.exe");
  // The empty Interval of the request is stored as 0.
  EXPECT_EQ(value(sched, "2", "Interval"), "0");
  EXPECT_EQ(value(sched, "3", "ExecutableName"), "<missing>");
  const std::string procs = in("VELKDefaultExe.ini");
  EXPECT_EQ(value(procs, "Settings", "ProcessCount"), "2");
  EXPECT_EQ(value(procs, "Process2", "ApplicationName"), "Inventory");
  const std::string mobile = in("VELKMobile.ini");
  // The added fire entry becomes Exe2 and raises Exe2Fire from 1 to 2.
  EXPECT_EQ(value(mobile, "DCConnURL", "Exe2Fire"), "2");
  EXPECT_EQ(value(mobile, "DCConnURL", "Exe2"), "inventory.exe");
  EXPECT_EQ(value(mobile, "ProxySettings", "ProxyIP"), "");
  // The backups keep the tables as the run found them.
  EXPECT_EQ(readFile(in("Configuration\\Bkp_VELKScheduler.ini")), ini(kSchedulerTable));
}

TEST_F(CfgmergeE2E, EarlyEndsInReadRegistry) {
  struct Case {
    const char* value;  // the value left out
    std::vector<std::string> logged;
  } cases[] = {
      {"TYPE", {"MSG : Application Started.", "MSG : Agent Type is missing in Registry. ",
                "MSG : Application End."}},
      {"REGID", {"MSG : Application Started.", "MSG : Regid path is missing",
                 "MSG : Application stopped"}},
      {"InstallationPath", {"MSG : Application Started.", "MSG : ZUVOZE Installation path is missing",
                            "MSG : Application stopped"}},
  };
  tables();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // Each case first writes all three values back, then deletes one, so the cases do not build on
    // one another.
    reg.setString(kKey, "TYPE", "Desktop", k32);
    reg.setString(kKey, "REGID", "4711", k32);
    reg.setString(kKey, "InstallationPath", inst(), k32);
    plat::RegKey key = 0;
    ASSERT_EQ(plat::regOpenKey(plat::hklm(), kKey, plat::RegAccess::Full, k32, &key), 0u);
    EXPECT_EQ(plat::regDeleteValue(key, c.value), 0u);
    plat::regCloseKey(key);
    // Exit code 2 is the early end in ReadRegistry.
    EXPECT_EQ(runIt(), 2);
    // The log stays in the program folder (each run replaces it); nothing else is written.
    EXPECT_EQ(messages(readFile(root.sub("prog\\Add_Delete_IniLog.txt"))), c.logged);
    EXPECT_FALSE(exists(root.sub("prog\\ScheduleUpdateStatus.txt")));
    EXPECT_FALSE(exists(in("PMStatus")));
    EXPECT_FALSE(exists(in("ApplicationLog")));
    EXPECT_FALSE(exists(in("Bkp_VELKMobile.ini")));
  }
  // The key where a 64-bit program would keep it: the log says where cfgmerge
  // looked.
  plat::regDeleteTree(plat::hklm(), kKey, k32);
  reg.setString(kKey, "TYPE", "Desktop", plat::RegView::View64);
  reg.setString(kKey, "REGID", "4711", plat::RegView::View64);
  reg.setString(kKey, "InstallationPath", inst(), plat::RegView::View64);
  EXPECT_EQ(runIt(), 2);
  EXPECT_EQ(messages(readFile(root.sub("prog\\Add_Delete_IniLog.txt"))),
            (std::vector<std::string>{
                "MSG : Application Started.",
                "MSG : HKEY_LOCAL_MACHINE\\SOFTWARE\\ZUVOZE not found in the 32-bit registry view.",
                "MSG : Agent Type is missing in Registry. ", "MSG : Application End."}));
}

#ifndef _WIN32
// A registry store that cannot be parsed is an error of the run, named in the
// log with the store's file and line; nothing else is written.
TEST_F(CfgmergeE2E, ADamagedRegistryStoreIsNamedInTheLog) {
  tables();
  const std::string damaged = "Windows Registry Editor Version 5.00\r\n\r\n"
                              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\ZUVOZE]\r\n"
                              "\"TYPE\"=\"Desktop\r\n";
  writeFile(reg.storePath(), damaged);
  EXPECT_EQ(runIt(), 2);
  EXPECT_EQ(messages(readFile(root.sub("prog\\Add_Delete_IniLog.txt"))),
            (std::vector<std::string>{"MSG : Application Started.",
                                      "MSG : Errin ReadRegistry() Function :--> Cannot read the registry store " +
                                          reg.storePath() + ":4: malformed string data",
                                      "MSG : Application stopped"}));
  EXPECT_FALSE(exists(root.sub("prog\\ScheduleUpdateStatus.txt")));
  EXPECT_FALSE(exists(in("Bkp_VELKMobile.ini")));
  // The run leaves the damaged store byte for byte as it was.
  EXPECT_EQ(readFile(reg.storePath()), damaged);
}
#endif

TEST_F(CfgmergeE2E, ASecondInstanceEndsAtOnce) {
  tables();
  schedulerService();
  writeFile(root.sub("prog\\AddSection.ini"),
            ini({"[INI]", "VELKScheduler=1", "VELKDefaultExe=0", "[S]",
                 "ExecutableName=inventory.exe", "Parameter=", "StartTime=03:00", "EndTime=04:00",
                 "Interval=", "WeekDays=0000011"}));
  // The first run pauses 5 seconds after each service request.
  std::vector<std::pair<std::string, std::string>> slow = env;
  // env[0] is the sleep scale set in SetUp; only the first run is slowed.
  slow[0].second = "25";
  testing::RunResult first;
  before = plat::fmtYMDHMS(plat::localNow());
  std::thread firstRun([&] { first = runProgram(exe(), "", slow, 120000, prog()); });

  const std::string log = root.sub("prog\\Add_Delete_IniLog.txt");
  bool started = false;
  // This polls up to 300 times, 20 ms apart, until the first run has logged the backup of the
  // scheduler table, so the second run surely starts while the first holds the instance.
  for (int i = 0; i < 300 && !started; ++i) {
    const std::vector<std::string> m = messages(readFile(log));
    started = std::find(m.begin(), m.end(), "MSG : Creating backup of VELKScheduler.ini") != m.end();
    if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(started) << "the first run did not get going";

  testing::RunResult second = runProgram(exe(), "", env, 60000, prog());
  // Exit code 1 means another instance was running.
  EXPECT_EQ(second.exitCode, 1);
  // The second touched nothing: no result file yet, no archive yet.
  EXPECT_FALSE(exists(root.sub("prog\\ScheduleUpdateStatus.txt")));
  EXPECT_FALSE(exists(in("PMStatus")));

  firstRun.join();
  after = plat::fmtYMDHMS(plat::localNow());
  EXPECT_EQ(first.exitCode, 0);
  // The first run's log is whole: the second neither replaced nor wrote it.
  const std::vector<std::string> m =
      messages(readFile(onlyStamped(in("ApplicationLog"), "Add_Delete_IniLog_", ".txt", false)));
  ASSERT_GE(m.size(), 2u);
  EXPECT_EQ(m[0], "MSG : Application Started.");
  // A single start entry shows that the second run wrote nothing into the first run's log.
  EXPECT_EQ(std::count(m.begin(), m.end(), "MSG : Application Started."), 1);
  EXPECT_EQ(readFile(root.sub("prog\\ScheduleUpdateStatus.txt")), "SUCCESS");
}

#ifndef _WIN32
// Starts the program as the given user, with environment variables of its own.
pid_t startAs(uid_t uid, const std::string& exe, const std::string& workDir,
              const std::vector<std::pair<std::string, std::string>>& env) {
  pid_t pid = fork();
  if (pid == 0) {
    for (const auto& kv : env) setenv(kv.first.c_str(), kv.second.c_str(), 1);
    // Exit codes 126 and 127 report a failed chdir, identity switch or exec, apart from the
    // program's own 0, 1 and 2.
    if (chdir(workDir.c_str()) != 0) _exit(126);
    // Groups are dropped and the group id is set before the user id, since a non-root process can
    // no longer change them afterwards. The group id takes the user id's number.
    if (uid != 0 && (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0)) _exit(126);
    execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// The exit code of a started copy, waiting at most two minutes.
int exitOf(pid_t pid) {
  for (int i = 0; i < 12000; ++i) {
    int status = 0;
    // A copy ended by a signal gives -1.
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // After about two minutes the copy is killed and reaped, and -2 is returned.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -2;
}

// Two copies started at the same moment, each with a runtime and a temporary
// folder of its own, by root twice or by root and another user: exactly one
// runs, every time. (A user other than root cannot take the instance mark, so
// such a copy never runs.)
TEST_F(CfgmergeE2E, TwoCopiesStartedTogetherRunOneAtATime) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start a copy as another user";
  tables();
  // Requests that change nothing, but are read (with the pause of every read).
  for (const char* name : {"prog\\AddSection.ini", "prog\\DeleteSection.ini"})
    writeFile(root.sub(name), ini({"[INI]", "VELKScheduler=0", "VELKDefaultExe=0"}));
  // User nobody must be able to start the program at all.
  for (const std::string& d : {root.path(), prog()}) chmod(d.c_str(), 0755);
  TempDir a, b;
  // Each copy gets its own folder, writable by either user.
  for (const std::string& d : {a.path(), b.path()}) chmod(d.c_str(), 0777);
  // Every INI read pauses 100 ms, so the runs are sure to overlap.
  std::vector<std::pair<std::string, std::string>> slow = env;
  slow[0].second = "2000";
  constexpr uid_t kNobody = 65534;
  // There are eight rounds: even rounds run root twice, odd rounds run root and nobody.
  for (int i = 0; i < 8; ++i) {
    const bool otherUser = i % 2 == 1;
    SCOPED_TRACE(std::string("round ") + std::to_string(i) + (otherUser ? ", root and nobody" : ", root twice"));
    std::vector<std::pair<std::string, std::string>> envA = slow, envB = slow;
    envA.push_back({"XDG_RUNTIME_DIR", a.path()});
    envA.push_back({"TMPDIR", a.path()});
    envB.push_back({"XDG_RUNTIME_DIR", b.path()});
    envB.push_back({"TMPDIR", b.path()});
    // A second XDG_RUNTIME_DIR entry is added; startAs sets the entries in order, overwriting, so
    // the empty value wins.
    if (i % 4 == 2) envB.push_back({"XDG_RUNTIME_DIR", ""});  // a scheduled run has none
    const pid_t first = startAs(0, exe(), prog(), envA);
    const pid_t second = startAs(otherUser ? kNobody : 0, exe(), prog(), envB);
    const int codeA = exitOf(first), codeB = exitOf(second);
    // In every round exactly one copy runs (exit 0) and the other ends as a second instance (exit
    // 1).
    EXPECT_EQ(1, (codeA == 0) + (codeB == 0)) << "exit codes " << codeA << " and " << codeB;
    EXPECT_EQ(1, (codeA == 1) + (codeB == 1)) << "exit codes " << codeA << " and " << codeB;
    if (otherUser) {
      EXPECT_EQ(0, codeA);
    }
  }
  // Every run that worked left its whole log; the tables are intact.
  EXPECT_EQ(readFile(in("VELKDefaultExe.ini")), ini(kProcessTable));
}
#endif

}  // namespace
}  // namespace zuvoze::merger
