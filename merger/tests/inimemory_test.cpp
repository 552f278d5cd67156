// What the run keeps of the INI files: a value is read from a file (with its
// pause) once while the file stays as the run last saw it, the run's own
// writes are followed, and every change made outside the run is seen by the
// next read.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "merger/env.h"
#include "merger/inimemory.h"
#include "merger/runstate.h"
#include "test_util.h"
#include "zuvoze/platform/profile.h"
#include "zuvoze/platform/sleep.h"
#include "zuvoze/testsupport.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace zuvoze::merger {
namespace {

using testing::TempDir;
using testing::writeFile;
using testutil::ini;

// Past the clock tick in which the file last changed: a change from now on
// shows in the file's identity.
void nextTick() { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }

// A listing as fncGetSectionNames gives it: every name followed by a NUL.
std::string listing(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += n + '\0';
  return out;
}

class IniMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    resetRunState();
    plat::setSleepForTest([this](uint32_t ms) {
      if (ms == 5) ++reads;
    });
  }
  void TearDown() override {
    plat::setSleepForTest(nullptr);
    resetRunState();
  }
  // The reads (pauses) one call of fncReadINI makes, and what it gives.
  std::string read(const std::string& section, const std::string& key, int expectReads) {
    const int before = reads;
    std::string v = fncReadINI(section, key, file);
    EXPECT_EQ(expectReads, reads - before) << section << "." << key;
    return v;
  }
  // The listing the profile functions give, for comparison.
  std::string platformListing() {
    std::string buf(1 << 16, '\0');
    buf.resize(plat::getPrivateProfileSectionNames(&buf[0], 1 << 16, file));
    return buf;
  }

  TempDir dir;
  const std::string file = dir.sub("VELKScheduler.ini");
  int reads = 0;
};

TEST_F(IniMemory, ValuesOfTheRunsOwnWritesAreKnown) {
  writeFile(file, ini({"[1]", "ExecutableName=a.exe", "Parameter="}));
  EXPECT_EQ("a.exe", read("1", "ExecutableName", 1));
  // The run's own writes: from then on the file's identity proves what the
  // run knows of it.
  ASSERT_EQ(0u, appendINIText(file, "\r\n\r\n", false));
  const std::string lines = std::string("ExecutableName=b.exe") + '\0' + "Parameter=" + '\0' +
                            "Interval=  5 " + '\0' + "StartTime=\"08:00\"" + '\0' + '\0';
  ASSERT_TRUE(writeINISection("2", lines.c_str(), file));
  ASSERT_TRUE(writeINIString("2", "WeekDays", "12345", file));
  ASSERT_TRUE(writeINIString("3", "ExecutableName", "c.exe", file));
  EXPECT_EQ("b.exe", read("2", "executablename", 0));
  EXPECT_EQ("", read("2", "Parameter", 0));
  EXPECT_EQ("12345", read("2", "WeekDays", 0));
  EXPECT_EQ("c.exe", read("3", "ExecutableName", 0));
  // Written values that the profile functions do not give back as written
  // are read: blanks and quotes around them go.
  EXPECT_EQ("5", read("2", "Interval", 1));
  EXPECT_EQ("08:00", read("2", "StartTime", 1));
  EXPECT_EQ("5", read("2", "Interval", 0));
  // What the run read before its writes is read once more, then known.
  EXPECT_EQ("a.exe", read("1", "ExecutableName", 1));
  EXPECT_EQ("a.exe", read("1", "ExecutableName", 0));
  EXPECT_EQ("", read("1", "Missing", 1));
  EXPECT_EQ("", read("1", "Missing", 0));
}

TEST_F(IniMemory, ListingFollowsTheRunsWrites) {
  writeFile(file, ini({"[1]", "k=1", "[2]", "k=2", "[Two]", "k=dup", "[2]", "k=second"}));
  EXPECT_EQ(listing({"1", "2", "Two", "2"}), fncGetSectionNames(file));
  ASSERT_TRUE(writeINIString("4", "k", "4", file));
  EXPECT_EQ(platformListing(), fncGetSectionNames(file));
  EXPECT_EQ("4", read("4", "K", 0));
  // The first section of a name goes; the second then answers for it.
  ASSERT_TRUE(writeINIString("2", nullptr, nullptr, file));
  EXPECT_EQ(platformListing(), fncGetSectionNames(file));
  EXPECT_EQ(listing({"1", "Two", "2", "4"}), fncGetSectionNames(file));
  EXPECT_EQ("second", read("2", "k", 1));
  ASSERT_TRUE(writeINIString("two", nullptr, nullptr, file));
  ASSERT_TRUE(writeINIString("2", "k", nullptr, file));
  EXPECT_EQ(listing({"1", "2", "4"}), fncGetSectionNames(file));
  EXPECT_EQ("", read("2", "k", 1));
  // A name that is not plain text is not followed: the listing is read anew.
  ASSERT_TRUE(writeINIString(" 5 ", "k", "5", file));
  EXPECT_EQ(platformListing(), fncGetSectionNames(file));
  EXPECT_EQ(listing({"1", "2", "4", "5"}), fncGetSectionNames(file));
}

