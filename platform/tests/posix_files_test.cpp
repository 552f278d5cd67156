// The posix file stand-ins: Windows paths, letter case, access kept on copies
// and replacements, the codes of failures.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <utility>
#include <vector>

#include "zuvoze/platform/errors.h"
#include "zuvoze/platform/files.h"
#include "zuvoze/platform/process.h"
#include "zuvoze/platform/profile.h"
#include "zuvoze/platform/registry.h"
#include "zuvoze/testsupport.h"

namespace zt = zuvoze::testing;
using namespace zuvoze::plat;
using zuvoze::testing::TempDir;

TEST(PosixPaths, WindowsPathsMapOntoTheHost) {
  TempDir dir;
  zt::makeDirs(dir.sub("Agent/Configuration"));
  zt::writeFile(dir.sub("Agent/VELKMobile.ini"), "x");
  zt::setEnv("ZUVOZE_DRIVE_E", dir.path());
  struct Case {
    std::string in, out;
  } cases[] = {
      {"\\", "/"},
      {dir.path() + "\\agent\\velkmobile.INI", dir.sub("Agent/VELKMobile.ini")},
      {dir.path() + "\\AGENT\\configuration\\", dir.sub("Agent/Configuration")},
      {dir.path() + "/Agent\\\\New.ini", dir.sub("Agent/New.ini")},  // new names stay as given
      {"e:\\Agent\\VelkMobile.ini", dir.sub("Agent/VELKMobile.ini")},
      {"E:\\Missing\\Sub\\f.txt", dir.path() + "/Missing/Sub/f.txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.out, hostPath(c.in)) << c.in;
  EXPECT_TRUE(fileExists("E:\\agent\\VELKMOBILE.ini"));
  EXPECT_TRUE(folderExists("E:\\AGENT"));
  EXPECT_EQ("", shortPath("E:\\nothing"));
  EXPECT_EQ("E:\\agent", shortPath("E:\\agent"));
  zt::unsetEnv("ZUVOZE_DRIVE_E");
}

// Every way a file is replaced: an existing file keeps its owner, group and
// mode; a new copy takes its source's, without the read-only bit; a new side
// file takes the access of the file named for it. No temporary file is left.
TEST(PosixFiles, ReplacementsKeepTheTargetsAccessAndNewCopiesTakeTheSources) {
  const bool root = geteuid() == 0;
  const int other = root ? 4711 : -1;  // another owner, where root can give one
  enum class Op { Copy, Write, WriteLike, Profile, Registry };
  struct Case {
    const char* name;
    Op op;
    mode_t sourceMode;  // the copy's source or the side file's model
    int sourceOwner;    // -1: ours
    bool targetExists;
    mode_t targetMode;
    int targetOwner;
    mode_t wantMode;
    int wantOwner;
  } cases[] = {
      {"copy to a new file", Op::Copy, 0600, -1, false, 0, -1, 0600, -1},
      {"copy of a read-only file", Op::Copy, 0444, -1, false, 0, -1, 0644, -1},
      {"copy of another's file", Op::Copy, 0640, other, false, 0, -1, 0640, other},
      {"copy over a private file", Op::Copy, 0644, -1, true, 0600, -1, 0600, -1},
      {"copy over another's file", Op::Copy, 0644, -1, true, 0600, other, 0600, other},
      {"read-only backup copied back", Op::Copy, 0444, -1, true, 0644, -1, 0644, -1},
      {"text file replaced", Op::Write, 0, -1, true, 0640, other, 0640, other},
      {"new text file", Op::Write, 0, -1, false, 0, -1, 0644, -1},
      {"new side file like its table", Op::WriteLike, 0600, other, false, 0, -1, 0600, other},
      {"profile write", Op::Profile, 0, -1, true, 0600, other, 0600, other},
      {"registry store", Op::Registry, 0, -1, true, 0600, other, 0600, other},
  };
  const mode_t oldMask = umask(022);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if ((c.sourceOwner >= 0 || c.targetOwner >= 0 || c.wantOwner >= 0) && !root) continue;
    TempDir dir;
    const std::string source = dir.sub("source.ini");
    const std::string target = dir.sub(c.op == Op::Registry ? "registry.reg" : "table.ini");
    zt::writeFile(source, "[s]\r\nk=new\r\n");
    ASSERT_EQ(0, chmod(source.c_str(), c.sourceMode == 0 ? 0644 : c.sourceMode));
    if (c.sourceOwner >= 0) {
      ASSERT_EQ(0, chown(source.c_str(), c.sourceOwner, c.sourceOwner));
    }
    if (c.targetExists) {
      zt::writeFile(target, c.op == Op::Registry ? "Windows Registry Editor Version 5.00\r\n"
                                                 : "[s]\r\nk=old\r\n");
      ASSERT_EQ(0, chmod(target.c_str(), c.targetMode));
      if (c.targetOwner >= 0) {
        ASSERT_EQ(0, chown(target.c_str(), c.targetOwner, c.targetOwner));
      }
    }
    switch (c.op) {
      case Op::Copy: ASSERT_EQ(kOk, copyFile(source, target)); break;
      case Op::Write: ASSERT_EQ(kOk, writeTextFile(target, "[s]\r\nk=new\r\n")); break;
      case Op::WriteLike: ASSERT_EQ(kOk, writeTextFile(target, "", source)); break;
      case Op::Profile: ASSERT_TRUE(writePrivateProfileString("s", "k", "new", target)); break;
      case Op::Registry: {
        zt::setEnv("ZUVOZE_REGISTRY", target);
        RegKey k = 0;
        ASSERT_EQ(kOk, regCreateKey(hklm(), "SOFTWARE\\ZUVOZE", RegView::View32, &k));
        EXPECT_EQ(kOk, regSetString(k, "k", "new"));
        regCloseKey(k);
        zt::unsetEnv("ZUVOZE_REGISTRY");
        break;
      }
    }
    struct stat st;
    ASSERT_EQ(0, stat(target.c_str(), &st));
    EXPECT_EQ(c.wantMode, st.st_mode & 07777);
    const uid_t owner = c.wantOwner >= 0 ? static_cast<uid_t>(c.wantOwner) : geteuid();
    EXPECT_EQ(owner, st.st_uid);
    EXPECT_EQ(c.wantOwner >= 0 ? static_cast<gid_t>(c.wantOwner) : getegid(), st.st_gid);
    if (c.op != Op::Registry && c.op != Op::WriteLike) {
      EXPECT_NE(std::string::npos, zt::readFile(target).find("k=new"));
    }
    for (const std::string& name : zt::listDir(dir.path()))
      EXPECT_EQ(std::string::npos, name.find(".zvtmp-")) << name;
  }
  umask(oldMask);
}

// While its content is written, a temporary file is private (mode 0600 from
// its creation), even with a umask that lets everyone read new files: nobody
// can open a table's content before it has the table's access.
TEST(PosixFiles, TemporaryFilesArePrivateFromTheirCreation) {
  TempDir dir;
  const std::string target = dir.sub("VELKMobile.ini");
  const std::string big(8 << 20, 'p');
  zt::writeFile(target, "[DCConnURL]\r\nControllerPSitePwd=x\r\n");
  ASSERT_EQ(0, chmod(target.c_str(), 0600));
  zt::writeFile(dir.sub("source.ini"), "[DCConnURL]\r\nControllerPSitePwd=" + big + "\r\n");
  ASSERT_EQ(0, chmod(dir.sub("source.ini").c_str(), 0600));

  zt::FileWatch watch({dir.path()}, ".zvtmp-");
  const mode_t oldMask = umask(0);
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(kOk, copyFile(dir.sub("source.ini"), target));
    ASSERT_TRUE(writePrivateProfileString("DCConnURL", "ControllerPSitePwd", big.c_str(), target));
    ASSERT_EQ(kOk, writeTextFile(target, "[DCConnURL]\r\nControllerPSitePwd=" + big + "\r\n"));
  }
  umask(oldMask);
  watch.stop();
  EXPECT_FALSE(watch.seen().empty()) << "no temporary file was seen while it was written";
  for (const zt::FileWatch::Seen& s : watch.seen()) EXPECT_EQ(0600u, s.mode) << s.path;
  struct stat st;
  ASSERT_EQ(0, stat(target.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 07777);
}

// A second user who may write the folder but not the file: nothing replaces,
// changes, appends to or removes the file, and it keeps its owner. A file
// this user may write but whose owner a new file could not keep (another
// user's file, writable for all) is changed in place by appends only; the
// user's own file is replaced and stays the user's.
TEST(PosixFiles, AFileThisUserMayNotWriteIsNeverReplaced) {
  if (!zt::canRunAsSecondUser()) GTEST_SKIP() << "needs root to act as a second user";
  TempDir dir;
  ASSERT_EQ(0, chmod(dir.path().c_str(), 0777));
  const std::string theirs = dir.sub("VELKMobile.ini");  // root's, 0644
  const std::string shared = dir.sub("shared.txt");       // root's, 0666
  const std::string mine = dir.sub("mine.ini");           // the second user's, 0600
  const std::string source = dir.sub("source.ini");       // root's, 0644
  zt::writeFile(theirs, "[s]\r\nk=v\r\n");
  zt::writeFile(shared, "shared");
  zt::writeFile(mine, "[s]\r\nk=v\r\n");
  zt::writeFile(source, "[s]\r\nk=copied\r\n");
  ASSERT_EQ(0, chmod(theirs.c_str(), 0644));
  ASSERT_EQ(0, chmod(shared.c_str(), 0666));
  ASSERT_EQ(0, chmod(source.c_str(), 0644));
  ASSERT_EQ(0, chmod(mine.c_str(), 0600));
  ASSERT_EQ(0, chown(mine.c_str(), zt::kSecondUserId, zt::kSecondUserId));

  struct Check {
    const char* name;
    std::function<bool()> ok;
  };
  const std::vector<Check> checks = {
      {"copy over theirs", [&] { return copyFile(source, theirs) == kErrAccessDenied; }},
      {"text file over theirs", [&] { return writeTextFile(theirs, "x") == kErrAccessDenied; }},
      {"profile write into theirs",
       [&] { return !writePrivateProfileString("s", "k", "w", theirs) && lastError() == kErrAccessDenied; }},
      {"append to theirs", [&] { return appendTextFile(theirs, "x", false) == kErrAccessDenied; }},
      {"stream onto theirs",
       [&] {
         TextStream t;
         return t.open(theirs, TextStream::Mode::Append) == kErrAccessDenied;
       }},
      {"delete theirs", [&] { return deleteFile(theirs, true) == kErrAccessDenied; }},
      {"replace a shared file", [&] { return writeTextFile(shared, "x") == kErrAccessDenied; }},
      {"append to a shared file", [&] { return appendTextFile(shared, "+", false) == kOk; }},
      {"replace my own file", [&] { return writePrivateProfileString("s", "k", "mine", mine); }},
      {"copy theirs to a new file", [&] { return copyFile(source, dir.sub("Bkp_copy.ini")) == kOk; }},
  };
  const int failed = zt::runAsSecondUser([&] {
    for (size_t i = 0; i < checks.size(); ++i)
      if (!checks[i].ok()) return static_cast<int>(i + 1);
    return 0;
  });
  ASSERT_NE(-1, failed) << "the child could not act as the second user";
  EXPECT_EQ(0, failed) << "failed: " << (failed > 0 ? checks[failed - 1].name : "");

  EXPECT_EQ("[s]\r\nk=v\r\n", zt::readFile(theirs));
  EXPECT_EQ("shared+", zt::readFile(shared));
  EXPECT_EQ("[s]\r\nk=mine\r\n", zt::readFile(mine));
  struct stat st;
  ASSERT_EQ(0, stat(theirs.c_str(), &st));
  EXPECT_EQ(0u, st.st_uid);
  EXPECT_EQ(0644u, st.st_mode & 07777);
  ASSERT_EQ(0, stat(mine.c_str(), &st));
  EXPECT_EQ(zt::kSecondUserId, st.st_uid);
  EXPECT_EQ(0600u, st.st_mode & 07777);
  // The new copy is the user's; root's group could not be given to it, so
  // the group gets nothing instead of the user's own group getting it.
  ASSERT_EQ(0, stat(dir.sub("Bkp_copy.ini").c_str(), &st));
  EXPECT_EQ(zt::kSecondUserId, st.st_uid);
  EXPECT_EQ(0604u, st.st_mode & 07777);
  for (const std::string& name : zt::listDir(dir.path()))
    EXPECT_EQ(std::string::npos, name.find(".zvtmp-")) << name;
}

TEST(PosixFiles, FailuresGiveTheWindowsCodes) {
  TempDir dir;
  std::string f = dir.sub("a.txt");
  EXPECT_EQ(kErrFileNotFound, copyFile(f, dir.sub("b.txt")));
  EXPECT_EQ(kErrFileNotFound, lastError());
  EXPECT_EQ(kErrPathNotFound, writeTextFile(dir.sub("no/such/x.txt"), "x"));
  EXPECT_EQ(kErrPathNotFound, createFolder(dir.sub("no/such")));
  EXPECT_EQ(kErrFileNotFound, appendTextFile(f, "x", false));
  ASSERT_EQ(kOk, appendTextFile(f, "x", true));
  ASSERT_EQ(kOk, appendTextFile(f, "y", false));
  EXPECT_EQ("xy", zt::readFile(f));
  EXPECT_EQ(kErrAlreadyExists, createFolder(dir.path()));
  zt::writeFile(dir.sub("b.txt"), "b");
  EXPECT_EQ(kErrAlreadyExists, moveFile(f, dir.sub("b.txt")));
  chmod(f.c_str(), 0444);
  EXPECT_EQ(kErrAccessDenied, deleteFile(f, false));
  EXPECT_EQ(kOk, deleteFile(f, true));
  EXPECT_FALSE(fileExists(f));
}

TEST(PosixFiles, ReadsAnyLineEndsAndBinaryBytes) {
  TempDir dir;
  std::string f = dir.sub("mixed.txt");
  zt::writeFile(f, std::string("a\r\nb\nc\rd\0e\r\n\r\n", 14));
  std::vector<std::string> lines;
  ASSERT_EQ(kOk, readLines(f, &lines));
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c", std::string("d\0e", 3), ""}), lines);
  std::string content;
  ASSERT_EQ(kOk, readTextFile(f, &content));
  EXPECT_EQ(14u, content.size());
  EXPECT_EQ(kErrAccessDenied, readTextFile(dir.path(), &content));
}
