// The run driver with test doubles for the table procedures and the service
// calls: which procedure runs when, the run summary text, the success flag,
// the result files, the backups and the driver's own error path.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "merger/driver.h"
#include "merger/env.h"
#include "merger/errors.h"
#include "merger/runlog.h"
#include "merger/runstate.h"
#include "merger/service.h"
#include "test_util.h"
#include "zuvoze/platform/clock.h"
#include "zuvoze/platform/files.h"
#include "zuvoze/platform/profile.h"
#include "zuvoze/platform/sleep.h"
#include "zuvoze/platform/system.h"
#include "zuvoze/testsupport.h"

namespace zuvoze::merger {
namespace {

using testing::exists;
using testing::listDir;
using testing::makeDirs;
using testing::readFile;
using testing::TempDir;
using testing::TestRegistry;
using testing::writeFile;
using testutil::ini;
using testutil::messages;

// Fire list the mobile checks accept: an Exe2Fire count of 1 and one entry. The scenarios use it
// by default, and the complete-run test expects its backup to hold exactly this text.
const char* const kMobileOk = "[DCConnURL]\r\nExe2Fire=1\r\nExe1=a.exe\r\nExe1TO=1\r\nExe1PM=1\r\n";
// Has an entry but no Exe2Fire key, which the "Exe2Fire empty" scenario expects to end the mobile
// part with " Exe2Fire is blank.".
const char* const kMobileNoCount = "[DCConnURL]\r\nExe1=a.exe\r\n";
// An empty VELKMobile.ini gets the same summary text as a missing one: " VELKMobile.ini is
// blank.".
const char* const kMobileBlank = "";
// Minimal table text written for both the scheduler and the process table. The doubles never read
// it, but the backups must match it byte for byte.
const char* const kTableText = "[1]\r\nk=v\r\n";

// Every run sees this fixed local time through the clock hook installed in SetUp, so both file
// names below are known in advance.
const plat::LocalTime kT{2026, 1, 31, 23, 5, 9};
// Name of the status file under PMStatus: REGID R-1, then digits in the order year, day, month,
// hour, minute, second. StatusFileContent shows the same order, e.g. 4 July gives 20260407.
const char* const kStatusName = "cfgmerge_R-1_20263101230509.ini";
// Name the working log gets when it is moved to ApplicationLog: year, month, day, hour, minute,
// second of kT.
const char* const kArchiveName = "Add_Delete_IniLog_20260131230509.txt";

// Builders for the count fragments of the summary: d(1) gives " Delete Count [1]: " and a(2) gives
// " Add Count [2]: ", each with its leading blank.
std::string d(int n) { return " Delete Count [" + std::to_string(n) + "]: "; }
std::string a(int n) { return " Add Count [" + std::to_string(n) + "]: "; }

// One run: what exists, what the doubles count and answer, what must come out.
struct Scenario {
  std::string name;
  // Which of the five input files prepare writes. The three tables go to the installation folder,
  // the two request files to the program folder.
  bool scheduler = true, process = true, add = true, del = true;
  const char* mobile = kMobileOk;  // nullptr: no VELKMobile.ini
  // A procedure missing from this map leaves its RunState count as resetRunState left it, because
  // the double writes a count only when it finds the name.
  std::map<std::string, int> counts;  // procedure name -> the count it leaves
  // Empty means no double records a failure.
  std::string failIn;                  // procedure that records a failure
  // Answers the service doubles give for stop and start.
  bool stopOk = true, startOk = true;
  // Expected run().summary, run().success and the space-joined call order, in that order of
  // fields.
  std::string summary;
  bool success = true;
  std::string calls;

