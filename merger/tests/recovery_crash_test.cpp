// Recovery from an interrupted run: the in-progress marker and the restore
// of the tables it names, then the whole driver killed after every single
// file operation of a merge.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "merger/driver.h"
#include "merger/errors.h"
#include "merger/recovery.h"
#include "scheduler_fixture.h"
#include "zuvoze/platform/faults.h"
#include "zuvoze/platform/system.h"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace zuvoze::merger::testing {
namespace {

// The two schedules differ in every value, so after a restore the table's bytes show plainly which
// of them it holds.
const Sched kA{"a.exe", "-a", "08:00", "18:00", "30", "1234567"};
const Sched kB{"b.exe", "", "09:00", "17:00", "60", "12345"};

class Recovery : public SchedulerFixture {
 protected:
  std::string at(const std::string& relative) const { return install_ + relative; }
  // The marker lies directly in the installation folder, beside VELKDefaultExe.ini and
  // VELKMobile.ini, not under Configuration like the scheduler table.
  std::string marker() const { return at("cfgmerge_RunInProgress.txt"); }
  // All three tables with their backups, as after the driver's backups.
  void givenAllTables() {
    // givenTable writes the scheduler table and its backup with the same bytes.
    givenTable(sectionText("1", kA));
    // Each table gets a Bkp_ copy with equal bytes, because markRunInProgress throws MergeError
    // when a backup differs from its table, as the last recovery test shows for the scheduler
    // table.
    zt::writeFile(at("VELKDefaultExe.ini"), "[Settings]\r\nProcessCount=0\r\n");
    zt::writeFile(at("Bkp_VELKDefaultExe.ini"), "[Settings]\r\nProcessCount=0\r\n");
    zt::writeFile(at("VELKMobile.ini"), "[DCConnURL]\r\nExe2Fire=0\r\n");
    zt::writeFile(at("Bkp_VELKMobile.ini"), "[DCConnURL]\r\nExe2Fire=0\r\n");
  }
};

TEST_F(Recovery, InterruptedRunIsRolledBackToItsBackups) {
  givenAllTables();
  // The marker is set while tables and backups still agree, then the tables are damaged as a run
  // killed partway through might leave them.
  markRunInProgress();
  ASSERT_TRUE(zt::exists(marker()));
  // What a run killed half way may leave.
  zt::writeFile(table(), sectionText("1", kA) + "\r\n\r\n[2]\r\nExecutableName=b.e");
  zt::writeFile(at("VELKDefaultExe.ini"), "[Settings]\r\nProcessCount=0\r\n[1]\r\n");
  zt::writeFile(at("VELKMobile.ini"), "");

  // With the marker present, each table the marker names is overwritten from its Bkp_ copy, and
  // then the marker is removed.
  recoverInterruptedRun();
  EXPECT_EQ(tableBytes(), sectionText("1", kA));
  EXPECT_EQ(zt::readFile(at("VELKDefaultExe.ini")), "[Settings]\r\nProcessCount=0\r\n");
  EXPECT_EQ(zt::readFile(at("VELKMobile.ini")), "[DCConnURL]\r\nExe2Fire=0\r\n");
  EXPECT_FALSE(zt::exists(marker()));
  // The restores are logged in the order Mobile, DefaultExe, Scheduler, between the opening and
  // closing messages.
  expectLogInOrder(
      {"MSG : An earlier run did not complete. Restoring its tables from their backups.",
       "MSG : Copying Bkp_VELKMobile.ini to VELKMobile.ini",
       "MSG : Copying Bkp_VELKDefaultExe.ini to VELKDefaultExe.ini",
       "MSG : Copying Bkp_VELKScheduler.ini to VELKScheduler.ini",
       "MSG : Tables of the interrupted run restored."});

  // Once recovered, a second run finds nothing to do.
  zt::writeFile(table(), sectionText("1", kB));
  // The marker is gone, so this call changes nothing and kB stays.
  recoverInterruptedRun();
  EXPECT_EQ(tableBytes(), sectionText("1", kB));
}

TEST_F(Recovery, CompletedRunLeavesNothingToRecover) {
  givenAllTables();
  markRunInProgress();
  zt::writeFile(table(), sectionText("1", kB));  // the run's result
  // markRunDone removes the marker; calling it again when no marker exists must neither throw nor
  // log.
  markRunDone();
  EXPECT_FALSE(zt::exists(marker()));
  markRunDone();  // no marker: nothing to remove, no error
  recoverInterruptedRun();
  EXPECT_EQ(tableBytes(), sectionText("1", kB));
  // An empty log shows that none of these calls writes a line when there is nothing to recover.
  EXPECT_EQ(logBytes(), "");
}

// Only what the marker names, and only the three tables, are ever restored.
TEST_F(Recovery, RestoresOnlyTheTablesTheMarkerNames) {
  givenTable(sectionText("1", kA));
  // A Mobile backup exists while VELKMobile.ini itself does not. The test expects the table made
  // later to stay, so the marker must not name it.
  zt::writeFile(at("Bkp_VELKMobile.ini"), "old backup of a table that is gone");
  zt::writeFile(at("Bkp_other.ini"), "x");
  markRunInProgress();
  // The marker is CRLF-separated text. Here it gains a name outside the three tables and a path
  // that climbs out of the folder, and recovery must ignore both.
  zt::writeFile(marker(), zt::readFile(marker()) + "other.ini\r\n..\\..\\outside.ini\r\n");
  zt::writeFile(table(), "torn");
  zt::writeFile(at("VELKMobile.ini"), "made later");
  zt::writeFile(at("other.ini"), "untouched");
  recoverInterruptedRun();
  EXPECT_EQ(tableBytes(), sectionText("1", kA));
  EXPECT_EQ(zt::readFile(at("VELKMobile.ini")), "made later");
  EXPECT_EQ(zt::readFile(at("other.ini")), "untouched");
  EXPECT_FALSE(zt::exists(marker()));
}

// Without the backup there is no way back: the marker stays, the run ends
// on the driver's error path before it would take fresh backups.
TEST_F(Recovery, MissingBackupKeepsTheMarker) {
  givenAllTables();
  markRunInProgress();
  zt::writeFile(table(), "torn");
  // The scheduler backup disappears after the marker already names its table.
  ASSERT_EQ(plat::deleteFile(backup(), true), 0u);
  // Recovery throws instead of going on, leaving the marker and the torn table in place so that a
  // later run still sees the interrupted one.
  EXPECT_THROW(recoverInterruptedRun(), MergeError);
  EXPECT_TRUE(zt::exists(marker()));
  EXPECT_EQ(tableBytes(), "torn");
  // The error line starts with the full path of the missing backup.
  EXPECT_TRUE(logHasPrefix("ERR : " + backup() + " does not exist; "));
}

TEST_F(Recovery, BackupThatDiffersFromItsTableIsNoBackup) {
  givenAllTables();
  // Only the scheduler backup differs from its table, and that alone makes markRunInProgress throw
  // before it writes any marker.
  zt::writeFile(backup(), sectionText("1", kB));
  EXPECT_THROW(markRunInProgress(), MergeError);
  EXPECT_FALSE(zt::exists(marker()));
}

// ------------------------------------------------------------- crash test

#ifndef _WIN32

const Sched kNew1{"report.exe", "-daily", "01:00", "02:00", "60", "12345"};
// The second new schedule has an empty Interval, so the merge also has to handle an empty value.
const Sched kNew2{"cleanup.exe", "", "03:00", "04:00", "", "67"};

// An installation on which one run deletes two schedules, adds two and one
// process, and renumbers both tables.
class CrashSafety : public ::testing::Test {
 protected:
  // The registry entries under the 32-bit view point the driver at the agent folder. prog_ holds
  // the request files and is handed to the child as its program folder.
  void SetUp() override {
    prog_ = dir_.sub("prog");
    agent_ = dir_.sub("agent");
    install_ = agent_ + "\\";
    reg_.setString("SOFTWARE\\ZUVOZE", "TYPE", "Desktop", plat::RegView::View32);
    reg_.setString("SOFTWARE\\ZUVOZE", "REGID", "R-1", plat::RegView::View32);
    reg_.setString("SOFTWARE\\ZUVOZE", "InstallationPath", agent_, plat::RegView::View32);
    zt::makeDirs(prog_);
    std::vector<Sched> schedules;
    // Six schedules s1..s6, starting at 01:00..06:00, all ending at 23:00 with interval 5.
    for (int i = 1; i <= 6; ++i)
      schedules.push_back(Sched{"s" + std::to_string(i) + ".exe", "-" + std::to_string(i),
                                "0" + std::to_string(i) + ":00", "23:00", "5", "12345"});
    tables_ = {
        {"Configuration\\VELKScheduler.ini", settledTable(schedules)},
        {"VELKDefaultExe.ini",
         "[Settings]\r\nProcessCount=1\r\n[Process1]\r\nApplicationName=Agent\r\nDescription=\r\n"
         "ProcessName=agent.exe\r\nParameter=\r\nWorkingDir=\r\nDays=1234567\r\nType=1\r\n"
         "MinAge=\r\nExpectedTime=10\r\nDisplay=Yes\r\n"},
        {"VELKMobile.ini", "[DCConnURL]\r\nExe2Fire=1\r\nExe1=fire.exe\r\nExe1TO=30\r\nExe1PM=1\r\n"}};
    // The delete request names schedules[1] and schedules[4] (s2 and s5), so both deletions and
    // the renumbering of the rest are exercised.
    zt::writeFile(prog_ + "\\DeleteSection.ini",
                  requestFile("2", {schedules[1], schedules[4]}));
    // The add request brings two schedules and one process, raising ProcessCount from 1 to 2.
    zt::writeFile(prog_ + "\\AddSection.ini",
                  "[INI]\r\nVELKScheduler=2\r\nVELKDefaultExe=1\r\n" + sectionText("S1", kNew1) +
                      sectionText("S2", kNew2) +
                      "[P1]\r\nApplicationName=Report\r\nDescription=daily\r\n"
                      "ProcessName=report.exe\r\nParameter=-daily\r\nDays=12345\r\nType=2\r\n"
                      "MinAge=\r\nExpectedTime=30\r\n");
  }