// Every change made outside the run between two reads is seen: in place with
// the same size, in place with another size, by replacing the file, by
// removing it.
TEST_F(IniMemory, ChangesFromOutsideAreSeen) {
  writeFile(file, ini({"[S]", "k=AAAA", "j=1"}));
  ASSERT_TRUE(writeINIString("S", "j", "2", file));  // the run's own: the file is proved
  EXPECT_EQ("AAAA", read("S", "k", 1));
  EXPECT_EQ("AAAA", read("S", "k", 0));
  nextTick();
  writeFile(file, ini({"[S]", "k=BBBB", "j=2"}));
  EXPECT_EQ("BBBB", read("S", "k", 1));
  EXPECT_EQ("2", read("S", "j", 1));
  ASSERT_TRUE(writeINIString("S", "j", "3", file));
  EXPECT_EQ("BBBB", read("S", "k", 1));
  nextTick();
  writeFile(dir.sub("other.ini"), ini({"[S]", "k=CCCCCC", "j=3"}));
  ASSERT_EQ(0u, plat::copyFile(dir.sub("other.ini"), file));
  EXPECT_EQ("CCCCCC", read("S", "k", 1));
  EXPECT_EQ(listing({"S"}), fncGetSectionNames(file));
  ASSERT_TRUE(writeINIString("T", "k", "t", file));
  EXPECT_EQ(listing({"S", "T"}), fncGetSectionNames(file));
  nextTick();
  writeFile(file, ini({"[U]", "k=u"}));
  EXPECT_EQ(listing({"U"}), fncGetSectionNames(file));
  EXPECT_EQ("", read("T", "k", 1));
  ASSERT_EQ(0u, plat::deleteFile(file, true));
  EXPECT_EQ("", read("U", "k", 1));
  EXPECT_EQ("", fncGetSectionNames(file));
}

// A file that someone else changed a moment ago is read on every read: its
// identity cannot yet prove that a second change of the same size within the
// same clock tick did not happen. Once the file has been left alone for a
// while, what is read of it is kept until it changes.
TEST_F(IniMemory, RecentChangesOfOthersAreNotTrusted) {
  writeFile(file, ini({"[S]", "k=AAAA"}));
  EXPECT_EQ("AAAA", read("S", "k", 1));
  writeFile(file, ini({"[S]", "k=BBBB"}));  // perhaps within the same tick
  EXPECT_EQ("BBBB", read("S", "k", 1));
  EXPECT_EQ("BBBB", read("S", "k", 1));
  std::this_thread::sleep_for(std::chrono::milliseconds(2200));
  EXPECT_EQ("BBBB", read("S", "k", 1));
  EXPECT_EQ("BBBB", read("S", "k", 0));
  EXPECT_EQ(listing({"S"}), fncGetSectionNames(file));
  writeFile(file, ini({"[S]", "k=CCCC"}));
  EXPECT_EQ("CCCC", read("S", "k", 1));
  EXPECT_EQ(listing({"S"}), fncGetSectionNames(file));
}

// A lookup's pass over the sections takes what the run knows, and sees a
// change made outside the run since the last pass.
TEST_F(IniMemory, PassesReadOnlyWhatTheyDoNotKnow) {
  writeFile(file, ini({"[1]", "ExecutableName=a.exe", "[2]", "ExecutableName=b.exe"}));
  ASSERT_TRUE(writeINIString("3", "ExecutableName", "c.exe", file));
  auto exes = [&](int expectReads) {
    const int before = reads;
    SectionPass pass(file, {"executablename"});
    std::vector<std::string> out;
    for (size_t i = 0; i < pass.size(); ++i) out.push_back(pass.value(i, 0));
    EXPECT_EQ(expectReads, reads - before);
    return out;
  };
  EXPECT_EQ((std::vector<std::string>{"a.exe", "b.exe", "c.exe"}), exes(2));
  EXPECT_EQ((std::vector<std::string>{"a.exe", "b.exe", "c.exe"}), exes(0));
  nextTick();
  writeFile(file, ini({"[1]", "ExecutableName=x.exe", "[2]", "ExecutableName=b.exe"}));
  EXPECT_EQ((std::vector<std::string>{"x.exe", "b.exe"}), exes(2));
}

#ifndef _WIN32
// Runs body in a child process and waits for it.
template <typename F>
bool inChild(F body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body() ? 0 : 1);
  int status = -1;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A write by another process between two reads is seen, through the profile
// functions or in place with the same size and the old modification time.
TEST_F(IniMemory, WritesOfOtherProcessesAreSeen) {
  writeFile(file, ini({"[S]", "k=AAAA"}));
  ASSERT_TRUE(writeINIString("S", "j", "1", file));
  EXPECT_EQ("AAAA", read("S", "k", 1));
  for (const char* v : {"BBBB", "CCCC"}) {
    nextTick();
    ASSERT_TRUE(inChild([&] { return plat::writePrivateProfileString("S", "k", v, file); }));
    EXPECT_EQ(v, read("S", "k", 1));
  }
  nextTick();
  ASSERT_TRUE(inChild([&] {
    struct stat st;
    if (stat(plat::hostPath(file).c_str(), &st) != 0) return false;
    writeFile(file, ini({"[S]", "k=DDDD", "j=1"}));
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    return utimensat(AT_FDCWD, plat::hostPath(file).c_str(), times, 0) == 0;
  }));
  EXPECT_EQ("DDDD", read("S", "k", 1));
}
#endif

}  // namespace
}  // namespace zuvoze::merger
