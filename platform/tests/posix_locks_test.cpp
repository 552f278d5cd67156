// The posix backend's locks: every wait for one is bounded and ends in a
// sharing violation (32); a lock file left by a holder that died is taken
// over; the lock files of the registry store and of the tables' folders, and
// the instance mark, cannot be opened by users who may not write what they
// protect.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "zuvoze/platform/errors.h"
#include "zuvoze/platform/faults.h"
#include "zuvoze/platform/files.h"
#include "zuvoze/platform/profile.h"
#include "zuvoze/platform/registry.h"
#include "zuvoze/platform/system.h"
#include "zuvoze/testsupport.h"

namespace zt = zuvoze::testing;
using namespace zuvoze::plat;

namespace {

constexpr uid_t kNobody = 65534;

// A lock file held the way a writer that hangs holds it.
class HeldLock {
 public:
  explicit HeldLock(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(0, flock(fd_, LOCK_EX | LOCK_NB));
  }
  ~HeldLock() { ::close(fd_); }

 private:
  int fd_ = -1;
};

// What a user without rights sees: whether it can open the file at all.
bool nobodyCanOpen(const std::string& path) {
  pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(2);
    int fd = ::open(path.c_str(), O_RDONLY);
    _exit(fd >= 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2) << "could not become nobody";
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

mode_t modeOf(const std::string& path, uid_t* uid = nullptr, gid_t* gid = nullptr) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  if (uid != nullptr) *uid = st.st_uid;
  if (gid != nullptr) *gid = st.st_gid;
  return st.st_mode & 07777;
}

class PosixLocks : public ::testing::Test {
 protected:
  void SetUp() override { setLockWaitForTest(200); }
  void TearDown() override {
    setLockWaitForTest(0);
    setMutationHookForTest(nullptr);
  }
};

TEST_F(PosixLocks, AWaitForTheStoreLockIsBounded) {
  zt::TestRegistry reg;
  reg.setString("SOFTWARE\\ZUVOZE", "TYPE", "Desktop");
  const std::string before = zt::readFile(reg.storePath());
  RegKey key = 0;
  ASSERT_EQ(kOk, regOpenKey(hklm(), "SOFTWARE\\ZUVOZE", RegAccess::Full, RegView::Default, &key));
  {
    HeldLock held(reg.storePath() + ".lock");
    EXPECT_EQ(kErrSharingViolation, regSetString(key, "TYPE", "Laptop"));
    EXPECT_EQ(kErrSharingViolation, lastError());
    EXPECT_EQ(before, zt::readFile(reg.storePath()));
  }
  // The holder is gone (its file stays): the next writer takes the lock over
  // and leaves no lock file behind.
  EXPECT_EQ(kOk, regSetString(key, "TYPE", "Laptop"));
  regCloseKey(key);
  EXPECT_EQ("Laptop", reg.getString("SOFTWARE\\ZUVOZE", "TYPE"));
  EXPECT_FALSE(zt::exists(reg.storePath() + ".lock"));
}

TEST_F(PosixLocks, AWaitForAFolderLockIsBounded) {
  zt::TempDir dir;
  const std::string table = dir.sub("VELKMobile.ini");
  zt::writeFile(table, "[DCConnURL]\r\nExe2Fire=1\r\n");
  {
    HeldLock held(dir.sub(".zuvoze.lock"));
    EXPECT_FALSE(writePrivateProfileString("DCConnURL", "Exe2Fire", "2", table));
    EXPECT_EQ(kErrSharingViolation, lastError());
    EXPECT_EQ("[DCConnURL]\r\nExe2Fire=1\r\n", zt::readFile(table));
  }
  EXPECT_TRUE(writePrivateProfileString("DCConnURL", "Exe2Fire", "2", table));
  EXPECT_EQ("[DCConnURL]\r\nExe2Fire=2\r\n", zt::readFile(table));
  EXPECT_EQ(1u, zt::listDir(dir.path()).size());
}

// While a write holds its lock (seen from the mutation hook), the lock file
// admits those who may write the folder only; nobody else can open it.
TEST_F(PosixLocks, OnlyThoseWhoMayWriteCanOpenALock) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to look through the eyes of user nobody";
  zt::TempDir dir;
  chmod(dir.path().c_str(), 0755);
  struct Case {
    const char* name;
    mode_t folderMode;
    mode_t lockMode;
  } cases[] = {{"FolderOfItsOwner", 0755, 0600}, {"GroupMayWrite", 0775, 0660}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = dir.sub(c.name);
    zt::makeDirs(folder);
    chmod(folder.c_str(), c.folderMode);
    if (chown(folder.c_str(), 0, 4) != 0) ADD_FAILURE() << "chown";  // group adm
    zt::setEnv("ZUVOZE_REGISTRY", folder + "/registry.reg");
    struct Seen {
      mode_t mode = 0;
      gid_t gid = 0;
      bool nobodyOpened = true;
    } store, table;
    setMutationHookForTest([&](const char* operation, const std::string&) {
      Seen& s = std::string(operation) == "registry" ? store : table;
      const std::string lock = std::string(operation) == "registry" ? folder + "/registry.reg.lock"
                                                                    : folder + "/.zuvoze.lock";
      s.mode = modeOf(lock, nullptr, &s.gid);
      s.nobodyOpened = nobodyCanOpen(lock);
    });
    RegKey key = 0;
    ASSERT_EQ(kOk, regCreateKey(hklm(), "SOFTWARE\\ZUVOZE", RegView::Default, &key));
    regCloseKey(key);
    ASSERT_TRUE(writePrivateProfileString("s", "k", "v", folder + "/t.ini"));
    setMutationHookForTest(nullptr);
    zt::unsetEnv("ZUVOZE_REGISTRY");
    for (const Seen& s : {store, table}) {
      EXPECT_EQ(c.lockMode, s.mode);
      EXPECT_EQ(4u, s.gid);
      EXPECT_FALSE(s.nobodyOpened);
    }
  }
}

// The instance mark lies in root's own folder: another user can neither open
// the mark of a running instance nor make one.
TEST_F(PosixLocks, TheInstanceMarkIsRootsAlone) {
  if (geteuid() != 0) GTEST_SKIP() << "the instance mark is root's: other users cannot take it";
  ASSERT_FALSE(previousInstanceRunning());
  uid_t uid = 1;
  EXPECT_EQ(0755u, modeOf("/run/zuvoze", &uid));
  EXPECT_EQ(0u, uid);
  std::vector<std::string> marks = zt::listDir("/run/zuvoze");
  ASSERT_FALSE(marks.empty());
  for (const std::string& m : marks) {
    SCOPED_TRACE(m);
    EXPECT_EQ(0600u, modeOf("/run/zuvoze/" + m, &uid));
    EXPECT_EQ(0u, uid);
    EXPECT_FALSE(nobodyCanOpen("/run/zuvoze/" + m));
  }
  pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(2);
    int fd = ::open("/run/zuvoze/instance-0000000000000000.lock", O_RDWR | O_CREAT | O_EXCL, 0666);
    _exit(fd >= 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "nobody could make a mark";
}

}  // namespace