  Scenario(std::string n) : name(std::move(n)) {}
  // Each word clears one flag. A word that matches none changes nothing, and calls can be chained.
  Scenario& without(const std::string& what) {
    if (what == "scheduler") scheduler = false;
    if (what == "process") process = false;
    if (what == "add") add = false;
    if (what == "delete") del = false;
    if (what == "mobile") mobile = nullptr;
    return *this;
  }
  Scenario& withMobile(const char* text) { mobile = text; return *this; }
  Scenario& count(const std::string& proc, int n) { counts[proc] = n; return *this; }
  Scenario& failing(const std::string& proc) { failIn = proc; return *this; }
  Scenario& stopFails() { stopOk = false; return *this; }
  Scenario& startFails() { startOk = false; return *this; }
  Scenario& expect(std::string s, bool ok, std::string c) {
    summary = std::move(s);
    success = ok;
    calls = std::move(c);
    return *this;
  }
};

const std::string kAllProcs =
    "DeleteSCHDSection addSCHDSection ReGenSCHDFile DeleteDefaultExeSection addDefaultExeSection "
    "ReGenDefaultExeFile deleteMobile addMobile ReGenMobileFile";

// Each case below fixes one rule: a regeneration procedure runs only after its table's delete or
// add count is above zero, stop and start follow only a scheduler change, and a missing or blank
// input replaces its count text with a message.
std::vector<Scenario> scenarios() {
  const std::string sch = "VELKScheduler : ", pro = " VELKDefaultExe : ", mob = " VELKMobile : ";
  std::vector<Scenario> s;
  s.push_back(Scenario("all files, one deleted and two added schedules, one process added")
                  .count("DeleteSCHDSection", 1).count("addSCHDSection", 2)
                  .count("addDefaultExeSection", 1)
                  .expect(sch + d(1) + a(2) + pro + d(0) + a(1) + mob + d(0) + a(0), true,
                          "DeleteSCHDSection addSCHDSection ReGenSCHDFile DeleteDefaultExeSection "
                          "addDefaultExeSection ReGenDefaultExeFile deleteMobile addMobile stop start"));
  // Zero counts on every table: no regeneration and no restart, so only the six delete and add
  // procedures appear.
  s.push_back(Scenario("nothing to do").expect(
      sch + d(0) + a(0) + pro + d(0) + a(0) + mob + d(0) + a(0), true,
      "DeleteSCHDSection addSCHDSection DeleteDefaultExeSection addDefaultExeSection deleteMobile "
      "addMobile"));
  // Without either request file, only the mobile procedures run. The expected text has no table
  // labels before the mobile part, and the run counts as failed.
  s.push_back(Scenario("neither request file").without("add").without("delete").expect(
      " AddSection.ini not found.  DeleteSection.ini not found. " + mob + d(0) + a(0), false,
      "deleteMobile addMobile"));
  // A missing DeleteSection.ini skips both deleters and puts the message where their counts stood.
  // Unlike a missing AddSection.ini, the run still succeeds.
  s.push_back(Scenario("DeleteSection.ini missing, nothing to add").without("delete").expect(
      sch + " DeleteSection.ini not found. " + a(0) + pro + " DeleteSection.ini not found. " +
          a(0) + mob + d(0) + a(0),
      true, "addSCHDSection addDefaultExeSection deleteMobile addMobile"));
  s.push_back(Scenario("DeleteSection.ini missing, one schedule added")
                  .without("delete").count("addSCHDSection", 1)
                  .expect(sch + " DeleteSection.ini not found. " + a(1) + pro +
                              " DeleteSection.ini not found. " + a(0) + mob + d(0) + a(0),
                          true,
                          "addSCHDSection ReGenSCHDFile addDefaultExeSection deleteMobile addMobile "
                          "stop start"));
  // With AddSection.ini missing, the expected summary holds the message, then a single delete
  // count, which the next case shows to be the process one. The scheduler delete still regenerates
  // and restarts.
  s.push_back(Scenario("AddSection.ini missing, one schedule deleted")
                  .without("add").count("DeleteSCHDSection", 1)
                  .expect(" AddSection.ini not found. " + d(0) + mob + d(0) + a(0), false,
                          "DeleteSCHDSection ReGenSCHDFile DeleteDefaultExeSection deleteMobile "
                          "addMobile stop start"));
  // Contrast with the case above: a process delete regenerates VELKDefaultExe.ini but brings no
  // stop or start.
  s.push_back(Scenario("AddSection.ini missing, one process deleted")
                  .without("add").count("DeleteDefaultExeSection", 1)
                  .expect(" AddSection.ini not found. " + d(1) + mob + d(0) + a(0), false,
                          "DeleteSCHDSection DeleteDefaultExeSection ReGenDefaultExeFile "
                          "deleteMobile addMobile"));
  // A missing scheduler table drops its label and both its procedures, yet the run still succeeds.
  // The missing process table below fails the run.
  s.push_back(Scenario("VELKScheduler.ini missing").without("scheduler").expect(
      " VELKScheduler.ini file not found" + pro + d(0) + a(0) + mob + d(0) + a(0), true,
      "DeleteDefaultExeSection addDefaultExeSection deleteMobile addMobile"));
  s.push_back(Scenario("VELKDefaultExe.ini missing").without("process").expect(
      sch + d(0) + a(0) + pro + " VELKDefault.ini file not found" + mob + d(0) + a(0), false,
      "DeleteSCHDSection addSCHDSection deleteMobile addMobile"));
  // Blank and missing VELKMobile.ini give the same text and the same calls: no mobile procedure
  // runs.
  s.push_back(Scenario("VELKMobile.ini without sections").withMobile(kMobileBlank).expect(
      sch + d(0) + a(0) + pro + d(0) + a(0) + mob + " VELKMobile.ini is blank.", false,
      "DeleteSCHDSection addSCHDSection DeleteDefaultExeSection addDefaultExeSection"));
  s.push_back(Scenario("VELKMobile.ini missing").without("mobile").expect(
      sch + d(0) + a(0) + pro + d(0) + a(0) + mob + " VELKMobile.ini is blank.", false,
      "DeleteSCHDSection addSCHDSection DeleteDefaultExeSection addDefaultExeSection"));
  s.push_back(Scenario("Exe2Fire empty").withMobile(kMobileNoCount).expect(
      sch + d(0) + a(0) + pro + d(0) + a(0) + mob + " Exe2Fire is blank.", false,
      "DeleteSCHDSection addSCHDSection DeleteDefaultExeSection addDefaultExeSection"));
  // Process and fire-list deletions regenerate their own files only. The service stays untouched
  // because no scheduler count is above zero.
  s.push_back(Scenario("fire list and process changes renumber, no restart")
                  .count("DeleteDefaultExeSection", 2).count("deleteMobile", 1)
                  .expect(sch + d(0) + a(0) + pro + d(2) + a(0) + mob + d(1) + a(0), true,
                          "DeleteSCHDSection addSCHDSection DeleteDefaultExeSection "
                          "addDefaultExeSection ReGenDefaultExeFile deleteMobile addMobile "
                          "ReGenMobileFile"));
  s.push_back(Scenario("fire-list addition renumbers").count("addMobile", 1).expect(
      sch + d(0) + a(0) + pro + d(0) + a(0) + mob + d(0) + a(1), true,
      "DeleteSCHDSection addSCHDSection DeleteDefaultExeSection addDefaultExeSection deleteMobile "
      "addMobile ReGenMobileFile"));
  // A clean restart does not wipe out a failure recorded earlier in the run.
  s.push_back(Scenario("schedule added, VELKDefaultExe.ini missing, clean restart")
                  .without("process").count("addSCHDSection", 1)
                  .expect(sch + d(0) + a(1) + pro + " VELKDefault.ini file not found" + mob + d(0) +
                              a(0),
                          false,
                          "DeleteSCHDSection addSCHDSection ReGenSCHDFile deleteMobile addMobile "
                          "stop start"));
  // A failed stop appends a second " VELKScheduler : " to the summary, fails the run and skips
  // start.
  s.push_back(Scenario("schedule added, service cannot be stopped")
                  .count("addSCHDSection", 1).stopFails()
                  .expect(sch + d(0) + a(1) + pro + d(0) + a(0) + mob + d(0) + a(0) +
                              " VELKScheduler : ",
                          false,
                          "DeleteSCHDSection addSCHDSection ReGenSCHDFile DeleteDefaultExeSection "
                          "addDefaultExeSection deleteMobile addMobile stop"));
  // A failed start gives the same trailing label as a failed stop, after both calls were made.
  s.push_back(Scenario("schedule deleted, service cannot be started")
                  .count("DeleteSCHDSection", 1).startFails()
                  .expect(sch + d(1) + a(0) + pro + d(0) + a(0) + mob + d(0) + a(0) +
                              " VELKScheduler : ",
                          false,
                          "DeleteSCHDSection addSCHDSection ReGenSCHDFile DeleteDefaultExeSection "
                          "addDefaultExeSection deleteMobile addMobile stop start"));
  // The renumbering runs on the count, also after a failure restored the table.
  s.push_back(Scenario("deleter counts one, then fails")
                  .count("DeleteSCHDSection", 1).failing("DeleteSCHDSection")
                  .expect(sch + " boom in DeleteSCHDSection" + d(1) + a(0) + pro + d(0) + a(0) +
                              mob + d(0) + a(0),
                          false,
                          "DeleteSCHDSection addSCHDSection ReGenSCHDFile DeleteDefaultExeSection "
                          "addDefaultExeSection deleteMobile addMobile stop start"));
  // The failure text lands between the delete and the add count of the process part, because the
  // adder records it before the add count is written.
  s.push_back(Scenario("process adder fails").failing("addDefaultExeSection").expect(
      sch + d(0) + a(0) + pro + d(0) + " boom in addDefaultExeSection" + a(0) + mob + d(0) + a(0),
      false,
      "DeleteSCHDSection addSCHDSection DeleteDefaultExeSection addDefaultExeSection deleteMobile "
      "addMobile"));
  return s;
}

// Each test gets fresh temporary program and installation folders, registry values and hooks.
// nextCase rebuilds all of these between rows of a table test.
class DriverRunTest : public ::testing::Test {
 protected:
  // dir is made only when absent, so nextCase can put a new TempDir in place before calling SetUp
  // again.
  void SetUp() override {
    if (!dir) dir = std::make_unique<TempDir>();
    // The processes of this test program run at the same time: the mark of
    // the running instance (one per program file) would tell all but one that
    // another copy runs.
    plat::setInstanceCheckForTest([] { return false; });
    makeDirs(prog());
    makeDirs(inst() + "\\Configuration");
    // The run reads agent type, REGID and installation path from the 32-bit registry view. REGID
    // R-1 reaches the status file name and its REGID entry.
    reg.setString("SOFTWARE\\ZUVOZE", "TYPE", "Desktop", plat::RegView::View32);
    reg.setString("SOFTWARE\\ZUVOZE", "REGID", "R-1", plat::RegView::View32);
    reg.setString("SOFTWARE\\ZUVOZE", "InstallationPath", inst(), plat::RegView::View32);
    // The run state is global and is read after runMain returns, so it is cleared both here and in
    // TearDown.
    resetRunState();
    plat::setProgramFolderForTest(prog());
    plat::setSleepForTest([](uint32_t) {});
    // With sleeps turned into no-ops and the clock fixed at kT, every run is fast and gives the
    // same file names.
    plat::setClockForTest([] { return kT; });
  }
  // Empty procedure and service sets and null hooks are installed so nothing set by one case
  // reaches the next.
  void TearDown() override {
    setTableProceduresForTest({});
    setServiceCallsForTest({});
    plat::setClockForTest(nullptr);
    plat::setSleepForTest(nullptr);
    plat::setProgramFolderForTest("");
    resetRunState();
  }
  std::string prog() const { return dir->sub("prog"); }
  std::string inst() const { return dir->sub("inst"); }
  // Fresh folders and run state for the next case of a table.
  void nextCase() {
    TearDown();
    dir = std::make_unique<TempDir>();
    calls.clear();
    SetUp();
  }

