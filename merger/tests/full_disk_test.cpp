// A merge on a full disk: the agent folder on a small file system of its own,
// filled so that only N pages are free, for every N from none to enough for a
// complete run. Whatever the run could not finish, the run after it (once
// space was freed) leaves every table as the requested merge makes it: never
// an entry twice, never a provisional section, never a table cut short. Posix
// only, as root: the file system is a tmpfs mounted for this test process
// alone (in a mount namespace of its own, so that it goes when the process
// ends, however it ends).
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "agent_run.h"
#include "zuvoze/platform/files.h"
#include "zuvoze/testsupport.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#endif

namespace zuvoze::merger {
namespace {

using agentrun::AgentRun;
using agentrun::kTables;
using testing::exists;
using testing::readFile;

using FullDisk = AgentRun;

#ifdef _WIN32

TEST_F(FullDisk, EveryFillLevelLeavesTheBeforeOrTheAfterState) {
  GTEST_SKIP() << "needs a small file system of its own: a tmpfs mounted by root on posix";
}

#else

constexpr long kPage = 4096;

// A tmpfs of the given size on folder, visible to this process and its
// children only, unmounted at destruction.
class SmallDisk {
 public:
  SmallDisk(const std::string& folder, const std::string& size) : folder_(folder) {
    if (unshare(CLONE_NEWNS) != 0) {
      why_ = std::string("cannot make a mount namespace: ") + std::strerror(errno);
      return;
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0) {
      why_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~SmallDisk() {
    if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  long freePages() const {
    struct statvfs s;
    return statvfs(folder_.c_str(), &s) == 0 ? static_cast<long>(s.f_bavail * s.f_frsize / kPage)
                                             : -1;
  }
  // Fills the disk with one-page files in folder/fill until only pages are
  // free (as far as there is space to take).
  void leaveFree(long pages) {
    const std::string fill = folder_ + "/fill";
    mkdir(fill.c_str(), 0700);
    const std::string page(kPage, 'f');
    for (int i = 0; freePages() > pages; ++i) {
      const std::string f = fill + "/" + std::to_string(i);
      int fd = open(f.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      bool ok = fd >= 0 && write(fd, page.data(), page.size()) == kPage;
      if (fd >= 0) close(fd);
      if (!ok) {
        unlink(f.c_str());
        break;
      }
    }
  }
  void freeAll() { std::filesystem::remove_all(folder_ + "/fill"); }
  void wipe() {
    for (const auto& e : std::filesystem::directory_iterator(folder_)) std::filesystem::remove_all(e);
  }

 private:
  std::string folder_;
  std::string why_;
  bool mounted_ = false;
};

// Which state a table is in: "before", "after" or "other".
std::string stateOf(const std::string& bytes, const std::string& before, const std::string& after) {
  if (bytes == before) return "before";
  if (bytes == after) return "after";
  return "other";
}

TEST_F(FullDisk, EveryFillLevelLeavesTheBeforeOrTheAfterState) {
  if (!testing::canRunAsSecondUser()) GTEST_SKIP() << "needs root to mount a small file system";
  SmallDisk disk(plat::hostPath(inst()), "128k");
  if (!disk.mounted()) GTEST_SKIP() << disk.why();

  // The first merge of an installation, and one merged before (with the
  // backups of that run).
  for (const bool mergedBefore : {false, true}) {
    SCOPED_TRACE(mergedBefore ? "merged before" : "first merge");
    auto freshAgent = [&] {
      disk.wipe();
      testing::makeDirs(inst() + "\\Configuration");
      writeAgent();
      if (mergedBefore) {
        for (const std::string& t : kTables) testing::writeFile(backupOf(t), readFile(at(t)));
      }
      for (const char* f : {"ScheduleUpdateStatus.txt", "Add_Delete_IniLog.txt"})
        plat::deleteFile(prog() + "\\" + f, true);
    };

    // The tables before, and after a run with room enough.
    freshAgent();
    std::vector<std::string> before, after;
    for (const std::string& t : kTables) before.push_back(readFile(at(t)));
    ASSERT_EQ(0, runMerge().exitCode);
    ASSERT_EQ("SUCCESS", result());
    expectMerged();
    for (const std::string& t : kTables) after.push_back(readFile(at(t)));
    freshAgent();
    const long room = disk.freePages();
    ASSERT_GT(room, 4);

    std::ostringstream report;
    int levels = 0, completeLevels = 0, keptMarkers = 0, namedCauses = 0;
    for (long free = 0; free <= room && completeLevels < 2; ++free) {
      SCOPED_TRACE("free pages: " + std::to_string(free));
      freshAgent();
      disk.leaveFree(free);
      ++levels;
      const testing::RunResult first = runMerge();
      ASSERT_FALSE(first.timedOut);
      const std::string log = runLog();
      const bool marked = exists(marker());
      report << "[ INFO     ] " << free << " free pages: exit " << first.exitCode << ", "
             << (result().empty() ? "no result file" : result()) << ", "
             << (marked ? "marker kept" : "no marker");
      bool allAfter = true;
      for (size_t i = 0; i < kTables.size(); ++i) {
        const std::string state = stateOf(readFile(at(kTables[i])), before[i], after[i]);
        report << ", " << kTables[i].substr(kTables[i].find_last_of('\\') + 1) << " " << state;
        // Without the marker the next run restores nothing: the table must be
        // one of the two states already.
        if (!marked) {
          EXPECT_NE("other", state) << kTables[i];
        }
        allAfter = allAfter && state == "after";
      }
      if (marked) {
        // A run that could not put a table back says which, and where its
        // backup is.
        ++keptMarkers;
        EXPECT_NE(std::string::npos, log.find(" is left as it is; its backup is ")) << log;
      }
      if (log.find(" File :--> ") != std::string::npos &&
          log.find(" Error :--> There is not enough space on the disk.") != std::string::npos)
        ++namedCauses;
      const bool complete = first.exitCode == 0 && result() == "SUCCESS" && allAfter && !marked;
      completeLevels = complete ? completeLevels + 1 : 0;
      // The result file (on a disk with room) tells the agent how it went.
      EXPECT_EQ(complete ? "SUCCESS" : "FAILED", result());

      // Space again: the next run gives the requested merge, whatever was left.
      disk.freeAll();
      plat::deleteFile(prog() + "\\ScheduleUpdateStatus.txt", true);
      const testing::RunResult next = runMerge();
      EXPECT_EQ(0, next.exitCode);
      EXPECT_EQ("SUCCESS", result());
      for (size_t i = 0; i < kTables.size(); ++i)
        EXPECT_EQ(after[i], readFile(at(kTables[i]))) << kTables[i];
      EXPECT_FALSE(exists(marker()));
      for (const std::string& name : testing::listDir(inst()))
        EXPECT_EQ(std::string::npos, name.find(".zvtmp-")) << name;
      report << "; next run: " << result() << "\n";
    }
    std::cout << "[ INFO     ] " << (mergedBefore ? "merged before" : "first merge") << ":\n"
              << report.str() << "[ INFO     ] " << levels << " fill levels, " << keptMarkers
              << " kept the marker\n";
    EXPECT_EQ(2, completeLevels) << "no fill level let the run complete";
    EXPECT_GT(keptMarkers, 0) << "no level stopped the run half way";
    EXPECT_GT(namedCauses, 0) << "no error entry named a file and the disk being full";
  }
}

#endif

}  // namespace
}  // namespace zuvoze::merger
