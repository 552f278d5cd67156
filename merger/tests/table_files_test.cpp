// What a merge does to the tables as files: their owner and access, a user
// who may not write them, read-only tables and backups, byte-order marks, NUL
// bytes and the temporary files of a killed run. Each case runs the built
// program against an agent installation whose three tables it renumbers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent_run.h"
#include "merger/errors.h"
#include "zuvoze/platform/files.h"
#include "zuvoze/testsupport.h"

#ifdef _WIN32
#include <windows.h>
#include <sddl.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zuvoze::merger {
namespace {

using agentrun::AgentRun;
using agentrun::ini;
using agentrun::kTables;
using agentrun::mergedTables;
using agentrun::readBack;
using testing::exists;
using testing::listDir;
using testing::readFile;
using testing::writeFile;

const std::string kMark = "\xEF\xBB\xBF";

using TableFiles = AgentRun;

#ifdef _WIN32

std::string accessList(const std::string& path) {
  DWORD need = 0;
  GetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &need);
  std::vector<char> sd(need);
  LPSTR text = nullptr;
  if (need == 0 ||
      !GetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, sd.data(), need, &need) ||
      !ConvertSecurityDescriptorToStringSecurityDescriptorA(sd.data(), SDDL_REVISION_1,
                                                             DACL_SECURITY_INFORMATION, &text,
                                                             nullptr))
    return "<unreadable>";
  std::string out = text;
  LocalFree(text);
  return out;
}

// An access list for SYSTEM and the current user only.
void restrict(const std::string& path) {
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  char buf[256];
  DWORD n = 0;
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, buf, sizeof buf, &n));
  CloseHandle(token);
  LPSTR sid = nullptr;
  ASSERT_TRUE(ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buf)->User.Sid, &sid));
  const std::string text = std::string("D:P(A;;FA;;;SY)(A;;FA;;;") + sid + ")";
  LocalFree(sid);
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(text.c_str(), SDDL_REVISION_1,
                                                                    &sd, nullptr));
  ASSERT_TRUE(SetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, sd));
  LocalFree(sd);
}

// Tables whose access list gives SYSTEM and the current user alone access keep
// it through a merge that renumbers all three, and so do their backups. (Wine
// keeps no access list of its own: it turns one into the Unix mode bits and
// back, so what it can show is that Everyone gets nothing, before and after.)
TEST_F(TableFiles, TheMergeKeepsEveryTablesAccessList) {
  writeAgent();
  std::vector<std::string> before;
  for (const std::string& t : kTables) {
    restrict(at(t));
    before.push_back(accessList(at(t)));
    ASSERT_EQ(std::string::npos, before.back().find(";;;WD)")) << before.back();
  }
  const testing::RunResult r = runMerge();
  ASSERT_EQ(0, r.exitCode);
  expectMerged();
  for (size_t i = 0; i < kTables.size(); ++i) {
    EXPECT_EQ(before[i], accessList(at(kTables[i]))) << kTables[i];
    EXPECT_EQ(before[i], accessList(backupOf(kTables[i]))) << kTables[i];
  }
}

#else

struct stat statOf(const std::string& path) {
  struct stat st {};
  stat(plat::hostPath(path).c_str(), &st);
  return st;
}

// Tables of mode 0600 that belong to another user (as root; else to this one)
// keep owner and mode through a merge that renumbers all three, and no copy of
// their content is readable by anyone else at any moment: the backups, the
// side files and every temporary file are 0600 as they appear.
TEST_F(TableFiles, TheMergeKeepsEveryTablesOwnerAndMode) {
  writeAgent();
  const uid_t owner = testing::canRunAsSecondUser() ? testing::kSecondUserId : geteuid();
  for (const std::string& t : kTables) {
    ASSERT_EQ(0, chmod(plat::hostPath(at(t)).c_str(), 0600));
    ASSERT_EQ(0, chown(plat::hostPath(at(t)).c_str(), owner, owner));
  }
  // A table, its backup, its side files and their temporary files.
  testing::FileWatch watch({plat::hostPath(inst()), plat::hostPath(at("Configuration"))}, "VELK");
  const mode_t oldMask = umask(022);
  const testing::RunResult r = runMerge();
  umask(oldMask);
  watch.stop();
  ASSERT_EQ(0, r.exitCode);
  EXPECT_EQ("SUCCESS", result());
  expectMerged();
  for (const std::string& t : kTables) {
    for (const std::string& file : {at(t), backupOf(t)}) {
      const struct stat st = statOf(file);
      EXPECT_EQ(0600u, st.st_mode & 07777) << file;
      EXPECT_EQ(owner, st.st_uid) << file;
    }
  }
  EXPECT_GE(watch.seen().size(), 6u) << "backups and side files appear while the run works";
  for (const testing::FileWatch::Seen& s : watch.seen()) EXPECT_EQ(0600u, s.mode) << s.path;
}

