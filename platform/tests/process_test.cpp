// Starting a program: batch files run hidden, with or without waiting; the
// wait gives the exit code, and ends a program that outlives its bound; a
// missing program is reported. Also the forms of command-line values.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "zuvoze/platform/errors.h"
#include "zuvoze/platform/process.h"
#include "zuvoze/platform/system.h"
#include "zuvoze/testsupport.h"

using namespace zuvoze::plat;
namespace zt = zuvoze::testing;

namespace {

// The start does not wait, so wait for the file, within bounds.
std::string waitForFile(const std::string& path) {
  for (int i = 0; i < 600; ++i) {
    std::string s = zt::readFile(path);
    if (s.find('\n') != std::string::npos) return s;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return zt::readFile(path);
}

std::string withoutCr(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
  return s;
}

// Run as a child by the tests below: ends with the code it is given, after
// the pause it is given, and marks its end in a file.
TEST(ProcessChild, EndsAsToldAfterAPause) {
  std::string code = getEnv("ZUVOZE_PROCESS_CHILD_CODE");
  if (code.empty()) GTEST_SKIP() << "only run as a child of the Process tests";
  std::this_thread::sleep_for(
      std::chrono::milliseconds(std::atoi(getEnv("ZUVOZE_PROCESS_CHILD_PAUSE_MS").c_str())));
  zt::writeFile(getEnv("ZUVOZE_PROCESS_CHILD_MARK"), "ended\n");
  std::exit(std::atoi(code.c_str()));
}

std::string childCommand() {
  return "\"" + programPath() + "\" --gtest_filter=ProcessChild.EndsAsToldAfterAPause";
}

TEST(Process, BatchFileRunsHiddenAndWritesItsFile) {
  zt::TempDir dir;
  std::string folder = dir.sub("Agent Dir");
  zt::makeDirs(folder);
  for (const char* name : {"job.bat", "JOB2.CMD"}) {
    SCOPED_TRACE(name);
    std::string out = folder + "\\" + name + ".txt";
    zt::writeFile(folder + "\\" + name, "echo ran>\"" + out + "\"\r\n");
    ASSERT_EQ(kOk, startHidden("\"" + folder + "\\" + name + "\""));
    EXPECT_EQ("ran\n", withoutCr(waitForFile(out)));
  }
}

TEST(Process, WaitingGivesTheEndAndTheExitCode) {
  zt::TempDir dir;
  // A batch file whose command is done when the wait returns.
  const std::string out = dir.sub("listed.txt");
  zt::writeFile(dir.sub("list.bat"), "echo listed>\"" + out + "\"\r\n");
  uint32_t code = 99;
  ASSERT_EQ(kOk, runHiddenAndWait("\"" + dir.sub("list.bat") + "\"", 60000, &code));
  EXPECT_EQ(0u, code);
  EXPECT_EQ("listed\n", withoutCr(zt::readFile(out)));

  // A program's own exit code.
  const std::string mark = dir.sub("mark.txt");
  zt::setEnv("ZUVOZE_PROCESS_CHILD_CODE", "3");
  zt::setEnv("ZUVOZE_PROCESS_CHILD_PAUSE_MS", "0");
  zt::setEnv("ZUVOZE_PROCESS_CHILD_MARK", mark);
  ASSERT_EQ(kOk, runHiddenAndWait(childCommand(), 60000, &code));
  EXPECT_EQ(3u, code);
  EXPECT_EQ("ended\n", zt::readFile(mark));

  // A program that outlives the bound is ended: it never marks its end.
  const std::string late = dir.sub("late.txt");
  zt::setEnv("ZUVOZE_PROCESS_CHILD_PAUSE_MS", "4000");
  zt::setEnv("ZUVOZE_PROCESS_CHILD_MARK", late);
  EXPECT_EQ(kErrTimeout, runHiddenAndWait(childCommand(), 300, &code));
  EXPECT_EQ(kErrTimeout, lastError());
  std::this_thread::sleep_for(std::chrono::milliseconds(4500));
  EXPECT_FALSE(zt::exists(late));
  for (const char* v : {"ZUVOZE_PROCESS_CHILD_CODE", "ZUVOZE_PROCESS_CHILD_PAUSE_MS",
                        "ZUVOZE_PROCESS_CHILD_MARK"})
    zt::unsetEnv(v);
}

TEST(Process, MissingProgramGivesCode2) {
  zt::TempDir dir;
  EXPECT_EQ(kErrFileNotFound, startHidden("\"" + dir.sub("missing.bat") + "\" arg"));
  EXPECT_EQ(kErrFileNotFound, lastError());
  EXPECT_EQ(kErrFileNotFound, startHidden("\"" + dir.sub("missing.exe") + "\""));
  EXPECT_EQ(kErrFileNotFound, startHidden("zuvoze-no-such-program.exe -s"));
  uint32_t code = 0;
  EXPECT_EQ(kErrFileNotFound, runHiddenAndWait("\"" + dir.sub("missing.bat") + "\"", 1000, &code));
}

TEST(Process, FormsOfCommandLineValues) {
  struct Case {
    const char* text;
    bool path, host, number;
  } cases[] = {
      {"C:\\Program Files (x86)\\Agent\\", true, false, false},
      {"\\\\server\\share\\D~1\\x.y", true, false, false},
      {"proxy-1.corp.example", true, true, false},
      {"10.0.0.1", true, true, false},
      {"[fe80::1]", true, true, false},
      {"3128", true, true, true},
      {"", false, false, false},
      {"10.0.0.1;touch /tmp/x;", false, false, false},
      {"3128$(touch /tmp/y)", false, false, false},
      {"`id`", false, false, false},
      {"a&b", false, false, false},
      {"a|b", false, false, false},
      {"a>b", false, false, false},
      {"a<b", false, false, false},
      {"20^02", false, false, false},
      {"%COMSPEC%", false, false, false},
      {"a\"b", false, false, false},
      {"a!b", false, false, false},
      {"line\r\nbreak", false, false, false},
      {"tab\there", false, false, false},
      {"proxy.local /i evil.msi", true, false, false},  // a blank: a path may, a host may not
      {"3128 ", true, false, false},
      {"-12", true, true, false},
      {"caf\xe9", true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.path, isCommandLinePath(c.text));
    EXPECT_EQ(c.host, isHostNameOrAddress(c.text));
    EXPECT_EQ(c.number, isDecimalNumber(c.text));
  }
}

}  // namespace
