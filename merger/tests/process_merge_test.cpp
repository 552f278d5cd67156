// A whole cfgmerge run on a realistic process table: the built program in a
// program folder of its own, the agent key in a test registry, scheduler and
// process requests in the same request files. And the run killed after every
// changing file operation: the table is always as before, as after, or put
// back by the next run.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "merger/driver.h"
#include "merger/env.h"
#include "merger/runstate.h"
#include "test_util.h"
#include "zuvoze/platform/faults.h"
#include "zuvoze/platform/files.h"
#include "zuvoze/platform/profile.h"
#include "zuvoze/platform/registry.h"
#include "zuvoze/platform/sleep.h"
#include "zuvoze/platform/system.h"
#include "zuvoze/testsupport.h"

namespace zuvoze::merger {
namespace {

using testing::readFile;
using testing::writeFile;
using Keys = std::vector<std::pair<std::string, std::string>>;

#ifdef _WIN32
// Suffix for the copy of the built program: ".exe" on Windows, nothing on posix, so that the
// installation's exe path matches the built file's name on each platform.
const char* const kExe = ".exe";
#else
const char* const kExe = "";
#endif

// Builds the text of one INI section: the header line, then one "key=value" line per pair in the
// given order, each ending in CRLF. An empty value still gives "key=". For example,
// section("Settings", {{"ProcessCount", "5"}}) gives "[Settings]\r\nProcessCount=5\r\n". No blank
// line follows, so callers add their own separators.
std::string section(const std::string& name, const Keys& keys) {
  std::string s = "[" + name + "]\r\n";
  for (const auto& [k, v] : keys) s += k + "=" + v + "\r\n";
  return s;
}

// One process entry's fields, in the order processSection writes them; WorkingDir and Display are
// not part of it and are passed separately.
struct Process {
  std::string app, description, exe, param, days, type, minAge, expected;
};

// A process table entry with all ten keys. WorkingDir goes after Parameter and Display goes last;
// by default WorkingDir is empty and Display is "Yes".
std::string processSection(const std::string& name, const Process& p,
                           const std::string& workingDir = "", const std::string& display = "Yes") {
  return section(name, {{"ApplicationName", p.app},
                        {"Description", p.description},
                        {"ProcessName", p.exe},
                        {"Parameter", p.param},
                        {"WorkingDir", workingDir},
                        {"Days", p.days},
                        {"Type", p.type},
                        {"MinAge", p.minAge},
                        {"ExpectedTime", p.expected},
                        {"Display", display}});
}

// A request as the request files give it: the same keys as a table entry but without WorkingDir
// and Display. The expected log shows the run adding Display itself ("Adding :-->1 Display[ Yes
// ]").
std::string processRequest(const std::string& name, const Process& p) {
  return section(name, {{"ApplicationName", p.app},
                        {"Description", p.description},
                        {"ProcessName", p.exe},
                        {"Parameter", p.param},
                        {"Days", p.days},
                        {"Type", p.type},
                        {"MinAge", p.minAge},
                        {"ExpectedTime", p.expected}});
}

// A scheduler section in which only the name, executable and start time vary; the parameter, end
// time, interval and weekdays are fixed.
std::string schedule(const std::string& name, const std::string& exe, const std::string& start) {
  return section(name, {{"ExecutableName", exe},
                        {"Parameter", ""},
                        {"StartTime", start},
                        {"EndTime", "23:00"},
                        {"Interval", "30"},
                        {"WeekDays", "1234567"}});
}

// The seven entries the tests use. Backup Client and Patch Agent are removed by the delete
// requests, and Log Collector and Updater are added by the add requests.
const Process kMonitor{"Agent Monitor", "Watches the agent", "velkmon.exe", "-watch", "1234567", "1", "5", "60"};
const Process kBackup{"Backup Client", "Nightly backup", "bkclient.exe", "/silent /full", "135", "2", "", "240"};
const Process kInventory{"Inventory", "", "inv.exe", "", "1234567", "1", "10", "30"};
const Process kPatch{"Patch Agent", "Applies patches", "patchagt.exe", "-p 8080", "246", "3", "", "120"};
const Process kHelp{"Remote Help", "On request", "rhelp.exe", "", "12345", "1", "", "15"};
const Process kCollector{"Log Collector", "Gathers logs", "logcol.exe", "-d 7", "7", "2", "1", "45"};
const Process kUpdater{"Updater", "", "upd.exe", "/q", "1234567", "1", "", "90"};

// The table the run finds: the last entry holds a working folder and is hidden.
const std::string kTableBefore =
    section("Settings", {{"ProcessCount", "5"}}) + "\r\n" + processSection("Process1", kMonitor) +
    "\r\n" + processSection("Process2", kBackup) + "\r\n" + processSection("Process3", kInventory) +
    "\r\n" + processSection("Process4", kPatch) + "\r\n" +
    processSection("Process5", kHelp, "C:\\Tools\\Help", "No");

// Backup Client and Patch Agent deleted, Log Collector and Updater added,
// everything renumbered.
const std::string kTableAfter = section("Settings", {{"ProcessCount", "5"}}) + "\r\n\r\n" +
                                processSection("Process1", kMonitor) + "\r\n\r\n" +
                                processSection("Process2", kInventory) + "\r\n\r\n" +
                                processSection("Process3", kHelp) + "\r\n\r\n" +
                                processSection("Process4", kCollector) + "\r\n\r\n" +
                                processSection("Process5", kUpdater) + "\r\n\r\n";

// The two schedules here match the S1/S2 add requests, so the scheduler phase finds both already
// present and the file stays byte for byte as written (checked after the run).
const std::string kSchedulerTable = schedule("1", "velkmon.exe", "08:00") + "\r\n" +
                                    schedule("2", "inv.exe", "12:00");

// Scheduler requests first (one that exists already, one deletion of a
// schedule the table does not have: the scheduler table stays as it is), then
// the process requests.
std::string addRequests() {
  // The same application name in upper case, with other fields that differ. The log expects
  // "INVENTORY process exists.", so nothing is added and the original Inventory entry stays in the
  // settled table.
  Process inventoryOtherCase{"INVENTORY", "other text", "INV.exe", "", "1234567", "9", "", "1"};
  // The log expects this entry rejected as an invalid executable name, so it is skipped. It is the
  // fourth of the four requests counted in [INI].
  Process invalid{"Broken", "", "BROKEN.EXE", "", "1", "1", "", "1"};
  return section("INI", {{"VELKScheduler", "2"}, {"VELKDefaultExe", "4"}}) +
         schedule("S1", "velkmon.exe", "08:00") + schedule("S2", "inv.exe", "12:00") +
         processRequest("P1", kCollector) + processRequest("P2", inventoryOtherCase) +
         processRequest("P3", kUpdater) + processRequest("P4", invalid);
}

// Delete requests: one scheduler deletion of a schedule the table lacks, then three process
// deletions.
std::string deleteRequests() {
  // This request differs from Patch Agent in the case of its name, executable and parameter, and
  // also in Type and ExpectedTime. The log still expects Process4 to be deleted, and the settled
  // table must lack it.
  Process patchUpper{"PATCH AGENT", "", "PATCHAGT.exe", "-P 8080", "246", "1", "", "1"};
  // No table entry matches this request; the log expects "gone.exe does not exist." and the delete
  // count stays 2.
  Process missing{"Gone", "", "gone.exe", "", "1", "1", "", "1"};
  // The count says 1; every section after the scheduler requests is read.
  return section("INI", {{"VELKScheduler", "1"}, {"VELKDefaultExe", "1"}}) +
         schedule("S1", "old.exe", "01:00") + processRequest("D1", kBackup) +
         processRequest("D2", patchUpper) + processRequest("D3", missing);
}

// One installation: a program folder with a copy of cfgmerge, the agent's
// folder with its tables, the agent key.
struct Installation {
  // dir is declared before prog, inst and exe, and members are initialised in declaration order,
  // so dir.path() is ready here. Paths use backslashes; hostPath is applied where std::filesystem
  // needs a host path.
  Installation()
      : prog(dir.path() + "\\prog"), inst(dir.path() + "\\ZUVOZE"), exe(prog + "\\cfgmerge" + kExe) {
    testing::makeDirs(prog);
    testing::makeDirs(inst + "\\Configuration");
    // The agent key in the 32-bit view. InstallationPath points the program at inst, and REGID
    // reappears in the status file's name prefix cfgmerge_R4711_.
    reg.setString("SOFTWARE\\ZUVOZE", "InstallationPath", inst, plat::RegView::View32);
    reg.setString("SOFTWARE\\ZUVOZE", "REGID", "R4711", plat::RegView::View32);
    reg.setString("SOFTWARE\\ZUVOZE", "TYPE", "1", plat::RegView::View32);
  }
  std::string at(const std::string& name) const { return inst + "\\" + name; }
  std::string table() const { return at("VELKDefaultExe.ini"); }
  // Writes the starting state of every input: the process table, the scheduler table,
  // VELKMobile.ini and both request files in the program folder. Each run in the crash test starts
  // from these same files.
  void placeTables() const {
    writeFile(table(), kTableBefore);
    writeFile(at("Configuration\\VELKScheduler.ini"), kSchedulerTable);
    writeFile(at("VELKMobile.ini"), section("DCConnURL", {{"Exe2Fire", "1"}, {"Exe1", "velkmon.exe"},
                                                          {"Exe1TO", "5"}, {"Exe1PM", "1"}}));
    writeFile(prog + "\\AddSection.ini", addRequests());
    writeFile(prog + "\\DeleteSection.ini", deleteRequests());
  }
  // The one file of a folder whose name starts so, or "".
  std::string onlyFile(const std::string& folder, const std::string& prefix) const {
    // A name matches when it starts with prefix (rfind at position 0). A second match fails the
    // test, but the last match is still returned; no match gives "".
    std::string found;
    for (const std::string& n : testing::listDir(folder))
      if (n.rfind(prefix, 0) == 0) {
        EXPECT_TRUE(found.empty()) << "more than one " << prefix << " in " << folder;
        found = folder + "\\" + n;
      }
    return found;
  }