// A user who may write the folders but not the tables (they are root's): such
// a user cannot take the mark of the running instance, which is root's alone,
// so the run ends at once as a second copy does (1), whether or not root's
// backups lie there: no table changes or changes hands, and nothing is left
// for the next run to restore. (That a file the process may not write is never
// replaced, whatever its folder allows, the platform tests show for such a
// user directly.)
TEST_F(TableFiles, AUserWhoMayNotWriteTheTablesChangesNothing) {
  if (!testing::canRunAsSecondUser()) GTEST_SKIP() << "needs root to act as a second user";
  struct Case {
    const char* name;
    bool rootsBackups;
  } cases[] = {{"no backups yet", false}, {"backups of an earlier run", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeAgent();
    for (const std::string& folder : {dir.path(), plat::hostPath(prog()), plat::hostPath(inst()),
                                      plat::hostPath(at("Configuration"))})
      ASSERT_EQ(0, chmod(folder.c_str(), 0777));
    const std::string store = reg.storePath();
    ASSERT_EQ(0, chmod(store.substr(0, store.find_last_of('/')).c_str(), 0755));
    ASSERT_EQ(0, chmod(store.c_str(), 0644));
    for (const std::string& t : kTables) {
      ASSERT_EQ(0, chmod(plat::hostPath(at(t)).c_str(), 0644));
      if (c.rootsBackups) {
        writeFile(backupOf(t), readFile(at(t)));
      } else {
        plat::deleteFile(backupOf(t), true);
      }
    }
    std::vector<std::string> before;
    for (const std::string& t : kTables) before.push_back(readFile(at(t)));

    const int rc = testing::runAsSecondUser([this] { return runMerge().exitCode; });
    EXPECT_EQ(1, rc);
    for (size_t i = 0; i < kTables.size(); ++i) {
      EXPECT_EQ(before[i], readFile(at(kTables[i]))) << kTables[i];
      const struct stat st = statOf(at(kTables[i]));
      EXPECT_EQ(0u, st.st_uid) << kTables[i];
      EXPECT_EQ(0644u, st.st_mode & 07777) << kTables[i];
    }
    EXPECT_FALSE(exists(marker()));
    EXPECT_EQ("", result());
    if (c.rootsBackups) {
      EXPECT_EQ(0u, statOf(backupOf("VELKMobile.ini")).st_uid);
    }
    for (const std::string& name : listDir(inst()))
      EXPECT_EQ(std::string::npos, name.find(".zvtmp-")) << name;
    for (const std::string& t : kTables) plat::deleteFile(backupOf(t), true);
    plat::deleteFile(prog() + "\\ScheduleUpdateStatus.txt", true);
  }
}

// Read-only tables fail the run cleanly; their backups are not read-only, so
// once the administrator has made the tables writable again the next run
// merges and leaves them writable.
TEST_F(TableFiles, ReadOnlyTablesFailCleanlyAndTheirBackupsAreNotReadOnly) {
  writeAgent();
  std::vector<std::string> before;
  for (const std::string& t : kTables) {
    before.push_back(readFile(at(t)));
    ASSERT_EQ(0, chmod(plat::hostPath(at(t)).c_str(), 0444));
  }
  ASSERT_EQ(0, runMerge().exitCode);
  EXPECT_EQ("FAILED", result());
  for (size_t i = 0; i < kTables.size(); ++i) {
    EXPECT_EQ(before[i], readFile(at(kTables[i])));
    EXPECT_EQ(0444u, statOf(at(kTables[i])).st_mode & 07777);
    EXPECT_EQ(0644u, statOf(backupOf(kTables[i])).st_mode & 07777);
  }
  EXPECT_FALSE(exists(marker()));

  for (const std::string& t : kTables) ASSERT_EQ(0, chmod(plat::hostPath(at(t)).c_str(), 0644));
  ASSERT_EQ(0, runMerge().exitCode);
  EXPECT_EQ("SUCCESS", result());
  expectMerged();
  for (const std::string& t : kTables) EXPECT_EQ(0644u, statOf(at(t)).st_mode & 07777) << t;
}

#endif

void makeReadOnly(const std::string& path) {
#ifdef _WIN32
  ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
#else
  ASSERT_EQ(0, chmod(plat::hostPath(path).c_str(), 0444));
#endif
}

bool isReadOnly(const std::string& path) {
#ifdef _WIN32
  return (GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_READONLY) != 0;
#else
  return (statOf(path).st_mode & S_IWUSR) == 0;
#endif
}

// Read-only backups that an earlier version left with its run-in-progress
// marker: the recovery puts their content back, not their read-only bit, and
// the merge goes on.
TEST_F(TableFiles, ARecoveryPutsBackTheContentNotTheReadOnlyBit) {
  writeAgent();
  std::string markerText = "cfgmerge run in progress; complete backups:\r\n";
  for (const std::string& t : kTables) {
    writeFile(backupOf(t), readFile(at(t)));
    makeReadOnly(backupOf(t));
    writeFile(at(t), "[torn");
    markerText += t + "\r\n";
  }
  writeFile(marker(), markerText);
  ASSERT_EQ(0, runMerge().exitCode);
  EXPECT_EQ("SUCCESS", result());
  expectMerged();
  for (const std::string& t : kTables) {
    EXPECT_FALSE(isReadOnly(at(t))) << t;
    EXPECT_FALSE(isReadOnly(backupOf(t))) << t;
  }
  EXPECT_TRUE(logged("MSG : Tables of the interrupted run restored."));
}

// Tables and request files that start with a UTF-8 byte-order mark: the
// first section of each is read (the schedule count, [Settings], [General]),
// the merged tables keep their mark, the request files stay as they are.
TEST_F(TableFiles, ByteOrderMarksAreSetAsideAndKept) {
  writeAgent(kMark, kMark);
  std::vector<std::string> before;
  for (const std::string& t : kTables) before.push_back(readFile(at(t)));
  ASSERT_EQ(0, runMerge().exitCode);
  EXPECT_EQ("SUCCESS", result());
  const std::vector<agentrun::Sections> merged = mergedTables();
  for (size_t i = 0; i < kTables.size(); ++i) {
    const std::string bytes = readFile(at(kTables[i]));
    ASSERT_EQ(kMark, bytes.substr(0, 3)) << kTables[i];
    // Read back without the mark, as every platform reads it.
    writeFile(dir.sub("unmarked.ini"), bytes.substr(3));
    EXPECT_EQ(merged[i], readBack(dir.sub("unmarked.ini"))) << kTables[i];
    EXPECT_EQ(before[i], readFile(backupOf(kTables[i]))) << kTables[i];
  }
  EXPECT_EQ(kMark + ini(agentrun::kAddLines), readFile(prog() + "\\AddSection.ini"));
  EXPECT_EQ(kMark + ini(agentrun::kDeleteLines), readFile(prog() + "\\DeleteSection.ini"));
  for (const std::string& name : listDir(prog()))
    EXPECT_EQ(std::string::npos, name.find("cfgmerge_")) << "a request copy was left: " << name;
  EXPECT_TRUE(logged("MSG : " + at("VELKMobile.ini") +
                     " starts with a UTF-8 byte-order mark; it is set aside for the run."));
  EXPECT_TRUE(logged("MSG : The byte-order mark of " + at("VELKMobile.ini") + " is back in place."));

  // A fire list whose first section is the one with the count: the count is
  // read behind the mark, and the new entry gets the number after it.
  writeAgent(kMark, kMark);
  const std::vector<std::string> fromCount(agentrun::kMobileLines.begin() + 2,
                                           agentrun::kMobileLines.end());
  writeFile(at("VELKMobile.ini"), kMark + ini(fromCount));
  ASSERT_EQ(0, runMerge().exitCode);
  EXPECT_EQ("SUCCESS", result());
  const std::string bytes = readFile(at("VELKMobile.ini"));
  ASSERT_EQ(kMark, bytes.substr(0, 3));
  writeFile(dir.sub("unmarked.ini"), bytes.substr(3));
  EXPECT_EQ(agentrun::Sections(merged[2].begin() + 1, merged[2].end()),
            readBack(dir.sub("unmarked.ini")));
}

// A NUL byte inside a table: that table is left byte for byte as it is, an
// error entry names the file and the line, the run fails; the other tables
// are merged.
TEST_F(TableFiles, ATableWithANulByteIsLeftAsItIs) {
  struct Case {
    const char* name;
    size_t table;              // index into kTables
    std::string find, insert;  // the NUL goes in after the first find
    int line;
  } cases[] = {
      {"in a password", 2, "ControllerPSitePwd=Pa$$", std::string("\0", 1), 6},
      {"in a section name", 1, "[Process", std::string("\0", 1), 3},
      {"in the last schedule", 0, "WeekDays=12", std::string("\0tail", 5), 14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeAgent();
    for (const std::string& t : kTables) plat::deleteFile(backupOf(t), true);
    std::string bytes = readFile(at(kTables[c.table]));
    bytes.insert(bytes.find(c.find) + c.find.size(), c.insert);
    writeFile(at(kTables[c.table]), bytes);
    ASSERT_EQ(0, runMerge().exitCode);
    EXPECT_EQ("FAILED", result());
    EXPECT_EQ(bytes, readFile(at(kTables[c.table])));
    const std::vector<agentrun::Sections> merged = mergedTables();
    for (size_t i = 0; i < kTables.size(); ++i)
      if (i != c.table) {
        EXPECT_EQ(merged[i], readBack(at(kTables[i]))) << kTables[i];
      }
    EXPECT_TRUE(logged("ERR : " + at(kTables[c.table]) + " holds a NUL byte on line " +
                       std::to_string(c.line) + "; "));
    EXPECT_FALSE(exists(marker()));
  }
}

// A killed run's temporary files beside the tables and in the program
// folder, and a request copy it made, are removed by the next run; a
// temporary file of a process that still runs is left alone.
TEST_F(TableFiles, TemporaryFilesOfAKilledRunAreRemoved) {
  writeAgent();
  const unsigned long gone = 0x7ffffff0UL;  // no process has this id
  const std::vector<std::string> stale = {
      at("Configuration\\" + testing::temporaryFileName("VELKScheduler.ini", gone, 0)),
      at(testing::temporaryFileName("VELKMobile.ini", gone, 1)),
      prog() + "\\" + testing::temporaryFileName("ScheduleUpdateStatus.txt", gone, 2),
      prog() + "\\cfgmerge_AddSection.ini"};
  const std::string live = at(testing::temporaryFileName("VELKDefaultExe.ini",
                                                         testing::currentProcessId(), 3));
  for (const std::string& f : stale) writeFile(f, "[DCConnURL]\r\nControllerPSitePwd=half");
  writeFile(live, "being written");
  ASSERT_EQ(0, runMerge().exitCode);
  EXPECT_EQ("SUCCESS", result());
  for (const std::string& f : stale) EXPECT_FALSE(exists(f)) << f;
  EXPECT_TRUE(exists(live));
  EXPECT_TRUE(logged("MSG : Removed " + stale[0] + ", a temporary file of a run that did not complete."));
  EXPECT_TRUE(logged("cfgmerge_AddSection.ini, a copy of a request file of a run that did not complete."));
  expectMerged();
}

}  // namespace
}  // namespace zuvoze::merger