  // Both request files get the same small text; only whether they exist matters, since the doubles
  // stand in for the procedures that would read them.
  void prepare(const Scenario& s) {
    if (s.scheduler) writeFile(inst() + "\\Configuration\\VELKScheduler.ini", kTableText);
    if (s.process) writeFile(inst() + "\\VELKDefaultExe.ini", kTableText);
    if (s.mobile) writeFile(inst() + "\\VELKMobile.ini", s.mobile);
    if (s.add) writeFile(prog() + "\\AddSection.ini", "[INI]\r\nVELKScheduler=0\r\n");
    if (s.del) writeFile(prog() + "\\DeleteSection.ini", "[INI]\r\nVELKScheduler=0\r\n");
  }

  // Doubles of the table procedures: each notes its call, leaves its count,
  // marks the scheduler table changed when it counted, fails on demand. The
  // service calls note theirs and answer as the scenario says.
  TableProcedures doubles(const Scenario& s) {
    TableProcedures p;
    // The lambdas capture s by reference, so the scenario must outlive runMain. For the ReGen
    // procedures field is nullptr, so they only note their call and any failure.
    auto make = [this, &s](const std::string& name, Count RunState::*field, bool scheduler) {
      return std::function<void()>([this, &s, name, field, scheduler] {
        calls.push_back(name);
        auto it = s.counts.find(name);
        if (field != nullptr && it != s.counts.end()) {
          // Writing through the member pointer sets the same RunState count the real procedure
          // would, e.g. count("addSCHDSection", 2) puts 2 into scheduleAdded.
          run().*field = static_cast<Count>(it->second);
          // Only the two scheduler procedures raise schedulerChanged, and only for a count above
          // zero. The scenarios expect stop and start exactly in those runs.
          if (scheduler && it->second > 0) run().schedulerChanged = true;
        }
        // The failure is recorded after the count was written, so a failing procedure still leaves
        // its count and the regeneration after it still runs.
        if (s.failIn == name) recordFailure("boom in " + name);
      });
    };
    p.DeleteSCHDSection = make("DeleteSCHDSection", &RunState::scheduleDeleted, true);
    p.addSCHDSection = make("addSCHDSection", &RunState::scheduleAdded, true);
    p.ReGenSCHDFile = make("ReGenSCHDFile", nullptr, false);
    p.DeleteDefaultExeSection = make("DeleteDefaultExeSection", &RunState::processDeleted, false);
    p.addDefaultExeSection = make("addDefaultExeSection", &RunState::processAdded, false);
    p.ReGenDefaultExeFile = make("ReGenDefaultExeFile", nullptr, false);
    p.deleteMobile = make("deleteMobile", &RunState::fireDeleted, false);
    p.addMobile = make("addMobile", &RunState::fireAdded, false);
    p.ReGenMobileFile = make("ReGenMobileFile", nullptr, false);
    return p;
  }
  void installDoubles(const Scenario& s) { installDoubles(s, doubles(s)); }
  // The overload taking procedures lets a test swap one double, as DriverErrorPath does, before
  // installing the set.
  void installDoubles(const Scenario& s, TableProcedures procedures) {
    setTableProceduresForTest(std::move(procedures));
    ServiceCalls service;
    // Both service doubles check that only the VELKScheduler service is addressed and append
    // "stop" or "start" to the same call list as the procedures, so order across both kinds shows.
    service.stop = [this, &s](const std::string& name) {
      calls.push_back("stop");
      EXPECT_EQ(name, "VELKScheduler");
      return s.stopOk;
    };
    service.start = [this, &s](const std::string& name) {
      calls.push_back("start");
      EXPECT_EQ(name, "VELKScheduler");
      return s.startOk;
    };
    setServiceCallsForTest(service);
  }

