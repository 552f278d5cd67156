// The shared helpers: the text helpers on the edge cases the tools meet, the
// system's text of an error code, the failure of an unforeseen exception, and
// the run log's entries, plain lines, file handling and closed state.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/failure.h"
#include "support/runlog.h"
#include "support/text.h"
#include "zuvoze/platform/clock.h"
#include "zuvoze/platform/message.h"
#include "zuvoze/testsupport.h"

namespace zuvoze::support {
namespace {

using zuvoze::testing::TempDir;
using zuvoze::testing::readFile;
using zuvoze::testing::writeFile;

TEST(SupportText, TrimTakesBlanksOnlyAndTrimNullCutsAtTheFirstNul) {
  const struct {
    std::string in, trimmed;
  } cases[] = {{"", ""}, {"   ", ""}, {"  a b  ", "a b"}, {"\ta\t", "\ta\t"}, {"x", "x"}};
  for (const auto& c : cases) EXPECT_EQ(c.trimmed, trim(c.in)) << "[" << c.in << "]";
  // The explicit length 6 keeps the embedded NULs, which the const char* constructor would cut
  // off. The result stops at the first NUL, at index 2.
  EXPECT_EQ("ab", trimNull(std::string("ab\0cd\0", 6)));
  // A NUL in the first byte leaves nothing.
  EXPECT_EQ("", trimNull(std::string("\0ab", 3)));
  EXPECT_EQ("abc", trimNull("abc"));
}

TEST(SupportText, UpperChangesOnlyAsciiLetters) {
  // The bytes \xE9 and \xFF lie beyond ASCII and must come through unchanged.
  EXPECT_EQ("ABC-XYZ 09\xE9\xFF", upper("abC-xyz 09\xE9\xFF"));
  EXPECT_TRUE(equalsNoCase("VelkMobile.ini", "VELKMOBILE.INI"));
  EXPECT_FALSE(equalsNoCase("ab", "abc"));
  EXPECT_FALSE(equalsNoCase("\xE9", "\xC9")) << "beyond ASCII the bytes must be equal";
}

TEST(SupportText, SplitKeepsEveryPart) {
  const struct {
    std::string in;
    std::vector<std::string> parts;
  } cases[] = {{"", {""}},
               {"a", {"a"}},
               {"a,b,", {"a", "b", ""}},
               {",,", {"", "", ""}},
               {"folder\\,KTRO,2002", {"folder\\", "KTRO", "2002"}}};
  for (const auto& c : cases) EXPECT_EQ(c.parts, splitAt(c.in, ',')) << "[" << c.in << "]";
  // With a length of 4 the NULs stay in the string. Separators at 1 and 3 give "a", "b" and a
  // trailing empty part.
  EXPECT_EQ((std::vector<std::string>{"a", "b", ""}), splitAt(std::string("a\0b\0", 4), '\0'));
}

TEST(SupportFailure, SystemTextIsOneLineWithoutItsEnd) {
  for (uint32_t code : {2u, 5u, 32u, 112u}) {
    char buf[512];
    // This is the raw message as the platform writes it into a 512-byte buffer, kept to check that
    // systemText only trims its end.
    const std::string raw(buf, plat::systemMessage(code, buf, sizeof buf));
    const std::string text = systemText(code);
    ASSERT_FALSE(text.empty()) << code;
    EXPECT_EQ(std::string::npos, text.find_first_of("\r\n")) << text;
    EXPECT_NE(' ', text.back()) << text;
    // rfind at position 0 returns 0 only when raw starts with text.
    EXPECT_EQ(0u, raw.rfind(text, 0)) << "the system's own words: " << raw;
    EXPECT_EQ(text, systemText(code, "Error.")) << "a text of the system's own is kept";
    EXPECT_EQ(static_cast<int32_t>(code), systemFailure(code).number);
    EXPECT_EQ(text, systemFailure(code).description);
  }
#ifndef _WIN32
  // Here the platform supplies its own text for code 2, and it is checked word for word.
  EXPECT_EQ("The system cannot find the file specified.", systemText(2));
#else
  // A code the system has no text for.
  EXPECT_EQ("", systemText(0x2FFFFFFFu));
  // When the system has no text, the fallback is returned exactly as given.
  EXPECT_EQ("Error 805306367.", systemText(0x2FFFFFFFu, "Error 805306367."));
#endif
}

TEST(SupportFailure, AnUnforeseenExceptionIsOutOfMemoryOrAnInternalError) {
  Failure f = failureOf(std::bad_alloc());
  EXPECT_EQ(7, f.number);
  EXPECT_EQ("Out of memory", f.description);
  f = failureOf(std::runtime_error("no table"));
  EXPECT_EQ(51, f.number);
  EXPECT_EQ("Internal error: no table", f.description);
  f = failureOf(std::make_exception_ptr(std::bad_alloc()));
  EXPECT_EQ(7, f.number);
  // An int is not a std::exception, so it reaches the catch-all and gets the bare description.
  f = failureOf(std::make_exception_ptr(42));
  EXPECT_EQ(51, f.number);
  EXPECT_EQ("Internal error", f.description);
  // Even a null exception pointer yields a description.
  EXPECT_FALSE(failureOf(std::exception_ptr()).description.empty());
  // A default Failure has number 0, which converts to false.
  EXPECT_FALSE(Failure{});
}

class SupportRunLog : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fixed clock makes every stamp written during the test known in advance.
    plat::setClockForTest([] {
      plat::LocalTime t;
      t.year = 2026, t.month = 3, t.day = 7, t.hour = 14, t.minute = 5, t.second = 9;
      return t;
    });
  }
  void TearDown() override { plat::setClockForTest(nullptr); }
  TempDir dir;
};

