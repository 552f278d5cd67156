// The built cfgmerge run against an agent installation: a program folder with
// a copy of the program, the installation folder, the agent key, and the
// scheduler service (on posix a stand-in service manager that notes each call
// in service-calls.txt, under Wine a real service); and a set of tables with
// request files (one deletion and one addition for each table) that a merge
// renumbers. For the tests of what a run does to the tables as files.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "test_service_host.h"
#include "test_util.h"
#include "zuvoze/platform/files.h"
#include "zuvoze/platform/profile.h"
#include "zuvoze/platform/registry.h"
#include "zuvoze/testsupport.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace zuvoze::merger::agentrun {

using testutil::ini;
using testutil::readBack;
using testutil::Sections;

const std::vector<std::string> kSchedulerLines = {
    "[1]", "ExecutableName=old.exe", "Parameter=-a", "StartTime=01:00", "EndTime=02:00",
    "Interval=0", "WeekDays=1",
    "[2]", "ExecutableName=keep.exe", "Parameter=", "StartTime=03:00", "EndTime=04:00",
    "Interval=5", "WeekDays=12"};
const std::vector<std::string> kProcessLines = {
    "[Settings]", "ProcessCount=2",
    "[Process1]", "ApplicationName=OldApp", "Description=o", "ProcessName=oldapp.exe",
    "Parameter=", "WorkingDir=", "Days=1", "Type=1", "MinAge=", "ExpectedTime=5", "Display=Yes",
    "[Process2]", "ApplicationName=KeepApp", "Description=k", "ProcessName=keepapp.exe",
    "Parameter=-k", "WorkingDir=", "Days=2", "Type=2", "MinAge=1", "ExpectedTime=6",
    "Display=Yes"};
const std::vector<std::string> kMobileLines = {
    "[General]", "AgentName=Desk 1",
    "[DCConnURL]", "ControllerPSite=https://c.example.net", "ControllerPSiteUser=agent",
    "ControllerPSitePwd=Pa$$;w0rd=#1", "JobPSitePwd=s3cret", "Exe2Fire=3",
    "Exe1=a.exe", "Exe1TO=30", "Exe1PM=x", "Exe2=b.exe", "Exe2TO=60", "Exe2PM=y",
    "Exe3=c.exe", "Exe3TO=90", "Exe3PM=z",
    "[ProxySettings]", "ProxyIP=10.1.2.3", "ProxyPort=8080"};
const std::vector<std::string> kAddLines = {
    "[INI]", "VELKScheduler=1", "VELKDefaultExe=1",
    "[NewSchedule]", "ExecutableName=new.exe", "Parameter=-n", "StartTime=05:00",
    "EndTime=06:00", "Interval=15", "WeekDays=1234567",
    "[NewProcess]", "ApplicationName=NewApp", "Description=n", "ProcessName=newapp.exe",
    "Parameter=", "Days=7", "Type=3", "MinAge=2", "ExpectedTime=9",
    "[DCConnURL]", "Exe2Fire=1", "Exe1=d.exe", "Exe1TO=15", "Exe1PM=w"};
const std::vector<std::string> kDeleteLines = {
    "[INI]", "VELKScheduler=1", "VELKDefaultExe=1",
    "[OldSchedule]", "ExecutableName=old.exe", "Parameter=-a", "StartTime=01:00",
    "EndTime=02:00", "Interval=0", "WeekDays=1",
    "[OldProcess]", "ApplicationName=OldApp", "ProcessName=oldapp.exe", "Parameter=", "Days=1",
    "Type=1", "ExpectedTime=5",
    "[DCConnURL]", "Exe2Fire=1", "Exe1=b.exe", "Exe1TO=60", "Exe1PM=y"};

// The tables by their place under the installation folder.
const std::vector<std::string> kTables = {"Configuration\\VELKScheduler.ini",
                                          "VELKDefaultExe.ini", "VELKMobile.ini"};

// What the tables hold after the merge of the requests above: sections and
// lines as the profile functions read them.
inline std::vector<Sections> mergedTables() {
  return {
      {{"1", {"ExecutableName=keep.exe", "Parameter=", "StartTime=03:00", "EndTime=04:00",
              "Interval=5", "WeekDays=12"}},
       {"2", {"ExecutableName=new.exe", "Parameter=-n", "StartTime=05:00", "EndTime=06:00",
              "Interval=15", "WeekDays=1234567"}}},
      {{"Settings", {"ProcessCount=2"}},
       {"Process1", {"ApplicationName=KeepApp", "Description=k", "ProcessName=keepapp.exe",
                     "Parameter=-k", "WorkingDir=", "Days=2", "Type=2", "MinAge=1",
                     "ExpectedTime=6", "Display=Yes"}},
       {"Process2", {"ApplicationName=NewApp", "Description=n", "ProcessName=newapp.exe",
                     "Parameter=", "WorkingDir=", "Days=7", "Type=3", "MinAge=2",
                     "ExpectedTime=9", "Display=Yes"}}},
      {{"General", {"AgentName=Desk 1"}},
       {"DCConnURL",
        {"ControllerPSite=https://c.example.net", "ControllerPSiteUser=agent",
         "ControllerPSitePwd=Pa$$;w0rd=#1", "ControllerSSite=", "ControllerSSiteUser=",
         "ControllerSSitePwd=", "JobPSite=", "JobPSiteUser=", "JobPSitePwd=s3cret", "JobSSite=",
         "JobSSiteUser=", "JobSSitePwd=", "DataPSite=", "DataPSiteUser=", "DataPSitePwd=",
         "DataSSite=", "DataSSiteUser=", "DataSSitePwd=", "Exe2Fire=3", "Exe1=a.exe",
         "Exe1TO=30", "Exe1PM=x", "Exe2=c.exe", "Exe2TO=90", "Exe2PM=z", "Exe3=d.exe",
         "Exe3TO=15", "Exe3PM=w"}},
       {"ProxySettings", {"ProxyIP=10.1.2.3", "ProxyPort=8080"}}},
  };
}

