// cfgmerge end to end, with all three tables changed in one run: the built
// program runs from a program folder in a TempDir against an agent
// installation beside it; the fire list it leaves is checked byte for byte on
// the posix backend and section by section under Wine.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "agent_run.h"
#include "merger/env.h"
#include "test_util.h"
#include "zuvoze/platform/files.h"
#include "zuvoze/testsupport.h"

namespace zuvoze::merger {
namespace {

using testing::exists;
using testing::listDir;
using testing::readFile;
using testing::writeFile;

using testutil::ini;
using testutil::readBack;
using testutil::Sections;

// The connection keys of DCConnURL with sites, users and passwords as the
// agent keeps them (the passwords hold characters an INI file must carry).
std::vector<std::string> connectionLines() {
  // Three kinds times P and S give six sites, each with Site, User and Pwd keys: 18 lines.
  const char* const kinds[] = {"Controller", "Job", "Data"};
  std::vector<std::string> out;
  for (const char* kind : kinds) {
    for (const char* ps : {"P", "S"}) {
      const std::string k = std::string(kind) + ps + "Site";
      out.push_back(k + "=https://" + kind + ps + ".example.net/svc?id=7&x=1");
      out.push_back(k + "User=" + kind + "_user");
      out.push_back(k + "Pwd=Pa$$;w0rd=#" + ps + "!");
    }
  }
  return out;
}

// These are the three keys of fire-list entry n: entry(2, "b.exe", "60", "y") gives Exe2=b.exe,
// Exe2TO=60, Exe2PM=y.
std::vector<std::string> entry(int n, const std::string& exe, const std::string& to,
                               const std::string& pm) {
  const std::string e = "Exe" + std::to_string(n);
  return {e + "=" + exe, e + "TO=" + to, e + "PM=" + pm};
}

// The parts are flattened in order, so a section's lines can be built from fixed lines and entry()
// results.
std::vector<std::string> cat(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

using FireListMerge = agentrun::AgentRun;

TEST_F(FireListMerge, AllThreeTablesInOneRun) {
  // The scheduler table has two numbered sections. The first matches the delete request field for
  // field, apart from the section name.
  const std::string sched = ini({"[1]", "ExecutableName=old.exe", "Parameter=-a", "StartTime=01:00",
                                 "EndTime=02:00", "Interval=0", "WeekDays=1", "", "",
                                 "[2]", "ExecutableName=keep.exe", "Parameter=", "StartTime=03:00",
                                 "EndTime=04:00", "Interval=5", "WeekDays=12", "", ""});
  const std::string process = ini(
      {"[Settings]", "ProcessCount=2", "[Process1]", "ApplicationName=OldApp", "Description=o",
       "ProcessName=oldapp.exe", "Parameter=", "WorkingDir=", "Days=1", "Type=1", "MinAge=",
       "ExpectedTime=5", "Display=Yes", "[Process2]", "ApplicationName=KeepApp",
       "Description=k", "ProcessName=keepapp.exe", "Parameter=-k", "WorkingDir=", "Days=2",
       "Type=2", "MinAge=1", "ExpectedTime=6", "Display=Yes"});
  const std::vector<std::string> conn = connectionLines();
  // The fire list holds three entries, with sections before and after DCConnURL that must come
  // through unchanged.
  const std::string mobile =
      ini(cat({{"[General]", "AgentName=Desk 1", "Version=7.2"},
               {"[DCConnURL]"}, conn, {"Exe2Fire=3"},
               entry(1, "a.exe", "30", "x"), entry(2, "b.exe", "60", "y"),
               entry(3, "c.exe", "90", "z"),
               {"[ProxySettings]", "ProxyIP=10.1.2.3", "ProxyPort=8080"},
               {"[Other]", "Mode=2", "Note=kept as it is"}}));
  writeFile(inst() + "\\Configuration\\VELKScheduler.ini", sched);
  writeFile(inst() + "\\VELKDefaultExe.ini", process);
  writeFile(inst() + "\\VELKMobile.ini", mobile);

  // The add request sets both table flags. Its fire-list entries are d.exe and A.EXE; A.EXE
  // matches the existing a.exe without regard to case, so the log reports it as existing and only
  // d.exe is added.
  writeFile(prog() + "\\AddSection.ini",
            ini(cat({{"[INI]", "VELKScheduler=1", "VELKDefaultExe=1"},
                     {"[NewSchedule]", "ExecutableName=new.exe", "Parameter=-n",
                      "StartTime=05:00", "EndTime=06:00", "Interval=15", "WeekDays=1234567"},
                     {"[NewProcess]", "ApplicationName=NewApp", "Description=n",
                      "ProcessName=newapp.exe", "Parameter=", "Days=7", "Type=3", "MinAge=2",
                      "ExpectedTime=9"},
                     {"[DCConnURL]", "Exe2Fire=2"}, entry(1, "d.exe", "15", "w"),
                     entry(2, "A.EXE", "30", "X")})));
  // The delete request's B.exe matches b.exe without regard to case, so that entry goes.
  writeFile(prog() + "\\DeleteSection.ini",
            ini(cat({{"[INI]", "VELKScheduler=1", "VELKDefaultExe=1"},
                     {"[OldSchedule]", "ExecutableName=old.exe", "Parameter=-a",
                      "StartTime=01:00", "EndTime=02:00", "Interval=0", "WeekDays=1"},
                     {"[OldProcess]", "ApplicationName=OldApp", "ProcessName=oldapp.exe",
                      "Parameter=", "Days=1", "Type=1", "ExpectedTime=5"},
                     {"[DCConnURL]", "Exe2Fire=1"}, entry(1, "B.exe", "60", "Y")})));

  testing::RunResult rr = runMerge();
  // A timed-out run has no meaningful exit code, so this stops the test before the code is
  // checked.
  ASSERT_FALSE(rr.timedOut);
  EXPECT_EQ(0, rr.exitCode);

  const std::string table = inst() + "\\VELKMobile.ini";
  // b.exe is gone, c.exe moves up to Exe2 and d.exe is appended as Exe3. The count stays at 3 (3 -
  // 1 + 1), and the connection lines keep their place ahead of the entries.
  const Sections expected = {
      {"General", {"AgentName=Desk 1", "Version=7.2"}},
      {"DCConnURL", cat({conn, {"Exe2Fire=3"}, entry(1, "a.exe", "30", "x"),
                         entry(2, "c.exe", "90", "z"), entry(3, "d.exe", "15", "w")})},
      {"ProxySettings", {"ProxyIP=10.1.2.3", "ProxyPort=8080"}},
      {"Other", {"Mode=2", "Note=kept as it is"}},
  };
  EXPECT_EQ(expected, readBack(table));
#ifndef _WIN32
  std::string bytes;
  // On posix the file is checked byte for byte: each section header and its CRLF-ended lines,
  // followed by two more CRLFs.
  for (const auto& [name, lines] : expected) bytes += "[" + name + "]\r\n" + ini(lines) + "\r\n\r\n";
  EXPECT_EQ(bytes, readFile(table));
#endif
  // The backup holds the original bytes, and no New_ or Old_ copy is left behind.
  EXPECT_EQ(mobile, readFile(inst() + "\\Bkp_VELKMobile.ini"));
  EXPECT_FALSE(exists(inst() + "\\New_VELKMobile.ini"));
  EXPECT_FALSE(exists(inst() + "\\Old_VELKMobile.ini"));

  // The other two tables changed in the same run.
  Sections s = readBack(inst() + "\\Configuration\\VELKScheduler.ini");
  // The old.exe schedule is removed, keep.exe stays first and new.exe is appended after it.
  ASSERT_EQ(2u, s.size());
  EXPECT_EQ("ExecutableName=keep.exe", s[0].second.at(0));
  EXPECT_EQ("ExecutableName=new.exe", s[1].second.at(0));
  Sections p = readBack(inst() + "\\VELKDefaultExe.ini");
  // The Settings section comes first. ProcessCount stays 2 (2 - 1 + 1), with KeepApp ahead of the
  // appended NewApp.
  ASSERT_EQ(3u, p.size());
  EXPECT_EQ("ProcessCount=2", p[0].second.at(0));
  EXPECT_EQ("ApplicationName=KeepApp", p[1].second.at(0));
  EXPECT_EQ("ApplicationName=NewApp", p[2].second.at(0));

  // The archived log tells what happened to the fire list.
  std::vector<std::string> logs = listDir(inst() + "\\ApplicationLog");
  // The run archives exactly one log in ApplicationLog.
  ASSERT_EQ(1u, logs.size());
  const std::string log = readFile(inst() + "\\ApplicationLog\\" + logs[0]);
  for (const char* line : {"\tMSG :Deleting B.exe", "\tMSG :Adding d.exe into VELKMobile.ini\r\n",
                           "\tMSG : A.EXE exists.\r\n", "End Of Regenerating VELKMobile.ini"})
    EXPECT_NE(std::string::npos, log.find(line)) << line;
#ifndef _WIN32
  // With the stand-in service manager the restart succeeds: the run is SUCCESS.
  EXPECT_EQ("SUCCESS", readFile(prog() + "\\ScheduleUpdateStatus.txt"));
  // The scheduler service is stopped and then started, once each and in that order.
  EXPECT_EQ("stop VELKScheduler\nstart VELKScheduler\n", readFile(dir.path() + "/service-calls.txt"));
  std::vector<std::string> status = listDir(inst() + "\\PMStatus");
  ASSERT_EQ(1u, status.size());
  // The description gives one delete and one add for each of the three tables, in the order
  // scheduler, process table, fire list.
  const std::string desc = "VELKScheduler :  Delete Count [1]:  Add Count [1]:  VELKDefaultExe :  "
                           "Delete Count [1]:  Add Count [1]:  VELKMobile :  Delete Count [1]:  "
                           "Add Count [1]: ";
  EXPECT_NE(std::string::npos,
            readFile(inst() + "\\PMStatus\\" + status[0]).find("Desc=" + desc + "\r\n"));
#endif
}

}  // namespace
}  // namespace zuvoze::merger
