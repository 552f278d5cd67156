// The run log: its lines and its archive.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "merger/env.h"
#include "merger/runlog.h"
#include "merger/runstate.h"
#include "test_util.h"
#include "zuvoze/platform/clock.h"
#include "zuvoze/platform/system.h"
#include "zuvoze/testsupport.h"

namespace zuvoze::merger {
namespace {

using testing::exists;
using testing::listDir;
using testing::makeDirs;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;
using testutil::messages;

// A fixed clock makes every time stamp and the archive name predictable: the archive is named
// ..._20260131230509.txt.
const plat::LocalTime kT{2026, 1, 31, 23, 5, 9};

class RunLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetRunState();
    makeDirs(dir.sub("prog"));
    makeDirs(dir.sub("inst"));
    plat::setProgramFolderForTest(dir.sub("prog"));
    // The installation path ends in a backslash, and the archive folder is looked for under it.
    run().installationPath = dir.sub("inst") + "\\";
    plat::setClockForTest([] { return kT; });
  }
  void TearDown() override {
    plat::setClockForTest(nullptr);
    plat::setProgramFolderForTest("");
    resetRunState();
  }
  std::string logPath() const { return dir.sub("prog\\Add_Delete_IniLog.txt"); }
  TempDir dir;
};

TEST_F(RunLogTest, LineKinds) {
  // Lines written before openRunLog are dropped without error.
  WriteLog("lost: the log is not open yet");
  writePlain("lost too");
  // A log left by an earlier run is replaced, since its text does not appear in the expected
  // bytes.
  writeFile(logPath(), "an earlier run's log\r\n");
  ASSERT_EQ(openRunLog(), 0u);
  WriteLog("MSG : Application Started.");
  writePlain("plain");
  writeSeparator();
  writeBanner("Adding new Section in VELKScheduler.ini");
  const std::string stars(40, '*');
  // WriteLog puts the time stamp and a TAB before its text, writePlain adds nothing, a separator
  // is two bare CRLFs, and a banner wraps its text in 40 stars on each side.
  const std::string expected = plat::fmtDefaultDateTime(kT) + "\tMSG : Application Started.\r\n" +
                               "plain\r\n" + "\r\n\r\n" + stars +
                               "Adding new Section in VELKScheduler.ini" + stars + "\r\n";
  EXPECT_EQ(readFile(logPath()), expected);
}

TEST_F(RunLogTest, ArchiveIntoAnExistingFolder) {
  makeDirs(dir.sub("inst\\ApplicationLog"));
  ASSERT_EQ(openRunLog(), 0u);
  WriteLog("MSG : Application completed.");
  // MoveLogFile writes its closing messages, closes the log and moves it into ApplicationLog under
  // a time-stamped name.
  MoveLogFile();
  WriteLog("after the end");  // the log is closed: lost without notice

  EXPECT_FALSE(exists(logPath()));
  // The archive is the only file in the folder, named after the log with _YYYYMMDDhhmmss appended.
  ASSERT_EQ(listDir(dir.sub("inst\\ApplicationLog")),
            (std::vector<std::string>{"Add_Delete_IniLog_20260131230509.txt"}));
  EXPECT_EQ(messages(readFile(dir.sub("inst\\ApplicationLog\\Add_Delete_IniLog_20260131230509.txt"))),
            (std::vector<std::string>{"MSG : Application completed.",
                                      "MSG : Checking ZUVOZE\\Applicationlog folder exist or not",
                                      "MSG : Moving Add_Delete_IniLog.txt to ZUVOZE\\Applicationlog",
                                      "MSG : Application End."}));
}

TEST_F(RunLogTest, MissingArchiveFolderIsCreated) {
  ASSERT_EQ(openRunLog(), 0u);
  MoveLogFile();
  EXPECT_FALSE(exists(logPath()));
  const std::string archive = dir.sub("inst\\ApplicationLog\\Add_Delete_IniLog_20260131230509.txt");
  ASSERT_TRUE(exists(archive));
  // When the folder had to be made, the "does not exist" line comes after "Application End.".
  EXPECT_EQ(messages(readFile(archive)),
            (std::vector<std::string>{"MSG : Checking ZUVOZE\\Applicationlog folder exist or not",
                                      "MSG : Moving Add_Delete_IniLog.txt to ZUVOZE\\Applicationlog",
                                      "MSG : Application End.",
                                      "MSG : ZUVOZE\\ApplicationLog Folder does not exist"}));
}

// An archive of the same second already exists, so the move does not happen.
TEST_F(RunLogTest, ArchiveOfTheSameSecondLeavesTheLogInPlace) {
  makeDirs(dir.sub("inst\\ApplicationLog"));
  const std::string archive = dir.sub("inst\\ApplicationLog\\Add_Delete_IniLog_20260131230509.txt");
  writeFile(archive, "older\r\n");
  ASSERT_EQ(openRunLog(), 0u);
  MoveLogFile();
  // The older archive keeps its bytes, and the log stays in the program folder ending with
  // "Application End.".
  EXPECT_EQ(readFile(archive), "older\r\n");
  EXPECT_EQ(messages(readFile(logPath())).back(), "MSG : Application End.");
}

}  // namespace
}  // namespace zuvoze::merger
