// The agent environment: the agent key, the INI helpers, the text helpers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "merger/env.h"
#include "merger/runlog.h"
#include "merger/runstate.h"
#include "test_util.h"
#include "zuvoze/platform/registry.h"
#include "zuvoze/platform/sleep.h"
#include "zuvoze/platform/system.h"
#include "zuvoze/testsupport.h"

namespace zuvoze::merger {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::TestRegistry;
using testing::writeFile;
using testutil::ini;
using testutil::messages;

// The agent's key under HKLM. The tests seed it through TestRegistry and read it with
// fncRegQueryKey and ReadRegistry.
const char* const kKey = "SOFTWARE\\ZUVOZE";
// Every value a test seeds goes into the 32-bit view, and the reads use that view, so the Only64
// case reads as empty.
constexpr plat::RegView k32 = plat::RegView::View32;

// Each test starts from a reset run state. A TempDir serves as the program folder, and sleeps are
// recorded rather than taken, so pauses can be asserted as durations.
class EnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetRunState();
    plat::setProgramFolderForTest(dir.path());
    // The hook only records, so the calls that pause run at once. ReadIniTrimsAndPauses then
    // checks one 5 ms entry per fncReadINI call.
    plat::setSleepForTest([this](uint32_t ms) { sleeps.push_back(ms); });
  }
  // TearDown clears both hooks and resets the run state again, so no later test inherits this
  // test's folder, sleep hook or open log.
  void TearDown() override {
    plat::setSleepForTest(nullptr);
    plat::setProgramFolderForTest("");
    resetRunState();
  }
  // ReadRegistry with the log open: its answer (false for an early end) and
  // the messages logged.
  bool readRegistry(std::vector<std::string>* logged) {
    // openRunLog returns 0 on success. The log is Add_Delete_IniLog.txt in the program folder,
    // which is why it is read back from dir.
    EXPECT_EQ(openRunLog(), 0u);
    const bool read = ReadRegistry();
    // The log is closed before its file is read back, so the messages checked are the ones
    // ReadRegistry wrote.
    run().log.close();
    *logged = messages(readFile(dir.sub("Add_Delete_IniLog.txt")));
    // The answer comes back after the messages are collected, so a false result can still be
    // checked against its logged ending.
    return read;
  }
  TempDir dir;
  std::vector<uint32_t> sleeps;
};

TEST_F(EnvTest, RegistryValueTypes) {
  TestRegistry reg;
  // The blanks stay in the stored text to show that fncRegQueryKey returns it untrimmed.
  reg.setString(kKey, "Text", "  C:\\Agent  ", k32);
  // The expand-string data carries a trailing NUL (11 bytes in all), which the read drops along
  // with everything after it.
  reg.setRaw(kKey, "Expand", plat::kRegExpandSz, std::string("%WINDIR%\\x\0", 11), k32);
  // The binary values have 4, 2 and 8 bytes. Per the cases, the 4- and 2-byte ones read as decimal
  // text and the 8-byte one reads as empty.
  reg.setRaw(kKey, "Raw4", plat::kRegBinary, std::string("\xFF\xFF\x01\x00", 4), k32);
  reg.setRaw(kKey, "Raw4pos", plat::kRegBinary, std::string("\x39\x30\x00\x80", 4), k32);
  reg.setRaw(kKey, "Raw2", plat::kRegBinary, std::string("\x2A\x00", 2), k32);
  reg.setRaw(kKey, "Raw8", plat::kRegBinary, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8), k32);
  // A DWORD-typed value reads as empty, unlike a 4-byte binary one.
  reg.setDword(kKey, "Number", 1234, k32);
  reg.setString(kKey, "Only64", "x", plat::RegView::View64);
  // The NUL inside the data ends the read, so "ab\0cd\0" gives "ab".
  reg.setRaw(kKey, "Cut", plat::kRegSz, std::string("ab\0cd\0", 6), k32);

  struct Case {
    const char* name;
    const char* expected;
  } cases[] = {
      {"Text", "  C:\\Agent  "},  // untrimmed here; ReadRegistry trims
      {"text", "  C:\\Agent  "},  // value names match without regard to case
      {"Expand", "%WINDIR%\\x"},  // no expansion of variables
      {"Raw4", "-1"},             // low 16 bits, signed
      {"Raw4pos", "12345"},
      {"Raw2", "42"},
      {"Raw8", ""},               // does not fit a 32-bit number
      {"Number", ""},             // other types read as empty
      {"Only64", ""},             // read in the 32-bit view only
      {"Missing", ""},
      {"Cut", "ab"},              // up to the first NUL
  };
  for (const Case& c : cases)
    EXPECT_EQ(fncRegQueryKey(plat::hklm(), kKey, c.name), c.expected) << c.name;
  // A key that does not exist gives an empty string, the same as a missing value.
  EXPECT_EQ(fncRegQueryKey(plat::hklm(), "SOFTWARE\\NoSuchKeyHere", "Text"), "");
}

