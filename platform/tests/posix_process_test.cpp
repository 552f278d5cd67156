// The posix batch runner: a batch file is one command line with an optional
// output redirection, run without a shell, its Windows paths mapped. Anything
// a command interpreter or a shell would act on either stays literal text or
// keeps the batch file from running; it never starts a second program.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "zuvoze/platform/errors.h"
#include "zuvoze/platform/files.h"
#include "zuvoze/platform/process.h"
#include "zuvoze/testsupport.h"

namespace zt = zuvoze::testing;
using namespace zuvoze::plat;

namespace {

class PosixBatch : public ::testing::Test {
 protected:
  void SetUp() override {
    zt::makeDirs(dir.sub("Agent Dir"));
    zt::setEnv("ZUVOZE_DRIVE_Q", dir.path());
    planted = dir.sub("planted");
  }
  void TearDown() override { zt::unsetEnv("ZUVOZE_DRIVE_Q"); }

  // Writes the batch file, runs it to its end, and gives the start's code.
  uint32_t run(const std::string& text, uint32_t* exitCode) {
    zt::writeFile(dir.sub("Agent Dir/job.bat"), text);
    return runHiddenAndWait("\"Q:\\Agent Dir\\JOB.BAT\" ignored", 30000, exitCode);
  }

  zt::TempDir dir;
  std::string planted;  // what an injected command would create
};

TEST_F(PosixBatch, OneCommandWithItsOutputRedirected) {
  uint32_t code = 9;
  // Quoted Windows paths become host paths; the output goes where the line says.
  ASSERT_EQ(kOk, run("@echo ran \"Q:\\agent dir\\x y\" >\"Q:\\agent dir\\out.txt\"\r\n", &code));
  EXPECT_EQ(0u, code);
  EXPECT_EQ("ran " + dir.path() + "/Agent Dir/x y\n", zt::readFile(dir.sub("Agent Dir/out.txt")));
  // ">>" appends; a quoted path inside an argument is mapped in place.
  ASSERT_EQ(kOk, run("echo INSTALLDIR=\"Q:\\Agent Dir\\\" >>\"Q:\\Agent Dir\\out.txt\"", &code));
  EXPECT_EQ("ran " + dir.path() + "/Agent Dir/x y\nINSTALLDIR=" + dir.path() + "/Agent Dir\n",
            zt::readFile(dir.sub("Agent Dir/out.txt")));
  // Standard error on its own.
  ASSERT_EQ(kOk, run("ls \"Q:\\no such file\" 2>\"Q:\\err.txt\"", &code));
  EXPECT_NE(0u, code);
  EXPECT_NE("", zt::readFile(dir.sub("err.txt")));
}

TEST_F(PosixBatch, NothingInALineStartsASecondProgram) {
  const std::string p = planted;
  struct Case {
    const char* name;
    std::string line;
    uint32_t rc;         // of the start: 0 ran, 11 refused
    std::string output;  // what the one command printed (when it ran)
  } cases[] = {
      // What a shell would act on is plain text here.
      {"semicolon", "echo 10.0.0.1;touch " + p + ";", kOk, "10.0.0.1;touch " + p + ";\n"},
      {"command substitution", "echo 3128$(touch " + p + ")", kOk, "3128$(touch " + p + ")\n"},
      {"back-quotes", "echo `touch " + p + "`", kOk, "`touch " + p + "`\n"},
      {"quoted shell text", "echo \"$(touch " + p + ")\"", kOk, "$(touch " + p + ")\n"},
      // What cmd would act on keeps the batch file from running.
      {"command separator", "echo a & touch " + p, kErrBadFormat, ""},
      {"conditional", "echo a && touch " + p, kErrBadFormat, ""},
      {"pipe", "echo a | touch " + p, kErrBadFormat, ""},
      {"input redirection", "touch " + p + " < x", kErrBadFormat, ""},
      {"escape", "echo a ^& touch " + p, kErrBadFormat, ""},
      {"variable", "echo %COMSPEC%", kErrBadFormat, ""},
      {"variable in quotes", "echo \"%COMSPEC%\"", kErrBadFormat, ""},
      {"second line", "echo a\r\ntouch " + p, kErrBadFormat, ""},
      {"line break alone", "echo a\rtouch " + p, kErrBadFormat, ""},
      {"two redirections", "echo a >x >y", kErrBadFormat, ""},
      {"unclosed quote", "echo \"a", kErrBadFormat, ""},
      {"empty file", "\r\n", kErrBadFormat, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t code = 9;
    EXPECT_EQ(c.rc, run(c.line + " >\"Q:\\out.txt\"\r\n", &code));
    if (c.rc == kOk) {
      EXPECT_EQ(0u, code);
      EXPECT_EQ(c.output, zt::readFile(dir.sub("out.txt")));
    }
    EXPECT_FALSE(zt::exists(p)) << "a second program ran";
    zt::writeFile(dir.sub("out.txt"), "");
  }
  // Inside double quotes cmd acts on nothing but variables: text, not commands.
  uint32_t code = 9;
  ASSERT_EQ(kOk, run("echo \"a & touch " + p + " | x\" >\"Q:\\out.txt\"", &code));
  EXPECT_EQ("a & touch " + p + " | x\n", zt::readFile(dir.sub("out.txt")));
  EXPECT_FALSE(zt::exists(p));
}

TEST_F(PosixBatch, TheProgramOfTheLineMustExist) {
  uint32_t code = 0;
  EXPECT_EQ(kErrFileNotFound, run("zuvoze-no-such-program -a >\"Q:\\out.txt\"", &code));
  // The redirection target's folder must exist, as for cmd.
  EXPECT_EQ(kErrPathNotFound, run("echo a >\"Q:\\missing\\out.txt\"", &code));
  // A batch file does not hand over to another one.
  zt::writeFile(dir.sub("other.bat"), "echo other\r\n");
  EXPECT_EQ(kErrBadFormat, run("\"Q:\\other.bat\"", &code));
}

}  // namespace