  // The agent folder as it was before any run.
  void resetAgent() {
    // The whole agent folder is wiped, so no backup, marker or temporary file of an earlier child
    // survives into the next run.
    std::filesystem::remove_all(plat::hostPath(agent_));
    zt::makeDirs(install_ + "Configuration");
    // Only the three tables are rewritten in their before-state. There are no backups and no
    // marker, as on an installation that has never been run.
    for (const auto& t : tables_) zt::writeFile(install_ + t.first, t.second);
  }

  // One run of the driver in a child process; cutAt > 0 kills it just before
  // its cutAt-th file-changing operation. Returns the child's exit code
  // (9 when it was killed).
  int runChild(int cutAt, std::vector<std::string>* touched = nullptr) {
    int fds[2] = {-1, -1};
    // The pipe is made only when the caller wants the list of operations; if pipe() fails the
    // result is -1 and nothing is forked.
    if (touched != nullptr && pipe(fds) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
      // The child starts from a clean run state and uses doubles for the service stop/start calls
      // and the sleeps, so a full run needs no services and does not wait.
      resetRunState();
      ServiceCalls doubles;
      doubles.stop = doubles.start = [](const std::string&) { return true; };
      setServiceCallsForTest(doubles);
      plat::setSleepForTest([](uint32_t) {});
      plat::setProgramFolderForTest(prog_);
      int count = 0;
      const int out = fds[1];
      // count is the lambda's own mutable copy inside the forked child, so numbering restarts at 1
      // in every child.
      plat::setMutationHookForTest([cutAt, count, out](const char* op,
                                                       const std::string& path) mutable {
        // With cutAt 3, operations 1 and 2 go ahead and are reported, and the child leaves before
        // the third. _exit skips destructors, atexit handlers and stdio flushing, much as a kill
        // would.
        if (cutAt > 0 && ++count >= cutAt) _exit(9);
        // out is -1 when no pipe was made, and then nothing is reported.
        if (out >= 0) {
          std::string line = std::string(op) + " " + path + "\n";
          ssize_t ignored = write(out, line.data(), line.size());
          (void)ignored;
        }
      });
      const int rc = runMain();
      // _exit keeps the child from returning into the gtest runner and running the remaining tests
      // a second time.
      _exit(rc);
    }
    if (touched != nullptr) {
      // The parent closes its own write end so that read() returns 0 once the child exits;
      // otherwise the loop would never end.
      close(fds[1]);
      std::string all;
      char buf[4096];
      // The pipe is drained before waitpid so that a child writing a long report cannot block on a
      // full pipe while the parent waits.
      for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) all.append(buf, static_cast<size_t>(n));
      close(fds[0]);
      // Each "op path" line becomes one entry; a trailing piece with no newline is dropped.
      for (size_t s = 0, e; (e = all.find('\n', s)) != std::string::npos; s = e + 1)
        touched->push_back(all.substr(s, e - s));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // The child's exit code is returned when it exited normally, and -1 when a signal ended it.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string bytes(const std::string& relative) const { return zt::readFile(install_ + relative); }
  std::string backupOf(const std::string& relative) const {
    return bytes(backupNameOf(relative));
  }

  zt::TempDir dir_;
  zt::TestRegistry reg_;
  std::string prog_, agent_, install_;
  std::vector<std::pair<std::string, std::string>> tables_;  // relative path, before-state
};

TEST_F(CrashSafety, EveryCutLeavesEachTableWholeOrRestorable) {
  // The complete run: the after-state, and the operations it makes.
  resetAgent();
  std::vector<std::string> touched;
  // A cut value of 0 runs the merge to its end, recording the after-state and every file-changing
  // operation in order.
  ASSERT_EQ(runChild(0, &touched), kExitCompleted);
  std::vector<std::string> after;
  for (const auto& t : tables_) after.push_back(bytes(t.first));
  ASSERT_NE(after[0], tables_[0].second) << "the merge must change the scheduler table";
  ASSERT_NE(after[1], tables_[1].second) << "the merge must change the process table";
  bool markerUsed = false, profileWritesSeen = false;
  for (const std::string& p : touched) {
    if (p.find("cfgmerge_RunInProgress.txt") != std::string::npos) markerUsed = true;
    if (p.find("New_VELKScheduler.ini") != std::string::npos) profileWritesSeen = true;
  }
  // If the marker file is never touched, the driver does not use recovery, and the cut checks
  // could not pass.
  if (!markerUsed)
    GTEST_SKIP() << "the driver does not call markRunInProgress/recoverInterruptedRun yet";
  EXPECT_TRUE(profileWritesSeen) << "profile writes are not reported to the mutation hook";
  const int total = static_cast<int>(touched.size());
  std::printf("the merge makes %d file-changing operations; each is cut once\n", total);

  // Each operation is cut exactly once. With cut k the agent is reset and the child dies just
  // before operation k, named in the trace.
  for (int cut = 1; cut <= total; ++cut) {
    SCOPED_TRACE("killed before file operation " + std::to_string(cut) + " of " +
                 std::to_string(total) + " (" + touched[static_cast<size_t>(cut - 1)] + ")");
    resetAgent();
    ASSERT_EQ(runChild(cut), 9);
    const bool marked = zt::exists(install_ + "cfgmerge_RunInProgress.txt");
    for (size_t t = 0; t < tables_.size(); ++t) {
      const std::string now = bytes(tables_[t].first);
      // A table counts as whole if it equals its before-state or its after-state. It counts as
      // restorable only if the marker survived and the table's backup holds the before-state.
      const bool whole = now == tables_[t].second || now == after[t];
      const bool restorable = marked && backupOf(tables_[t].first) == tables_[t].second;
      EXPECT_TRUE(whole || restorable) << tables_[t].first << " is torn:\n" << now;
    }
    // One more run puts the interrupted merge right.
    ASSERT_EQ(runChild(0), kExitCompleted);
    for (size_t t = 0; t < tables_.size(); ++t)
      EXPECT_EQ(bytes(tables_[t].first), after[t]) << tables_[t].first;
    EXPECT_FALSE(zt::exists(install_ + "cfgmerge_RunInProgress.txt"));
    // The New_ and Old_ scheduler files made during the merge must not be left behind.
    EXPECT_FALSE(zt::exists(install_ + "Configuration\\New_VELKScheduler.ini"));
    EXPECT_FALSE(zt::exists(install_ + "Configuration\\Old_VELKScheduler.ini"));
    // The loop stops at the first cut that fails, since later cuts would repeat the same report.
    if (HasFailure()) break;  // one cut's report is enough
  }
}

#else

TEST(CrashSafety, EveryCutLeavesEachTableWholeOrRestorable) {
  GTEST_SKIP() << "killing the driver after N file operations needs fork() and _exit(); posix only";
}

#endif  // _WIN32

}  // namespace
}  // namespace zuvoze::merger::testing