TEST_F(EnvTest, ReadRegistryFillsTheRunState) {
  struct Case {
    const char* stored;
    const char* path;
  } cases[] = {
      {"C:\\Agent", "C:\\Agent\\"},
      {"C:\\Agent\\", "C:\\Agent\\"},
      {"  C:\\My Agent  ", "C:\\My Agent\\"},
      {" \\ ", "\\"},
  };
  for (const Case& c : cases) {
    TestRegistry reg;
    reg.setString(kKey, "TYPE", " Desktop ", k32);
    reg.setString(kKey, "REGID", " R-77 ", k32);
    reg.setString(kKey, "InstallationPath", c.stored, k32);
    // The run state is shared across the cases of one test, so it is reset before each read.
    resetRunState();
    std::vector<std::string> logged;
    ASSERT_TRUE(readRegistry(&logged)) << c.stored;
    EXPECT_EQ(run().installationPath, c.path);
    EXPECT_EQ(run().regid, "R-77");
    EXPECT_EQ(run().agentType, "Desktop");
    // Three messages are logged, in the order path, REGID, agent type, each with its trimmed
    // value.
    EXPECT_EQ(logged, (std::vector<std::string>{
                          std::string("MSG : ZUVOZE Installation Path :--> ") + c.path,
                          "MSG : REGID :--> R-77", "MSG : Agent Type :--> Desktop"}));
  }
}

// Each case leaves exactly one value missing, either blank after trimming or never written
// (nullptr). A missing type ends with "Application End."; a missing REGID or path ends with
// "Application stopped".
TEST_F(EnvTest, ReadRegistryEndsOnAMissingValue) {
  struct Case {
    const char *type, *regid, *path;
    std::vector<std::string> logged;
  } cases[] = {
      {"   ", "R", "C:\\A", {"MSG : Agent Type is missing in Registry. ", "MSG : Application End."}},
      {nullptr, "R", "C:\\A", {"MSG : Agent Type is missing in Registry. ", "MSG : Application End."}},
      {"T", "", "C:\\A", {"MSG : Regid path is missing", "MSG : Application stopped"}},
      {"T", "R", " ", {"MSG : ZUVOZE Installation path is missing", "MSG : Application stopped"}},
      {"T", "R", nullptr, {"MSG : ZUVOZE Installation path is missing", "MSG : Application stopped"}},
  };
  for (const Case& c : cases) {
    TestRegistry reg;
    if (c.type) reg.setString(kKey, "TYPE", c.type, k32);
    if (c.regid) reg.setString(kKey, "REGID", c.regid, k32);
    if (c.path) reg.setString(kKey, "InstallationPath", c.path, k32);
    resetRunState();
    std::vector<std::string> logged;
    EXPECT_FALSE(readRegistry(&logged));
    EXPECT_EQ(logged, c.logged);
  }
}

// A 4-byte binary REGID reads as number text ("10000") and the run goes on. A DWORD REGID reads as
// empty, so ReadRegistry returns false.
TEST_F(EnvTest, ReadRegistryTakesARawByteRegid) {
  struct Case {
    bool raw;
    bool read;
    const char* regid;
  } cases[] = {{true, true, "10000"}, {false, false, ""}};
  for (const Case& c : cases) {
    TestRegistry reg;
    reg.setString(kKey, "TYPE", "T", k32);
    if (c.raw)
      reg.setRaw(kKey, "REGID", plat::kRegBinary, std::string("\x10\x27\x00\x00", 4), k32);
    else
      reg.setDword(kKey, "REGID", 10000, k32);  // a 32-bit number reads as empty
    reg.setString(kKey, "InstallationPath", "C:\\A", k32);
    resetRunState();
    std::vector<std::string> logged;
    EXPECT_EQ(readRegistry(&logged), c.read);
    EXPECT_EQ(run().regid, c.regid);
  }
}

// fncReadINI trims the blanks around a value and matches the section and key without regard to
// case. It gives empty for a missing key or file and returns values longer than 5000 characters
// whole.
TEST_F(EnvTest, ReadIniTrimsAndPauses) {
  const std::string file = dir.sub("t.ini");
  const std::string longValue(12000, 'v');
  writeFile(file, ini({"[S]", "Blank=   ", "Inner=  a  b  ", "Plain=x", "Long=" + longValue,
                       "Long4998=" + std::string(4998, 'w')}));
  EXPECT_EQ(fncReadINI("S", "Blank", file), "");
  EXPECT_EQ(fncReadINI("s", "inner", file), "a  b");
  EXPECT_EQ(fncReadINI("S", "Missing", file), "");
  EXPECT_EQ(fncReadINI("S", "Plain", dir.sub("none.ini")), "");
  EXPECT_EQ(fncReadINI("S", "Long", file), longValue);  // the whole value, beyond 5000
  EXPECT_EQ(fncReadINI("S", "Long4998", file), std::string(4998, 'w'));
  // There are six calls, including the missing-key and missing-file ones, and each adds exactly
  // one 5 ms pause.
  EXPECT_EQ(sleeps, std::vector<uint32_t>(6, 5u));
}