  // Joins with single blanks and no trailing one: {"stop", "start"} gives "stop start", and an
  // empty list gives "".
  std::string joinedCalls() const {
    std::string out;
    for (const std::string& c : calls) out += (out.empty() ? "" : " ") + c;
    return out;
  }
  // Reads one STATUS_INFO value from the status file under PMStatus. "<missing>" comes back when
  // the key or file is absent, so a missing file cannot match an expected value.
  std::string statusValue(const std::string& key) {
    char buf[4000] = {};
    plat::getPrivateProfileString("STATUS_INFO", key.c_str(), "<missing>", buf, sizeof buf,
                                  inst() + "\\PMStatus\\" + kStatusName);
    return buf;
  }

  std::unique_ptr<TempDir> dir;
  TestRegistry reg;
  std::vector<std::string> calls;
};

// runMain returns kExitCompleted even for failed runs. The outcome shows only in the success flag,
// ScheduleUpdateStatus.txt and the status file, whose Desc holds the trimmed summary.
TEST_F(DriverRunTest, Scenarios) {
  for (const Scenario& s : scenarios()) {
    SCOPED_TRACE(s.name);
    nextCase();
    prepare(s);
    installDoubles(s);

    EXPECT_EQ(runMain(), kExitCompleted);
    EXPECT_EQ(joinedCalls(), s.calls);
    EXPECT_EQ(run().summary, s.summary);
    EXPECT_EQ(run().success, s.success);
    EXPECT_EQ(readFile(prog() + "\\ScheduleUpdateStatus.txt"), s.success ? "SUCCESS" : "FAILED");
    EXPECT_EQ(statusValue("LastRunStatusCode"), s.success ? "SUCCESS" : "FAILED");
    EXPECT_EQ(statusValue("Desc"), trim(s.summary));
    // After a completed run, the working log must be gone from the program folder and found under
    // the archive name.
    EXPECT_FALSE(exists(prog() + "\\Add_Delete_IniLog.txt"));
    const std::vector<std::string> logged =
        messages(readFile(inst() + "\\ApplicationLog\\" + kArchiveName));
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged.front(), "MSG : Application Started.");
  }
}

// A log left by an earlier run sits in the program folder before this run starts.
TEST_F(DriverRunTest, LogOfACompleteRun) {
  Scenario s("plain");
  prepare(s);
  installDoubles(s);
  writeFile(prog() + "\\Add_Delete_IniLog.txt", "left by an earlier run\r\n");
  ASSERT_EQ(runMain(), kExitCompleted);
  const std::string inst1 = inst() + "\\";
  // Backups are logged in the order mobile, process, scheduler, and the log is moved only after
  // "Application completed.".
  EXPECT_EQ(messages(readFile(inst() + "\\ApplicationLog\\" + kArchiveName)),
            (std::vector<std::string>{
                "MSG : Application Started.",
                "MSG : ZUVOZE Installation Path :--> " + inst1,
                "MSG : REGID :--> R-1",
                "MSG : Agent Type :--> Desktop",
                "MSG : Reading Exe2Fire.",
                "MSG : Creating backup of VELKMobile.ini",
                "MSG : Creating backup of VELKDefaultExe.ini",
                "MSG : Creating backup of VELKScheduler.ini",
                "MSG : creating ScheduleUpdateStatus.txt",
                "MSG : ScheduleUpdateStatus.txt Contents:--> SUCCESS",
                "MSG : Creating PID File",
                "MSG : Checking PMStatus folder exist or not",
                "MSG : Application completed.",
                "MSG : Checking ZUVOZE\\Applicationlog folder exist or not",
                "MSG : Moving Add_Delete_IniLog.txt to ZUVOZE\\Applicationlog",
                "MSG : Application End.",
                "MSG : ZUVOZE\\ApplicationLog Folder does not exist",
            }));
  // Equals the Exe2Fire value of kMobileOk; the next test shows it stays empty without
  // VELKMobile.ini.
  EXPECT_EQ(run().nextNumberCounter, "1");
  // The backups hold the tables as the run found them.
  EXPECT_EQ(readFile(inst() + "\\Bkp_VELKMobile.ini"), kMobileOk);
  EXPECT_EQ(readFile(inst() + "\\Bkp_VELKDefaultExe.ini"), kTableText);
  EXPECT_EQ(readFile(inst() + "\\Configuration\\Bkp_VELKScheduler.ini"), kTableText);
}

// With no table present, each table is logged as missing and no backup is made for it.
TEST_F(DriverRunTest, MissingTablesAreNotBackedUp) {
  Scenario s("no tables");
  s.without("scheduler").without("process").without("mobile");
  prepare(s);
  installDoubles(s);
  ASSERT_EQ(runMain(), kExitCompleted);
  const std::vector<std::string> logged =
      messages(readFile(inst() + "\\ApplicationLog\\" + kArchiveName));
  for (const char* name : {"VELKMobile.ini", "VELKDefaultExe.ini", "VELKScheduler.ini"}) {
    EXPECT_NE(std::find(logged.begin(), logged.end(), std::string("MSG : ") + name + " does not exists."),
              logged.end())
        << name;
  }
  EXPECT_FALSE(exists(inst() + "\\Bkp_VELKMobile.ini"));
  EXPECT_FALSE(exists(inst() + "\\Configuration\\Bkp_VELKScheduler.ini"));
  EXPECT_EQ(run().nextNumberCounter, "");
}

// An installation folder that is gone: there is no table to change, so the
// run goes through to the result file; only the status file and the archive
// cannot be made.
TEST_F(DriverRunTest, MissingInstallationFolderStillGivesTheResultFile) {
  // SetUp already created the installation folder, so it is removed after the doubles are
  // installed. hostPath turns the path the code uses into one std::filesystem can reach.
  Scenario s("no installation folder");
  installDoubles(s);
  std::filesystem::remove_all(plat::hostPath(inst()));
  ASSERT_EQ(runMain(), kExitCompleted);
  EXPECT_EQ(readFile(prog() + "\\ScheduleUpdateStatus.txt"), "FAILED");
  EXPECT_EQ(run().summary, " VELKScheduler.ini file not found VELKDefaultExe :  VELKDefault.ini "
                           "file not found VELKMobile :  VELKMobile.ini is blank.");
  // The working log stays in the program folder because the archive cannot be made, and no "Error
  // in main()" entry shows the missing folder is not a driver error.
  const std::vector<std::string> logged = messages(readFile(prog() + "\\Add_Delete_IniLog.txt"));
  EXPECT_NE(std::find(logged.begin(), logged.end(), "MSG : Application completed."), logged.end());
  EXPECT_EQ(std::find_if(logged.begin(), logged.end(),
                         [](const std::string& m) { return m.rfind("Error in main()", 0) == 0; }),
            logged.end());
}

// Calls the status-file step alone with hand-set run state. The three times cover an afternoon
// hour, midnight shown as 12 AM and noon shown as 12 PM, each with its own file name.
TEST_F(DriverRunTest, StatusFileContent) {
  struct Case {
    plat::LocalTime t;
    const char* name;
    const char* lastRun;
  } cases[] = {
      {{2026, 1, 31, 23, 5, 9}, "cfgmerge_R-1_20263101230509.ini", "01/31/2026 11:05:09 PM"},
      {{2026, 7, 4, 0, 30, 0}, "cfgmerge_R-1_20260407003000.ini", "07/04/2026 12:30:00 AM"},
      {{2026, 12, 9, 12, 0, 1}, "cfgmerge_R-1_20260912120001.ini", "12/09/2026 12:00:01 PM"},
  };
  run().installationPath = inst() + "\\";
  run().regid = "R-1";
  for (const Case& c : cases) {
    plat::setClockForTest([&c] { return c.t; });
    // false writes LastRunStatusCode=FAILED, and the text becomes Desc. The file must appear under
    // PMStatus and not in the installation folder.
    fncCreatePMStatusINI(false, " AddSection.ini not found. ");
    const std::string path = inst() + "\\PMStatus\\" + c.name;
    ASSERT_TRUE(exists(path)) << c.name;
    EXPECT_FALSE(exists(inst() + "\\" + c.name));
#ifdef _WIN32
    // The profile functions of Wine rewrite values without their blanks.
    const std::string desc = "AddSection.ini not found.";
#else
    const std::string desc = " AddSection.ini not found. ";
#endif
    // SysID stays empty because the run state sets none.
    EXPECT_EQ(readFile(path), ini({"[STATUS_INFO]", "REGID=R-1", "Desc=" + desc, "PID=cfgmerge",
                                   "SysID=", std::string("LastRunDateTime=") + c.lastRun,
                                   "LastRunStatusCode=FAILED"}));
  }
}

// A status file of the same name already in PMStatus is left as it was. The new one goes to the
// installation folder and an error entry is logged.
TEST_F(DriverRunTest, StatusFileOfTheSameSecondStaysInTheInstallationFolder) {
  run().installationPath = inst() + "\\";
  run().regid = "R-1";
  makeDirs(inst() + "\\PMStatus");
  writeFile(inst() + "\\PMStatus\\" + kStatusName, "older");
  // The log must be open for the error entry to be written, and is closed before the test reads it
  // back.
  ASSERT_EQ(openRunLog(), 0u);
  fncCreatePMStatusINI(true, "x");
  run().log.close();
  EXPECT_EQ(readFile(inst() + "\\PMStatus\\" + kStatusName), "older");
  EXPECT_TRUE(exists(inst() + "\\" + kStatusName));
  EXPECT_EQ(messages(readFile(prog() + "\\Add_Delete_IniLog.txt")).back(),
            "ERR : Error in fncCreatePMStatusINI 58 File already exists File :--> " + inst() +
                "\\PMStatus\\" + kStatusName + " Error :--> " + systemReason(183));
}

// Errors of the driver's own steps: the status file says FAILED with the
// error's description, so does ScheduleUpdateStatus.txt (where an earlier
// run's SUCCESS stood), the log stays in the program folder.
TEST_F(DriverRunTest, DriverErrorPath) {
  struct Case {
    const char* name;
    bool backupFails;  // else a table procedure raises an error of its own
    std::string entry, desc;
  } cases[] = {
      {"a backup cannot be written", true,
       "Error in main() Err : Err Number :--> 70 Err Description :--> Permission denied",
       "Permission denied"},
      {"an error no procedure handled", false,
       "Error in main() Err : Err Number :--> 5 Err Description :--> unhandled", "unhandled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nextCase();
    Scenario s("error");
    prepare(s);
    TableProcedures p = doubles(s);
    if (c.backupFails) {
      // A folder inside Bkp_VELKDefaultExe.ini makes that path a non-empty directory, so the
      // backup copy of the process table fails.
      makeDirs(inst() + "\\Bkp_VELKDefaultExe.ini\\in the way");  // a folder blocks the copy
    } else {
      // Replaces the double with one that raises an error instead of recording one, so it reaches
      // the driver's own handler.
      p.addDefaultExeSection = [] { raise(5, "unhandled"); };
    }
    installDoubles(s, std::move(p));
    // An earlier run's SUCCESS must be overwritten with FAILED.
    writeFile(prog() + "\\ScheduleUpdateStatus.txt", "SUCCESS");
    // Here runMain returns kExitDriverError, unlike the scenarios, where failures recorded by
    // procedures still complete.
    EXPECT_EQ(runMain(), kExitDriverError);
    EXPECT_EQ(readFile(prog() + "\\ScheduleUpdateStatus.txt"), "FAILED");
    EXPECT_EQ(statusValue("LastRunStatusCode"), "FAILED");
    EXPECT_EQ(statusValue("Desc"), c.desc);
    EXPECT_FALSE(run().success);
    const std::vector<std::string> logged = messages(readFile(prog() + "\\Add_Delete_IniLog.txt"));
    ASSERT_FALSE(logged.empty());
    // Guards the indexing below. The error entry, the result-file line and the PMStatus check sit
    // at fixed distances from the end.
    ASSERT_GE(logged.size(), 5u);
    // A failed file operation names the file and the system's reason.
    const std::string detail = c.backupFails ? " File :--> " + inst() +
                                                   "\\Bkp_VELKDefaultExe.ini Error :--> " +
                                                   systemReason(5)
                                             : "";
    // For the backup case the entry ends with the file and the system's reason; for the raised
    // error it ends with the description alone.
    EXPECT_EQ(logged[logged.size() - 5], c.entry + detail);
    EXPECT_EQ(logged[logged.size() - 3], "MSG : ScheduleUpdateStatus.txt Contents:--> FAILED");
    // The PMStatus check is the last entry, so the log is never moved and no ApplicationLog folder
    // is made.
    EXPECT_EQ(logged.back(), "MSG : Checking PMStatus folder exist or not");
    EXPECT_FALSE(exists(inst() + "\\ApplicationLog"));
  }
}

TEST_F(DriverRunTest, ALogThatCannotBeCreatedEndsTheRun) {
  // A folder at the log's path stops the log from being created.
  makeDirs(prog() + "\\Add_Delete_IniLog.txt");  // a folder in the way of the log
  Scenario s("no log");
  prepare(s);
  installDoubles(s);
  EXPECT_EQ(runMain(), kExitDriverError);
  // The run ends before any table procedure or service call.
  EXPECT_TRUE(calls.empty());
  EXPECT_FALSE(exists(inst() + "\\PMStatus"));  // the agent key was not read yet
}

}  // namespace
}  // namespace zuvoze::merger