class AgentRun : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::makeDirs(prog());
    testing::makeDirs(inst() + "\\Configuration");
    reg.setString("SOFTWARE\\ZUVOZE", "TYPE", "Desktop", plat::RegView::View32);
    reg.setString("SOFTWARE\\ZUVOZE", "REGID", "R-14", plat::RegView::View32);
    reg.setString("SOFTWARE\\ZUVOZE", "InstallationPath", inst(), plat::RegView::View32);
#ifdef _WIN32
    exe = prog() + "\\cfgmerge.exe";
#else
    exe = prog() + "\\cfgmerge";
#endif
    ASSERT_EQ(0u, plat::copyFile(testing::builtProgram("cfgmerge"), exe));
#ifdef _WIN32
    ASSERT_EQ(0u, testservice::createTestService("VELKScheduler"));
    ASSERT_EQ(0u, testservice::startTestService("VELKScheduler"));
#else
    chmod(plat::hostPath(exe).c_str(), 0755);
    serviceCtl = dir.path() + "/servicectl";
    testing::writeFile(serviceCtl, "#!/bin/sh\necho \"$1 $2\" >> \"" + dir.path() +
                                       "/service-calls.txt\"\nexit 0\n");
    chmod(serviceCtl.c_str(), 0755);
#endif
  }
  void TearDown() override {
#ifdef _WIN32
    testservice::removeTestService("VELKScheduler");
#endif
  }

  std::string prog() const { return dir.sub("prog"); }
  std::string inst() const { return dir.sub("agent"); }
  std::string at(const std::string& relative) const { return inst() + "\\" + relative; }
  std::string backupOf(const std::string& table) const {
    const size_t cut = table.find_last_of('\\');
    const size_t name = cut == std::string::npos ? 0 : cut + 1;
    return at(table.substr(0, name) + "Bkp_" + table.substr(name));
  }
  std::string marker() const { return at("cfgmerge_RunInProgress.txt"); }

  // The tables and request files as a merge finds them (bytes before each
  // table and request file: a mark, say).
  void writeAgent(const std::string& tablePrefix = "", const std::string& requestPrefix = "") {
    testing::writeFile(at(kTables[0]), tablePrefix + ini(kSchedulerLines));
    testing::writeFile(at(kTables[1]), tablePrefix + ini(kProcessLines));
    testing::writeFile(at(kTables[2]), tablePrefix + ini(kMobileLines));
    testing::writeFile(prog() + "\\AddSection.ini", requestPrefix + ini(kAddLines));
    testing::writeFile(prog() + "\\DeleteSection.ini", requestPrefix + ini(kDeleteLines));
  }

  testing::RunResult runMerge() {
    std::vector<std::pair<std::string, std::string>> env = {{"ZUVOZE_SLEEP_SCALE", "0"}};
#ifndef _WIN32
    env.emplace_back("ZUVOZE_SERVICECTL", serviceCtl);
#endif
    return testing::runProgram(exe, "", env, 120000, prog());
  }

  std::string result() const { return testing::readFile(prog() + "\\ScheduleUpdateStatus.txt"); }
  // The run log: archived, or still in the program folder after an early end.
  std::string runLog() const {
    const std::string left = testing::readFile(prog() + "\\Add_Delete_IniLog.txt");
    if (!left.empty()) return left;
    std::string all;
    for (const std::string& name : testing::listDir(inst() + "\\ApplicationLog"))
      all += testing::readFile(inst() + "\\ApplicationLog\\" + name);
    return all;
  }
  bool logged(const std::string& text) const { return runLog().find(text) != std::string::npos; }
  // Every table holds what the merge of the requests makes of it.
  void expectMerged() const {
    const std::vector<Sections> merged = mergedTables();
    for (size_t i = 0; i < kTables.size(); ++i)
      EXPECT_EQ(merged[i], readBack(at(kTables[i]))) << kTables[i];
  }

  testing::TempDir dir;
  testing::TestRegistry reg;
  std::string exe, serviceCtl;
};

}  // namespace zuvoze::merger::agentrun