// fncGetSectionNames returns the names in file order, each ended by a NUL.
TEST_F(EnvTest, SectionNamesListing) {
  const std::string file = dir.sub("t.ini");
  writeFile(file, ini({"[INI]", "a=1", "[1]", "b=2", "[2]", "c=3"}));
  const std::string listing = fncGetSectionNames(file);
  // The length is 8: "INI"+NUL is 4, "1"+NUL is 2 and "2"+NUL is 2.
  EXPECT_EQ(listing, std::string("INI\0" "1\0" "2\0", 8));
  std::vector<std::string> parts = splitNames(listing);
  // splitNames cuts at each NUL, so the final terminator yields a trailing empty part.
  EXPECT_EQ(parts, (std::vector<std::string>{"INI", "1", "2", ""}));
  EXPECT_EQ(fncGetSectionNames(dir.sub("none.ini")), "");
  // An empty listing splits to no parts, unlike splitAt("", ','), which yields one empty part.
  EXPECT_TRUE(splitNames("").empty());

  // A listing far beyond 5000 characters comes back whole.
  std::vector<std::string> big;
  std::string expected;
  // 900 names of 13 characters, each plus a NUL, make a 12600-character listing.
  for (int i = 0; i < 900; ++i) {
    std::string name = "Section" + std::to_string(100000 + i);
    big.push_back("[" + name + "]");
    big.push_back("k=v");
    expected += name + '\0';
  }
  writeFile(file, ini(big));
  EXPECT_EQ(fncGetSectionNames(file), expected);
}

TEST_F(EnvTest, TextHelpers) {
  EXPECT_EQ(fncTrimNull("abc"), "abc");
  // The string has 5 bytes; everything from the first NUL on is dropped, and a leading NUL leaves
  // nothing.
  EXPECT_EQ(fncTrimNull(std::string("ab\0c\0", 5)), "ab");
  EXPECT_EQ(fncTrimNull(std::string("\0x", 2)), "");
  EXPECT_EQ(trim("  a b  "), "a b");
  EXPECT_EQ(trim("\ta\t"), "\ta\t");  // blanks only
  EXPECT_EQ(trim("    "), "");
  EXPECT_EQ(upper("Exe1to.EXE"), "EXE1TO.EXE");
  EXPECT_TRUE(equalsNoCase("VELKScheduler", "velkscheduler"));
  EXPECT_FALSE(equalsNoCase("abc", "abcd"));
  EXPECT_EQ(splitAt("TRUE,Exe1,Exe1TO,Exe1PM", ','),
            (std::vector<std::string>{"TRUE", "Exe1", "Exe1TO", "Exe1PM"}));
  EXPECT_EQ(splitAt("FALSE,-1", ','), (std::vector<std::string>{"FALSE", "-1"}));
  // splitAt keeps every empty field, a trailing one included, so "a,,b," gives four parts.
  EXPECT_EQ(splitAt("a,,b,", ','), (std::vector<std::string>{"a", "", "b", ""}));
  EXPECT_EQ(splitAt("", ','), (std::vector<std::string>{""}));
}

TEST_F(EnvTest, ShortPathOfAMissingPathIsEmpty) {
  EXPECT_EQ(GetShortpath(dir.sub("no such folder")), "");
  EXPECT_NE(GetShortpath(dir.path()), "");
  // programFile joins the short path of the program folder, a backslash and the name.
  EXPECT_EQ(programFile("x.txt"), GetShortpath(dir.path()) + "\\x.txt");
}

// For numeric text, fncFormatMessage fills exactly 200 characters: a non-empty message ending in
// CRLF, then a NUL, then space padding to the end.
TEST_F(EnvTest, FormatMessageIsPaddedTo200) {
  const std::string text = fncFormatMessage("5");
  ASSERT_EQ(text.size(), 200u);
  const size_t crlf = text.find("\r\n");
  ASSERT_NE(crlf, std::string::npos);
  EXPECT_GT(crlf, 0u);
  EXPECT_EQ(text[crlf + 2], '\0');
  EXPECT_EQ(text.back(), ' ');

  // The log must be open for the error to be recorded. Non-numeric input returns empty and logs
  // error 13.
  ASSERT_EQ(openRunLog(), 0u);
  EXPECT_EQ(fncFormatMessage("five"), "");
  run().log.close();
  EXPECT_EQ(messages(readFile(dir.sub("Add_Delete_IniLog.txt"))),
            (std::vector<std::string>{"fncFormatMessage () - ErrDesc :: 13 Type mismatch"}));
}

}  // namespace
}  // namespace zuvoze::merger