  // Declared first because the constructor initialises prog and inst from it.
  testing::TempDir dir;
  testing::TestRegistry reg;
  std::string prog, inst, exe;
};

// Reads one value through the profile functions, with "" as the default. Only the n characters
// copied into the 64 KiB buffer are returned, so a missing key gives "".
std::string readKey(const std::string& file, const std::string& sec, const std::string& key) {
  std::string buf(65536, '\0');
  uint32_t n = plat::getPrivateProfileString(sec.c_str(), key.c_str(), "", &buf[0],
                                             static_cast<uint32_t>(buf.size()), file);
  return buf.substr(0, n);
}

// With sec null this lists the section names; otherwise it lists the key names of sec, using a
// null key. The last element splitNames gives for the buffer is dropped.
std::vector<std::string> listing(const std::string& file, const char* sec) {
  std::string buf(65536, '\0');
  uint32_t n = sec == nullptr
                   ? plat::getPrivateProfileSectionNames(&buf[0], static_cast<uint32_t>(buf.size()), file)
                   : plat::getPrivateProfileString(sec, nullptr, "", &buf[0],
                                                   static_cast<uint32_t>(buf.size()), file);
  std::vector<std::string> names = splitNames(buf.substr(0, n));
  if (!names.empty()) names.pop_back();
  return names;
}

// The settled table: byte for byte on the posix engine; on every backend
// section by section and key by key, in order.
void expectSettledTable(const std::string& file) {
#ifndef _WIN32
  // On posix the exact bytes must match, including the blank line after every section; other
  // backends are checked only by the structure below.
  EXPECT_EQ(kTableAfter, readFile(file));
#endif
  // The expected order: the three surviving entries keep their relative order and are renumbered 1
  // to 3, and the two added entries follow as 4 and 5.
  const std::vector<std::pair<std::string, Process>> want = {
      {"Process1", kMonitor}, {"Process2", kInventory}, {"Process3", kHelp},
      {"Process4", kCollector}, {"Process5", kUpdater}};
  std::vector<std::string> names{"Settings"};
  for (const auto& w : want) names.push_back(w.first);
  // ASSERT, so that a wrong section list stops the check before it produces a flood of per-key
  // mismatches.
  ASSERT_EQ(names, listing(file, nullptr));
  EXPECT_EQ(std::vector<std::string>{"ProcessCount"}, listing(file, "Settings"));
  EXPECT_EQ("5", readKey(file, "Settings", "ProcessCount"));
  const std::vector<std::string> keys = {"ApplicationName", "Description", "ProcessName", "Parameter",
                                         "WorkingDir", "Days", "Type", "MinAge", "ExpectedTime", "Display"};
  for (const auto& [sec, p] : want) {
    EXPECT_EQ(keys, listing(file, sec.c_str())) << sec;
    // WorkingDir is empty and Display is "Yes" for every entry, including Remote Help, which had
    // "C:\Tools\Help" and "No" before. The log shows renumbering rewriting those keys
    // ("ReNumbering :-->3 WorkingDir[ ]").
    const std::vector<std::string> values = {p.app, p.description, p.exe, p.param, "",
                                             p.days, p.type, p.minAge, p.expected, "Yes"};
    for (size_t i = 0; i < keys.size(); ++i)
      EXPECT_EQ(values[i], readKey(file, sec, keys[i])) << sec << "." << keys[i];
  }
}

std::vector<std::string> logMessages(const std::string& file) {
  return testutil::logLines(readFile(file));
}

// Each wanted line occurs in the log, in this order.
void expectInOrder(const std::vector<std::string>& log, const std::vector<std::string>& want) {
  // Each search starts just after the previous match, so lines must come in order, and other lines
  // may sit between them. The ASSERT ends only this helper; the calling test goes on.
  auto at = log.begin();
  for (const std::string& w : want) {
    auto found = std::find(at, log.end(), w);
    ASSERT_NE(found, log.end()) << "missing (or out of order): " << w;
    at = found + 1;
  }
}

// The environment of the spawned program: ZUVOZE_SLEEP_SCALE set to "0" and, when a script path is
// given, ZUVOZE_SERVICECTL.
std::vector<std::pair<std::string, std::string>> programEnv(const std::string& serviceCtl) {
  std::vector<std::pair<std::string, std::string>> env = {{"ZUVOZE_SLEEP_SCALE", "0"}};
  if (!serviceCtl.empty()) env.emplace_back("ZUVOZE_SERVICECTL", serviceCtl);
  return env;
}

TEST(ProcessMerge, EndToEndRunSettlesTheTable) {
  Installation in;
  // The program is copied into the installation's program folder, where the request files are and
  // where ScheduleUpdateStatus.txt is expected after the run.
  const std::string built = testing::builtProgram("cfgmerge");
  ASSERT_TRUE(testing::exists(built)) << "cfgmerge is not built: " << built;
  ASSERT_EQ(0u, plat::copyFile(built, in.exe));
  in.placeTables();

  std::string serviceCtl, serviceCalls;
#ifndef _WIN32
  // A stand-in for the service manager that notes every call: changes of the
  // process table alone never restart the scheduler service.
  serviceCalls = in.dir.sub("service-calls.txt");
  serviceCtl = in.dir.sub("servicectl.sh");
  // The script appends "$1 $2" to the calls file. If the file is absent after the run, no service
  // call was made.
  writeFile(serviceCtl, "#!/bin/sh\necho \"$1 $2\" >> '" + serviceCalls + "'\nexit 0\n");
  // owner_all includes execute permission, which the program needs in order to run the script.
  std::filesystem::permissions(serviceCtl, std::filesystem::perms::owner_all);
#endif
  testing::RunResult rr = testing::runProgram(in.exe, "", programEnv(serviceCtl), 120000, in.prog);
  ASSERT_FALSE(rr.timedOut);
  EXPECT_EQ(0, rr.exitCode);

  expectSettledTable(in.table());
  // The backup holds the table exactly as found. The New_ and Old_ working copies must be gone
  // afterwards.
  EXPECT_EQ(kTableBefore, readFile(in.at("Bkp_VELKDefaultExe.ini")));
  EXPECT_FALSE(testing::exists(in.at("New_VELKDefaultExe.ini")));
  EXPECT_FALSE(testing::exists(in.at("Old_VELKDefaultExe.ini")));
  EXPECT_EQ(kSchedulerTable, readFile(in.at("Configuration\\VELKScheduler.ini")));
  if (!serviceCalls.empty()) {
    EXPECT_FALSE(testing::exists(serviceCalls)) << readFile(serviceCalls);
  }

  const std::string p = in.inst + "\\";
  const std::string stars(40, '*');
  const std::string log = in.onlyFile(in.at("ApplicationLog"), "Add_Delete_IniLog_");
  ASSERT_FALSE(log.empty());
  // The counts trace the merge. Five entries, minus two deleted, leave 3. Of the four add
  // requests, INVENTORY already exists and BROKEN.EXE is rejected, so two are added: 3 + 2 = 5,
  // which matches ProcessCount.
  expectInOrder(logMessages(log),
                {stars + "Deleting processes from VELKDefaultExe.ini" + stars,
                 "MSG : Total sections in " + p + "VELKDefaultExe.ini is 5",
                 "MSG : Total Process[1] found in DeleteSection.ini",
                 "MSG : Checking Process bkclient.exe exists or not.",
                 "MSG : bkclient.exe exists.",
                 "MSG : Deleting Process [Process2]",
                 "MSG : Checking Process PATCHAGT.exe exists or not.",
                 "MSG : Deleting Process [Process4]",
                 "MSG : gone.exe does not exist.",
                 stars + "End Of Deleting processes from VELKDefaultExe.ini" + stars,
                 stars + "Adding new processes." + stars,
                 "MSG : Total process in " + p + "VELKDefaultExe.ini is 3",
                 "MSG : Total [4] process found in AddSection.ini",
                 "MSG : Log Collector process does not exists.",
                 "MSG : Adding :--> Process1 ApplicationName[ Log Collector ]",
                 "MSG : Adding :-->1 Display[ Yes ].",
                 "MSG : INVENTORY process exists.",
                 "MSG : Updater process does not exists.",
                 "MSG : Adding :--> Process2 ApplicationName[ Updater ]",
                 "MSG : BROKEN.EXE is not valid executable name. jump to next section",
                 stars + "end of Adding new processes." + stars,
                 "MSG : Checking whether New_VELKDefaultExe.ini exists or not.",
                 "MSG : ReNumbering :-->3 Application[ Remote Help ].",
                 "MSG : ReNumbering :-->3 WorkingDir[ ].",
                 "MSG : ReNumbering :-->5 Display [ Yes ].",
                 "MSG : Successfully renamed " + p + "New_VELKDefaultExe.ini to" + p + "VELKDefaultExe.ini",
                 "MSG : Successfully deleted " + p + "New_VELKDefaultExe.ini ",
                 "MSG : Application completed."});

  // The status file: the process phase's count items in the summary.
  const std::string status = in.onlyFile(in.at("PMStatus"), "cfgmerge_R4711_");
  ASSERT_FALSE(status.empty());
  // Delete Count 2 covers Backup Client and Patch Agent; gone.exe matched nothing and is not
  // counted. The scheduler counts must open the summary (find returns 0).
  const std::string desc = readKey(status, "STATUS_INFO", "Desc");
  EXPECT_NE(std::string::npos,
            desc.find(" VELKDefaultExe :  Delete Count [2]:  Add Count [2]:  VELKMobile : "))
      << desc;
  EXPECT_EQ(0u, desc.find("VELKScheduler :  Delete Count [0]:  Add Count [0]: ")) << desc;
  EXPECT_EQ("SUCCESS", readKey(status, "STATUS_INFO", "LastRunStatusCode")) << desc;
  EXPECT_EQ("SUCCESS", readFile(in.prog + "\\ScheduleUpdateStatus.txt"));
}

#ifndef _WIN32
// ---- crash safety ---------------------------------------------------------

struct ChildResult {
  // Stays -1 when the child did not exit normally.
  int exitCode = -1;
  long operations = 0;  // changing file operations other than log lines
  bool marked = false;  // the run-in-progress marker was written
};

// One whole run of the driver in a forked child, killed with _exit(9) just
// before its cutAt-th changing file operation (log lines not counted); cutAt 0
// runs it to the end.
ChildResult runChild(const Installation& in, long cutAt) {
  // The child writes a ChildResult snapshot into the pipe after each counted operation. The parent
  // keeps the last complete one it reads.
  int fds[2];
  // If the pipe cannot be made, the default result with exitCode -1 is returned.
  if (pipe(fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // In the child: fresh run state, service stop and start that always succeed, no real pauses,
    // and the installation's program folder.
    resetRunState();
    ServiceCalls doubles;
    doubles.stop = doubles.start = [](const std::string&) { return true; };
    setServiceCallsForTest(doubles);
    plat::setSleepForTest([](uint32_t) {});
    plat::setProgramFolderForTest(in.prog);
    // Static so that the capture-free use inside the lambda works; the counts accumulate over this
    // child's one run.
    static ChildResult seen;
    const int out = fds[1];
    plat::setMutationHookForTest([cutAt, out](const char* operation, const std::string& path) {
      if (std::string(operation) == "writeStream") return;
      if (path.find("cfgmerge_RunInProgress") != std::string::npos) seen.marked = true;
      // The count starts at 1, so a cutAt of 0 never matches. With cutAt 3, operations 1 and 2 are
      // reported and the child exits with 9 before the third, without reporting it.
      if (++seen.operations == cutAt) _exit(9);
      ssize_t ignored = write(out, &seen, sizeof seen);
      (void)ignored;
    });
    // _exit skips static destructors and atexit handlers in the child, so the forked copy of the
    // test process does not tear down state it shares with the parent.
    _exit(runMain());
  }
  // The parent closes its write end, so read returns end of file once the child exits and the loop
  // ends.
  close(fds[1]);
  ChildResult last, got;
  while (read(fds[0], &got, sizeof got) == static_cast<ssize_t>(sizeof got)) last = got;
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // This overrides the exitCode in the snapshot. A child killed by a signal gives -1, and a child
  // that reported nothing gives zero operations.
  last.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return last;
}

TEST(ProcessMerge, RunKilledAfterAnyFileOperationLeavesTheTableWholeOrRestorable) {
  Installation in;
  auto fresh = [&] {
    // Removes everything in the agent folder, including any marker, backups and logs from the
    // previous cut, so every cut starts from the same state.
    std::filesystem::remove_all(plat::hostPath(in.inst));
    testing::makeDirs(in.inst + "\\Configuration");
    in.placeTables();
  };

  fresh();
  // The uncut run counts the changing operations; that count bounds the cut points below. More
  // than 20 are required so the loop covers many intermediate states.
  const ChildResult complete = runChild(in, 0);
  ASSERT_EQ(0, complete.exitCode);
  ASSERT_NO_FATAL_FAILURE(expectSettledTable(in.table()));
  ASSERT_TRUE(complete.marked) << "the driver marks no run in progress";
  ASSERT_GT(complete.operations, 20);
  std::printf("cutting the run before each of its %ld changing file operations\n",
              complete.operations);

  // Cuts before each operation in turn; n equal to the count kills the run just before its last
  // changing operation.
  for (long n = 1; n <= complete.operations; ++n) {
    SCOPED_TRACE("killed before changing operation " + std::to_string(n));
    fresh();
    // Exit code 9 shows that the child reached operation n rather than finishing first.
    ASSERT_EQ(9, runChild(in, n).exitCode);
    const std::string left = readFile(in.table());
    if (left != kTableBefore && left != kTableAfter) {
      // Part way: the next run must find the run marked and the start backed up.
      EXPECT_TRUE(testing::exists(in.at("cfgmerge_RunInProgress.txt")));
      EXPECT_EQ(kTableBefore, readFile(in.at("Bkp_VELKDefaultExe.ini")));
    }
    // The next run, with the same requests, ends with the settled table.
    ASSERT_EQ(0, runChild(in, 0).exitCode);
    expectSettledTable(in.table());
    EXPECT_FALSE(testing::exists(in.at("cfgmerge_RunInProgress.txt")));
    // Stops at the first cut point that failed, so one fault does not repeat for every later cut.
    if (::testing::Test::HasFailure()) break;
  }
}
#else
TEST(ProcessMerge, RunKilledAfterAnyFileOperationLeavesTheTableWholeOrRestorable) {
  GTEST_SKIP() << "killing a run part way needs fork() and runs on the posix build only";
}
#endif

}  // namespace
}  // namespace zuvoze::merger