TEST_F(SupportRunLog, EntriesCarryTheStampOfTheirFormAndPlainLinesNone) {
  const std::string path = dir.sub("tool_Log.txt");
  RunLog log(Stamp::Short);
  // This entry is dropped because the log is not open yet.
  log.entry("before the log is open");
  EXPECT_EQ("", log.path());
  ASSERT_EQ(0u, log.open(path, plat::TextStream::Mode::CreateOverwrite));
  log.line(std::string(3, '-'));
  log.entry("MSG : started");
  log.close();
  // An entry after close is dropped as well, while path() keeps the closed file's path.
  log.entry("after it is closed");
  EXPECT_EQ(path, log.path());
  // The plain line carries no stamp, the entry carries the Short stamp and a TAB, and both end in
  // CR LF.
  EXPECT_EQ("---\r\n03/07/26 02:05:09 PM\tMSG : started\r\n", readFile(path));

  RunLog other(Stamp::Default);
  ASSERT_EQ(0u, other.open(path, plat::TextStream::Mode::CreateOverwrite));
  other.entry("x");
  other.close();
  // The Default form depends on the system, so it is compared with the platform's own format of
  // the same fixed time.
  EXPECT_EQ(plat::fmtDefaultDateTime(plat::localNow()) + "\tx\r\n", readFile(path));
  EXPECT_EQ(stampNow(Stamp::Default), plat::fmtDefaultDateTime(plat::localNow()));
}

TEST_F(SupportRunLog, OpensAnewOrAddsAndRemembersThePathOfAFailedOpen) {
  const std::string path = dir.sub("run.log");
  writeFile(path, "earlier\r\n");
  RunLog log(Stamp::Short);
  // AppendOrCreate keeps the existing "earlier" line.
  ASSERT_EQ(0u, log.open(path, plat::TextStream::Mode::AppendOrCreate));
  log.line("later");
  // Reopening closes the first stream, so "later" is in the file before "last" is added.
  ASSERT_EQ(0u, log.open(path, plat::TextStream::Mode::Append));  // closes the first
  log.line("last");
  log.close();
  EXPECT_EQ("earlier\r\nlater\r\nlast\r\n", readFile(path));
  // CreateOverwrite empties the file even though nothing is written.
  ASSERT_EQ(0u, log.open(path, plat::TextStream::Mode::CreateOverwrite));
  log.close();
  EXPECT_EQ("", readFile(path));

  // The folder does not exist, so the open must fail with a nonzero code.
  const std::string missing = dir.sub("no folder") + "\\run.log";
  EXPECT_NE(0u, log.open(missing, plat::TextStream::Mode::AppendOrCreate));
  EXPECT_FALSE(log.isOpen());
  EXPECT_EQ(missing, log.path());
  // Nothing is written and nothing is thrown while the log is closed after a failed open.
  log.entry("dropped");
  log.forget();
  EXPECT_EQ("", log.path());
}

}  // namespace
}  // namespace zuvoze::support
