// The process table VELKDefaultExe.ini: lookup, adder, deleter and
// renumbering, called directly on a table in a temporary installation folder,
// with the run log in the same folder and the 5 ms pauses taken away.
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include "merger/env.h"
#include "merger/errors.h"
#include "merger/process.h"
#include "merger/runstate.h"
#include "test_util.h"
#include "zuvoze/platform/faults.h"
#include "zuvoze/platform/files.h"
#include "zuvoze/platform/message.h"
#include "zuvoze/platform/profile.h"
#include "zuvoze/platform/sleep.h"
#include "zuvoze/testsupport.h"

namespace zuvoze::merger {
namespace {

using testing::readFile;
using testing::writeFile;

using Keys = std::vector<std::pair<std::string, std::string>>;

// One section of a canonical INI text.
std::string section(const std::string& name, const Keys& keys) {
  // Each line, the header included, ends in CRLF, and no blank line is added after the last key.
  // Sections built this way therefore abut when concatenated, and an empty Keys list yields just
  // the header line.
  std::string s = "[" + name + "]\r\n";
  for (const auto& [k, v] : keys) s += k + "=" + v + "\r\n";
  return s;
}

// A process section in the settled layout.
std::string processSection(const std::string& name, const std::string& app,
                           const std::string& exe, const std::string& param,
                           const std::string& days, const std::string& type = "1",
                           const std::string& minAge = "", const std::string& expected = "10",
                           const std::string& description = "") {
  // The settled layout is ten keys in this fixed order, with WorkingDir blank and Display always
  // "Yes". expectIni compares key order too, so this order is the one the renumbering and the
  // adder are expected to write.
  return section(name, {{"ApplicationName", app},
                        {"Description", description},
                        {"ProcessName", exe},
                        {"Parameter", param},
                        {"WorkingDir", ""},
                        {"Days", days},
                        {"Type", type},
                        {"MinAge", minAge},
                        {"ExpectedTime", expected},
                        {"Display", "Yes"}});
}

// A process request of AddSection.ini / DeleteSection.ini.
std::string processRequest(const std::string& name, const std::string& app, const std::string& exe,
                           const std::string& param, const std::string& days,
                           const std::string& type = "1", const std::string& minAge = "",
                           const std::string& expected = "10",
                           const std::string& description = "") {
  // A request carries no WorkingDir or Display key. The adder's log in the first adder test shows
  // it writing WorkingDir blank and Display "Yes" on its own.
  return section(name, {{"ApplicationName", app},
                        {"Description", description},
                        {"ProcessName", exe},
                        {"Parameter", param},
                        {"Days", days},
                        {"Type", type},
                        {"MinAge", minAge},
                        {"ExpectedTime", expected}});
}

// VELKScheduler gives how many scheduler requests stand first, and VELKDefaultExe how many process
// requests follow them. The process count is a string so that the failure cases can pass "abc",
// "x" or "40000".
std::string countSection(int schedules, const std::string& processes) {
  // The count section comes first in every request file built here. The adder and the deleter are
  // expected to skip as many sections after it as VELKScheduler says before they read process
  // requests.
  return section("INI", {{"VELKScheduler", std::to_string(schedules)}, {"VELKDefaultExe", processes}});
}

std::string schedulerRequest(const std::string& name) {
  // The request has no ProcessName. It only fills a place that a scheduler count of 1 makes the
  // process procedures pass over.
  return section(name, {{"ExecutableName", "sched.exe"},
                        {"Parameter", ""},
                        {"StartTime", "08:00"},
                        {"EndTime", "18:00"},
                        {"Interval", "5"},
                        {"WeekDays", "1234567"}});
}

// A read-only file stands for a locked one: it can be neither written nor
// replaced.
void setReadOnly(const std::string& path, bool readOnly) {
#ifdef _WIN32
  // The normal attribute replaces every other attribute of the file, not only the read-only one.
  SetFileAttributesA(path.c_str(), readOnly ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL);
#else
  // Permissions are replaced, not added to: owner read only, or owner read/write/execute, and all
  // group and other bits are cleared either way. hostPath turns the backslash path into one the
  // host filesystem takes.
  std::filesystem::permissions(
      plat::hostPath(path),
      readOnly ? std::filesystem::perms::owner_read : std::filesystem::perms::owner_all,
      std::filesystem::perm_options::replace);
#endif
}

// The ProcessCount of 3 matches the three processes of kTable. The renumbering tests expect this
// value to be rewritten to the count of processes kept.
const std::string kSettings3 = section("Settings", {{"ProcessCount", "3"}});

// Every test gets a temporary folder as installation path, a fresh run state and a fresh log.
class ProcessTable : public ::testing::Test {
 protected:
  void SetUp() override {
    // The hook adds the requested milliseconds to pausedMs instead of pausing. The lookup failure
    // test swaps in a hook that raises, because each pause follows a value read.
    plat::setSleepForTest([this](uint32_t ms) { pausedMs += ms; });
    freshRun();
  }
  // A run state as the driver hands it to the table procedures, with a new log.
  void freshRun() {
    // freshRun is also called once per case in looped tests, so each case starts with success
    // true, summary "S:", zero counters and an empty log.
    resetRunState();
    // path() appends file names straight onto installationPath, so it must end in a separator. The
    // expected log texts likewise join p and "VELKDefaultExe.ini" with nothing between.
    run().installationPath = dir.path() + "\\";
    run().success = true;
    // Failure tests expect the procedures to append a blank and the error description to this
    // prefix, for example "S: Overflow".
    run().summary = "S:";
    // An ASSERT in a void helper only leaves the helper, so loops call freshRun inside
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    ASSERT_EQ(0u, run().log.open(logPath(), plat::TextStream::Mode::CreateOverwrite));
  }
  void TearDown() override {
    // The sleep hook captures this, so it is cleared here, before the fixture is destroyed and the
    // hook would point at a dead object.
    resetRunState();
    plat::setSleepForTest(nullptr);
  }

  // All file names resolve inside the temporary installation folder.
  std::string path(const std::string& name) const { return run().installationPath + name; }
  std::string logPath() const { return path("Add_Delete_IniLog.txt"); }
  std::string addFile() const { return path("AddSection.ini"); }
  std::string deleteFile() const { return path("DeleteSection.ini"); }
  std::string table() const { return processTableFile(); }

  // The table and the run's backup of it, as the driver leaves them.
  void writeTable(const std::string& text) {
    // Writing the backup with the same text means a restore after a failure leaves the table byte
    // for byte as written. That is why failure tests can compare the table with kTable.
    writeFile(table(), text);
    writeFile(processBackupFile(), text);
  }

  // The log as lines, time stamps cut off (a log entry is stamp, TAB, text).
  std::vector<std::string> logLines() const { return testutil::logLines(readFile(logPath())); }
  // Only the log entries (lines with a time stamp).
  std::vector<std::string> entries() const { return testutil::messages(readFile(logPath())); }
  // The raw log is searched, stamps and tabs included, so a search text may anchor on "\t" and
  // "\r\n" to match a whole entry.
  bool logHas(const std::string& text) const {
    return readFile(logPath()).find(text) != std::string::npos;
  }
  void restartLog() {
    // The log is closed and reopened with overwrite, so a looped case sees only its own entries.
    run().log.close();
    ASSERT_EQ(0u, run().log.open(logPath(), plat::TextStream::Mode::CreateOverwrite));
  }

  // What a profile read gives back (for comparisons that hold on every backend).
  static std::vector<std::string> sectionsOf(const std::string& file) {
    // The last element splitNames yields is dropped before the names are compared. An empty result
    // stays empty.
    std::vector<std::string> names = splitNames(fncGetSectionNames(file));
    if (!names.empty()) names.pop_back();
    return names;
  }
  static std::vector<std::string> keysOf(const std::string& file, const std::string& sec) {
    // A null key asks the profile read for the names of all keys in the section, separated by
    // NULs. n bounds the part of the 64 KiB buffer that is used.
    std::string buf(65536, '\0');
    uint32_t n = plat::getPrivateProfileString(sec.c_str(), nullptr, "", &buf[0],
                                               static_cast<uint32_t>(buf.size()), file);
    std::vector<std::string> keys = splitNames(buf.substr(0, n));
    if (!keys.empty()) keys.pop_back();
    return keys;
  }
  static std::string valueOf(const std::string& file, const std::string& sec,
                             const std::string& key) {
    // The default is "", so a missing key and a key with an empty value give the same result.
    std::string buf(65536, '\0');
    uint32_t n = plat::getPrivateProfileString(sec.c_str(), key.c_str(), "", &buf[0],
                                               static_cast<uint32_t>(buf.size()), file);
    return buf.substr(0, n);
  }

  // The file holds what the canonical text says: on the posix engine byte for
  // byte; on every backend section by section, key by key, in order.
  void expectIni(const std::string& file, const std::string& expected) const {
#ifndef _WIN32
    // The posix engine writes the text itself, so only there is the exact byte layout, blank lines
    // included, checked.
    EXPECT_EQ(expected, readFile(file)) << file;
#endif
    std::vector<std::string> wantSections;
    std::map<std::string, Keys> want;
    std::string current;
    size_t start = 0;
    // The expected text is split at CRLF. Every line section() builds ends in CRLF, so the last
    // line is read in full.
    while (start < expected.size()) {
      size_t end = expected.find("\r\n", start);
      std::string line = expected.substr(start, end - start);
      start = end + 2;
      // Blank lines only separate sections and are not part of the comparison.
      if (line.empty()) continue;
      if (line[0] == '[') {
        // The brackets are cut off. want[current] creates an entry even for a section that has no
        // keys.
        current = line.substr(1, line.size() - 2);
        wantSections.push_back(current);
        want[current];
      } else {
        // The split is at the first '=' only, so a value may itself contain '='.
        size_t eq = line.find('=');
        want[current].push_back({line.substr(0, eq), line.substr(eq + 1)});
      }
    }
    // The comparison stops if the section list differs, because per-section key checks would then
    // compare unrelated sections.
    ASSERT_EQ(wantSections, sectionsOf(file)) << file;
    for (const std::string& s : wantSections) {
      std::vector<std::string> wantKeys;
      for (const auto& kv : want[s]) wantKeys.push_back(kv.first);
      EXPECT_EQ(wantKeys, keysOf(file, s)) << "keys of [" << s << "]";
      for (const auto& [k, v] : want[s]) EXPECT_EQ(v, valueOf(file, s, k)) << s << "." << k;
    }
  }

  testing::TempDir dir;
  uint64_t pausedMs = 0;
};

// The table of most tests: Settings and three processes, the last two with the
// same identity.
const std::string kTable = kSettings3 + processSection("Process1", "Agent", "agent.exe", "-s", "1") +
                           processSection("Process2", "Mon", "mon.exe", "", "1-7", "2", "5", "60") +
                           processSection("Process3", "Mon", "mon.exe", "", "1-7", "3");

// ---- lookup ---------------------------------------------------------------

TEST_F(ProcessTable, LookupComparesTheFourIdentityValuesWithoutLetterCase) {
  // A match answers "TRUE,<section>". A miss answers "FALSE," with the last section examined,
  // which in kTable is Process3. Each non-matching case changes one of application, exe, parameter
  // or days. Process2 and Process3 differ only in Type, MinAge and ExpectedTime, so those are not
  // compared and the earlier section is returned.
  writeTable(kTable);
  struct Case {
    const char* app;
    const char* exe;
    const char* param;
    const char* days;
    const char* answer;
  } cases[] = {
      {"AGENT", "AGENT.EXE", "-S", "1", "TRUE,Process1"},
      {"Agent", "agent.exe", "-t", "1", "FALSE,Process3"},
      {"Agent", "agent.exe", "-s", "2", "FALSE,Process3"},
      {"Agent", "other.exe", "-s", "1", "FALSE,Process3"},
      {"Other", "agent.exe", "-s", "1", "FALSE,Process3"},
      {"Agent", "agent.exe", "", "1", "FALSE,Process3"},
      {"mon", "MON.EXE", "", "1-7", "TRUE,Process2"},  // the first of two wins
  };
  // The four arguments are streamed on failure, so a broken case can be told from the others.
  for (const Case& c : cases)
    EXPECT_EQ(c.answer, chkDefaultExeSection(c.app, c.exe, c.param, c.days))
        << c.app << "," << c.exe << "," << c.param << "," << c.days;
  // A lookup, matched or not, leaves the run's success flag as it was.
  EXPECT_TRUE(run().success);
}

// In the four cases, an empty table and a table with only one section give "FALSE,-1", where no
// section was examined. With two sections only the second is examined, so the answer names
// Process2 even though Process1 holds the searched identity.
TEST_F(ProcessTable, LookupNeverComparesTheFirstSection) {
  struct Case {
    std::string text;
    std::string answer;
  } cases[] = {
      {"", "FALSE,-1"},
      {kSettings3, "FALSE,-1"},
      // A process standing first is taken for the settings and never found.
      {processSection("Process1", "Agent", "agent.exe", "-s", "1"), "FALSE,-1"},
      {processSection("Process1", "Agent", "agent.exe", "-s", "1") +
           processSection("Process2", "X", "x.exe", "", "1"),
       "FALSE,Process2"},
  };
  for (const Case& c : cases) {
    writeTable(c.text);
    EXPECT_EQ(c.answer, chkDefaultExeSection("Agent", "agent.exe", "-s", "1")) << c.text;
  }
  // A table file that does not exist answers like an empty one.
  plat::deleteFile(table(), true);
  EXPECT_EQ("FALSE,-1", chkDefaultExeSection("Agent", "agent.exe", "-s", "1"));
}

TEST_F(ProcessTable, LookupThatFailsAnswersTrueWithTheSectionBeingExamined) {
  writeTable(kTable);
  // The first value read fails (the pause after it stands for any failure).
  plat::setSleepForTest([](uint32_t) { raise(57); });
  // The answer is spelled "True", unlike the "TRUE" of a real match, and it names Process1, the
  // section being examined when the error came.
  EXPECT_EQ("True,Process1", chkDefaultExeSection("Mon", "mon.exe", "", "1-7"));
  plat::setSleepForTest(nullptr);
  // The failure is logged as an "Err" entry with the number and description. It does not touch
  // success or summary, so a failed lookup does not fail the run.
  EXPECT_EQ(std::vector<std::string>{"Err : Err Number :--> 57 Err Description :--> Device I/O error"},
            entries());
  EXPECT_TRUE(run().success);
  EXPECT_EQ("S:", run().summary);
}

// ---- adding ---------------------------------------------------------------

TEST_F(ProcessTable, AdderWritesANewProcessAsTemporarySectionAndLogsEveryStep) {
  writeTable(kTable);
  // The file declares one scheduler request and three process requests: P1 is new, P2 matches
  // Process1 with other letter case, and P3 has an upper-case extension.
  writeFile(addFile(),
            countSection(1, "3") + schedulerRequest("S1") +
                processRequest("P1", "Notepad", "notepad.exe", "/x", "12", "2", "3", "30", "Editor") +
                // Same identity as Process1 with other Type, MinAge, ExpectedTime,
                // Description: exists, and the stored entry keeps its values.
                processRequest("P2", "agent", "Agent.exe", "-S", "1", "9", "9", "99", "New") +
                processRequest("P3", "Bad", "BAD.EXE", "", "1"));
  addDefaultExeSectionFrom(addFile());

  const std::string p = run().installationPath;
  const std::string stars(40, '*');
  // The adder frames its work with a star banner and two blank lines at each end. It announces the
  // new section as "Process1", yet every later line of it uses the bare number 1, which is the
  // name the section really gets.
  std::vector<std::string> want = {
      stars + "Adding new processes." + stars,
      "",
      "",
      "MSG : Total process in " + p + "VELKDefaultExe.ini is 3",
      "MSG : Total [3] process found in AddSection.ini",
      "MSG : Checking Notepad process exists or not",
      "MSG : Notepad process does not exists.",
      "MSG : Adding :--> Process1 ApplicationName[ Notepad ]",
      "MSG : Adding :--> 1 Description[ Editor ].",
      "MSG : Adding :-->1 ProcessName[ notepad.exe ].",
      "MSG : Adding :-->1 Parameter[ /x ].",
      "MSG : Adding :-->1 WorkingDir[  ].",
      "MSG : Adding :-->1 Days[ 12 ].",
      "MSG : Adding :-->1 Type[ 2 ].",
      "MSG : Adding :-->1 MinAge[ 3 ].",
      "MSG : Adding :-->1 ExpectedTime[ 30 ].",
      "MSG : Adding :-->1 Display[ Yes ].",
      "MSG : Checking agent process exists or not",
      "MSG : agent process exists.",
      "MSG : Checking Bad process exists or not",
      "MSG : BAD.EXE is not valid executable name. jump to next section",
      "",
      "",
      stars + "end of Adding new processes." + stars,
  };
  EXPECT_EQ(want, logLines());
  // The new section is appended after two CRLFs, and every existing section stays as it was.
  expectIni(table(), kTable + "\r\n\r\n" +
                         section("1", {{"ApplicationName", "Notepad"},
                                       {"Description", "Editor"},
                                       {"ProcessName", "notepad.exe"},
                                       {"Parameter", "/x"},
                                       {"WorkingDir", ""},
                                       {"Days", "12"},
                                       {"Type", "2"},
                                       {"MinAge", "3"},
                                       {"ExpectedTime", "30"},
                                       {"Display", "Yes"}}));
  // processAdded counts sections actually written. tempSectionCounter holds the last temporary
  // number used, here 1.
  EXPECT_EQ(1, run().processAdded);
  EXPECT_EQ(1, run().tempSectionCounter);
  EXPECT_TRUE(run().success);
  EXPECT_EQ("S:", run().summary);
}

TEST_F(ProcessTable, AdderSkipsInvalidRequestsWithEveryReason) {
  // Every case is a single process request with no scheduler requests, and the log is restarted
  // before it. Entry 0 and entry 1 are the two count lines, entry 2 is the "Checking" line, and
  // the reasons follow.
  const std::string bad = " is not valid executable name. jump to next section";
  struct Case {
    const char* name;
    Keys keys;
    // The expected reasons show the checks in this order: application name, process name,
    // extension, days, type, expected time. All failing reasons are logged, not only the first.
    // Only a lower-case ".exe" ending passes, and Parameter, MinAge and Description are never
    // required.
    std::vector<std::string> logged;  // after "MSG : Checking ..."
  } cases[] = {
      {"upper-case extension",
       {{"ApplicationName", "N"}, {"ProcessName", "NOTEPAD.EXE"}, {"Days", "1"}, {"Type", "1"},
        {"ExpectedTime", "1"}},
       {"MSG : NOTEPAD.EXE" + bad}},
      {"no extension",
       {{"ApplicationName", "N"}, {"ProcessName", "notepadexe"}, {"Days", "1"}, {"Type", "1"},
        {"ExpectedTime", "1"}},
       {"MSG : notepadexe" + bad}},
      {"no application name",
       {{"ProcessName", "n.exe"}, {"Days", "1"}, {"Type", "1"}, {"ExpectedTime", "1"}},
       {"MSG : strFilename is blank. jump to next section"}},
      {"no process name",
       {{"ApplicationName", "N"}, {"Days", "1"}, {"Type", "1"}, {"ExpectedTime", "1"}},
       {"MSG : ProcessName is blank. jump to next section", "MSG : " + bad}},
      {"days only blanks",
       {{"ApplicationName", "N"}, {"ProcessName", "n.exe"}, {"Days", "   "}, {"Type", "1"},
        {"ExpectedTime", "1"}},
       {"MSG : Days is blank. jump to next section"}},
      {"no type",
       {{"ApplicationName", "N"}, {"ProcessName", "n.exe"}, {"Days", "1"}, {"ExpectedTime", "1"}},
       {"MSG : Type is blank. jump to next section"}},
      {"no expected time",
       {{"ApplicationName", "N"}, {"ProcessName", "n.exe"}, {"Days", "1"}, {"Type", "1"}},
       {"MSG : ExpectedTime is blank. jump to next section"}},
      {"nothing",
       {{"Description", "only this"}},
       {"MSG : strFilename is blank. jump to next section",
        "MSG : ProcessName is blank. jump to next section", "MSG : " + bad,
        "MSG : Days is blank. jump to next section", "MSG : Type is blank. jump to next section",
        "MSG : ExpectedTime is blank. jump to next section"}},
  };
  // The table is rewritten per case, but freshRun is not called, so processAdded staying 0 holds
  // across all cases together.
  for (const Case& c : cases) {
    writeTable(kTable);
    writeFile(addFile(), countSection(0, "1") + section("P", c.keys));
    restartLog();
    addDefaultExeSectionFrom(addFile());
    std::vector<std::string> got = entries();
    // ASSERT_GE stops the whole test at the first case with a short log, since indexing past entry
    // 2 would be out of range.
    ASSERT_GE(got.size(), 3u) << c.name;
    EXPECT_EQ(0u, got[2].rfind("MSG : Checking ", 0)) << c.name;
    EXPECT_EQ(c.logged, std::vector<std::string>(got.begin() + 3, got.end())) << c.name;
    // The table stays byte for byte unchanged, so a rejected request does not even reformat the
    // file.
    EXPECT_EQ(kTable, readFile(table())) << c.name;
    EXPECT_EQ(0, run().processAdded) << c.name;
  }
  EXPECT_TRUE(run().success);
}

TEST_F(ProcessTable, AdderComparesAndStoresValuesWithoutSurroundingBlanks) {
  // The first request carries Process1's identity padded with blanks, and the second a new process
  // with blanks inside and around its values.
  writeTable(kTable);
  writeFile(addFile(), countSection(0, "2") +
                           // Process1 with blanks around every value: exists.
                           section("P1", {{"ApplicationName", "  Agent "},
                                          {"ProcessName", " agent.exe  "},
                                          {"Parameter", "  -s"},
                                          {"Days", "1  "},
                                          {"Type", " 1"},
                                          {"ExpectedTime", " 10 "}}) +
                           section("P2", {{"ApplicationName", "  Note pad  "},
                                          {"ProcessName", "notepad.exe  "},
                                          {"Parameter", "  a  b  "},
                                          {"Days", " 1 "},
                                          {"Type", " 1 "},
                                          {"ExpectedTime", " 5 "}}));
  // The log and the stored values both show the adder trimming leading and trailing blanks before
  // it compares and before it writes. Inner blanks stay, as in "Note pad" and "a  b".
  addDefaultExeSectionFrom(addFile());
  EXPECT_TRUE(logHas("MSG : Agent process exists."));
  EXPECT_TRUE(logHas("MSG : Adding :-->1 ProcessName[ notepad.exe ]."));
  EXPECT_EQ("Note pad", valueOf(table(), "1", "ApplicationName"));
  EXPECT_EQ("notepad.exe", valueOf(table(), "1", "ProcessName"));
  EXPECT_EQ("a  b", valueOf(table(), "1", "Parameter"));
  EXPECT_EQ(1, run().processAdded);
}

TEST_F(ProcessTable, AdderNumbersTheRunsAdditionsAndFindsItsOwnSections) {
  writeTable(kSettings3);
  // The table holds only the settings. C repeats A in other letter case, so it must be matched
  // against the section this same run has just written.
  writeFile(addFile(), countSection(0, "4") + processRequest("A", "One", "one.exe", "", "1") +
                           processRequest("B", "Two", "two.exe", "", "1") +
                           processRequest("C", "ONE", "ONE.exe", "", "1") +  // the same as A
                           processRequest("D", "Three", "three.exe", "", "1"));
  // The expected result shows that a request found to exist takes no number. D therefore becomes
  // section 3, not 4.
  addDefaultExeSectionFrom(addFile());
  EXPECT_TRUE(logHas("MSG : ONE process exists."));
  std::string want = kSettings3;
  for (auto [n, app] : {std::pair{"1", "One"}, {"2", "Two"}, {"3", "Three"}}) {
    // The executable name is derived from the application name so that the three expected sections
    // are built in one loop.
    std::string exe = upper(app) == "ONE" ? "one.exe" : upper(app) == "TWO" ? "two.exe" : "three.exe";
    want += "\r\n\r\n" + processSection(n, app, exe, "", "1");
  }
  expectIni(table(), want);
  EXPECT_EQ(3, run().processAdded);
  EXPECT_EQ(3, run().tempSectionCounter);
}

TEST_F(ProcessTable, AdderOnABlankTableStartsWithSectionOne) {
  // An empty table is logged as blank, and its process total is shown as -1.
  writeTable("");
  writeFile(addFile(), countSection(0, "1") + processRequest("A", "One", "one.exe", "", "1"));
  addDefaultExeSectionFrom(addFile());
  std::vector<std::string> got = entries();
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ("MSG : VELKDefaultExe.ini is blank.", got[0]);
  EXPECT_EQ("MSG : Total process in " + run().installationPath + "VELKDefaultExe.ini is -1", got[1]);
  // The first temporary section on an empty table is named 1.
  EXPECT_EQ(std::vector<std::string>{"1"}, sectionsOf(table()));
}

TEST_F(ProcessTable, AdderPassesOverANumberLeftInTheTableByAnEarlierRun) {
  // Section 1 stayed from a run whose renumbering did not complete; a new
  // process must not be written into it.
  const std::string before = kSettings3 + processSection("Process1", "Agent", "agent.exe", "-s", "1") +
                             "\r\n\r\n" + processSection("1", "Left", "left.exe", "", "1");
  // Section 1 is already taken, so the adder must use the next free number, 2. tempSectionCounter
  // therefore ends at 2 with only one process added.
  writeTable(before);
  writeFile(addFile(), countSection(0, "1") + processRequest("A", "New", "new.exe", "", "2"));
  addDefaultExeSectionFrom(addFile());
  expectIni(table(), before + "\r\n\r\n" + processSection("2", "New", "new.exe", "", "2"));
  // The announced name follows the chosen number: "Process2" here, written as section "2".
  EXPECT_TRUE(logHas("MSG : Adding :--> Process2 ApplicationName[ New ]"));
  EXPECT_EQ(1, run().processAdded);
  EXPECT_EQ(2, run().tempSectionCounter);
}

TEST_F(ProcessTable, AdderWithNothingToDo) {
  struct Case {
    std::string request;
    std::string logged;
  } cases[] = {
      {countSection(0, "0") + processRequest("A", "One", "one.exe", "", "1"),
       "MSG : Process count in AddSection.ini = 0. "},
      {"", "MSG : AddSection.ini is blank. Application end."},
  };
  const std::string stars(40, '*');
  // In both cases the log holds exactly eight lines: banner, two blanks, two lines before the
  // message, the message at index 4, then blanks and the closing banner at index 7. The table
  // stays unchanged.
  for (const Case& c : cases) {
    writeTable(kTable);
    writeFile(addFile(), c.request);
    restartLog();
    addDefaultExeSectionFrom(addFile());
    std::vector<std::string> lines = logLines();
    ASSERT_EQ(8u, lines.size()) << c.logged;
    EXPECT_EQ(c.logged, lines[4]);
    EXPECT_EQ(stars + "end of Adding new processes." + stars, lines[7]);
    EXPECT_EQ(kTable, readFile(table()));
  }
  EXPECT_TRUE(run().success);
  EXPECT_EQ(0, run().processAdded);
}

// Each case fails the run. The error is logged with its number and text, the summary gets the text
// after "S: ", and the backup is copied back over the table.
TEST_F(ProcessTable, AdderFailureRestoresTheBackupAndFailsTheRun) {
  struct Case {
    std::string name;
    std::string request;
    std::string error;
    int added;
  } cases[] = {
      // Two process requests declared, one present: the first is added, then
      // the missing section fails and the restore undoes the addition.
      {"count past the last section",
       countSection(1, "2") + schedulerRequest("S") + processRequest("A", "One", "one.exe", "", "1"),
       "9 Subscript out of range", 1},
      {"no scheduler count",
       section("INI", {{"VELKDefaultExe", "1"}}) + processRequest("A", "One", "one.exe", "", "1"),
       "13 Type mismatch", 0},
      {"process count not a number", countSection(0, "abc"), "13 Type mismatch", 0},
      {"process count out of range", countSection(0, "40000"), "6 Overflow", 0},
      {"first request beyond 32767", countSection(32767, "1"), "6 Overflow", 0},
  };
  for (const Case& c : cases) {
    ASSERT_NO_FATAL_FAILURE(freshRun());
    writeTable(kTable);
    writeFile(addFile(), c.request);
    addDefaultExeSectionFrom(addFile());
    // The text after the first blank is the description, for example "9 Subscript out of range"
    // becomes "Subscript out of range".
    const std::string desc = c.error.substr(c.error.find(' ') + 1);
    EXPECT_FALSE(run().success) << c.name;
    EXPECT_EQ("S: " + desc, run().summary) << c.name;
    // Anchoring on the tab after the stamp and the closing CRLF matches the whole entry, not a
    // fragment of a longer one.
    EXPECT_TRUE(logHas("\tERR : Error in addDefaultExeSection() " + c.error + "\r\n")) << c.name;
    EXPECT_TRUE(logHas("\tMSG : copying Bkp_VELKDefaultExe.ini to VELKDefaultExe.ini\r\n")) << c.name;
    EXPECT_EQ(kTable, readFile(table())) << c.name;
    EXPECT_EQ(c.added, run().processAdded) << c.name;
    const std::vector<std::string> lines = logLines();
    // Even a failed addition closes with the end banner as its last line.
    EXPECT_EQ(std::string(40, '*') + "end of Adding new processes." + std::string(40, '*'),
              lines.back()) << c.name;
  }
}

// The adder fails after it changed the table, and the table cannot be put
// back (it became read-only, as a locked file would): the error reaches the
// driver, saying which table is left as it is and where its backup is.
TEST_F(ProcessTable, AdderWhoseRestoreFailsLeavesTheErrorToTheDriver) {
#ifdef _WIN32
  GTEST_SKIP() << "the mutation hook that locks the table half way is called by the posix backend only";
#endif
  writeTable(kTable);
  writeFile(addFile(), countSection(0, "2") + processRequest("A", "One", "one.exe", "", "1") +
                           processRequest("B", "Two", "two.exe", "", "1"));
  // The hook is told of every change a backend makes to any file. Only changes to the table are
  // counted, and at the third one the table is made read-only.
  int changes = 0;
  plat::setMutationHookForTest([&](const char*, const std::string& path) {
    if (path == plat::hostPath(table()) && ++changes == 3) setReadOnly(table(), true);
  });
  std::string description;
  try {
    // addDefaultExeSectionFrom is expected to throw a MergeError here. If it does not, description
    // stays empty and the comparison below fails.
    addDefaultExeSectionFrom(addFile());
  } catch (const MergeError& e) {
    description = e.description;
  }
  // The hook and the read-only flag are cleared before any expectation, so a failing check still
  // leaves the table writable and the temporary folder removable.
  plat::setMutationHookForTest(nullptr);
  setReadOnly(table(), false);
  // The driver receives the description, the table's path and the backup's path in one text.
  EXPECT_EQ("Permission denied. " + table() + " is left as it is; its backup is " +
                processBackupFile(),
            description);
  EXPECT_TRUE(logHas("\tERR : Error in addDefaultExeSection() 70 Permission denied File :--> " +
                     table() + " Error :--> Access is denied.\r\n"));
  EXPECT_TRUE(logHas("\tERR : " + table() + " could not be restored from " + processBackupFile() +
                     ". "));
  EXPECT_FALSE(run().success);
  // The first process is in, the second is not: the table as the adder left it.
  EXPECT_EQ((std::vector<std::string>{"Settings", "Process1", "Process2", "Process3", "1"}),
            sectionsOf(table()));
}

// ---- deletion -------------------------------------------------------------

TEST_F(ProcessTable, DeleterReadsEveryRequestAfterTheSchedulerRequests) {
  writeTable(kTable);
  // The count declares one process request and a scheduler request stands first, but all three
  // sections after the scheduler request are read.
  writeFile(deleteFile(),
            // The count says 1; all three process sections are read.
            countSection(1, "1") + schedulerRequest("S1") +
                // Process2 in other letter case, other Type and ExpectedTime.
                section("P1", {{"ApplicationName", "MON"},
                               {"ProcessName", "MON.exe"},
                               {"Parameter", ""},
                               {"Days", "1-7"},
                               {"Type", "7"},
                               {"ExpectedTime", "1"}}) +
                processRequest("P2", "Gone", "gone.exe", "", "1") +
                // A section for the fire list: no ProcessName, passed over silently.
                section("DCConnURL", {{"Exe2Fire", "1"}, {"Exe1", "x.exe"}}));
  // The DCConnURL section lacks ProcessName and produces no log line at all. This contrasts with
  // the deleter's skip test, where a blank ApplicationName is logged.
  deleteDefaultExeSectionFrom(deleteFile());

  const std::string stars(40, '*');
  std::vector<std::string> want = {
      stars + "Deleting processes from VELKDefaultExe.ini" + stars,
      "",
      "",
      "MSG : Total sections in " + run().installationPath + "VELKDefaultExe.ini is 3",
      "MSG : Total Process[1] found in DeleteSection.ini",
      "MSG : Checking Process MON.exe exists or not.",
      "MSG : MON.exe exists.",
      "MSG : Deleting Process [Process2]",
      "MSG : Checking Process gone.exe exists or not.",
      "MSG : gone.exe does not exist.",
      "",
      "",
      stars + "End Of Deleting processes from VELKDefaultExe.ini" + stars,
  };
  // The deleter's request for MON/MON.exe matches Process2 despite letter case, Type and
  // ExpectedTime. The first match, Process2, is deleted, and the opening count line reports 3
  // sections.
  EXPECT_EQ(want, logLines());
  // The gap stays and ProcessCount is untouched until the renumbering.
  expectIni(table(), kSettings3 + processSection("Process1", "Agent", "agent.exe", "-s", "1") +
                         processSection("Process3", "Mon", "mon.exe", "", "1-7", "3"));
  EXPECT_EQ(1, run().processDeleted);
  EXPECT_TRUE(run().success);
}

// Identical requests each remove one entry: one request deletes Process2, and a second then
// deletes Process3, the next match.
TEST_F(ProcessTable, DeleterRemovesOneEntryPerRequest) {
  struct Case {
    int requests;
    std::vector<std::string> left;
  } cases[] = {{1, {"Settings", "Process1", "Process3"}}, {2, {"Settings", "Process1"}}};
  for (const Case& c : cases) {
    writeTable(kTable);
    std::string text = countSection(0, "1");
    for (int i = 0; i < c.requests; ++i)
      text += processRequest("R" + std::to_string(i), "Mon", "mon.exe", "", "1-7");
    writeFile(deleteFile(), text);
    // freshRun is not called in this loop, so the counter is reset by hand. Otherwise the second
    // case would read 1 + 2 = 3.
    run().processDeleted = 0;
    deleteDefaultExeSectionFrom(deleteFile());
    EXPECT_EQ(c.left, sectionsOf(table())) << c.requests;
    EXPECT_EQ(c.requests, run().processDeleted);
  }
}

TEST_F(ProcessTable, DeleterWithACountOfZeroDeletesNothing) {
  writeTable(kTable);
  // A count of zero stops the deleter even though a matching request follows. A count of 1 did not
  // limit how many requests were read.
  writeFile(deleteFile(), countSection(0, "0") + processRequest("R", "Mon", "mon.exe", "", "1-7"));
  deleteDefaultExeSectionFrom(deleteFile());
  std::vector<std::string> got = entries();
  // Exactly two entries are expected: the section total first, then the zero-count message.
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ("MSG : Count of Delete Section = 0.", got[1]);
  EXPECT_EQ(kTable, readFile(table()));
  EXPECT_EQ(0, run().processDeleted);
}

// The deleter calls a missing application name "ApplicationName is blank", where the adder wrote
// "strFilename is blank". The other reasons keep the adder's order.
TEST_F(ProcessTable, DeleterSkipsInvalidRequestsWithEveryReason) {
  const std::string bad = " is not valid executable name. jump to next section";
  struct Case {
    Keys keys;
    std::vector<std::string> logged;
  } cases[] = {
      {{{"ProcessName", "mon.exe"}, {"Days", "1-7"}, {"Type", "1"}, {"ExpectedTime", "1"}},
       {"MSG : ApplicationName is blank. jump to next section"}},
      {{{"ApplicationName", "Mon"}, {"ProcessName", "MON.EXE"}, {"Days", "1-7"}, {"Type", "1"},
        {"ExpectedTime", "1"}},
       {"MSG : MON.EXE" + bad}},
      {{{"ProcessName", "mon"}},
       {"MSG : ApplicationName is blank. jump to next section", "MSG : mon" + bad,
        "MSG : Days is blank. jump to next section", "MSG : Type is blank. jump to next section",
        "MSG : ExpectedTime is blank. jump to next section"}},
  };
  for (const Case& c : cases) {
    writeTable(kTable);
    // With no scheduler requests, the request section directly follows the count section.
    writeFile(deleteFile(), countSection(0, "1") + section("R", c.keys));
    restartLog();
    deleteDefaultExeSectionFrom(deleteFile());
    std::vector<std::string> got = entries();
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(c.logged, std::vector<std::string>(got.begin() + 3, got.end()));
    EXPECT_EQ(kTable, readFile(table()));
  }
  EXPECT_EQ(0, run().processDeleted);
}

TEST_F(ProcessTable, DeleterWithoutRequestFile) {
  writeTable(kTable);
  deleteDefaultExeSectionFrom(deleteFile());
  const std::string stars(40, '*');
  // Without a request file the closing banner repeats the opening text rather than the "End Of"
  // text.
  std::vector<std::string> want = {stars + "Deleting processes from VELKDefaultExe.ini" + stars,
                                   "",
                                   "",
                                   "MSG : DeleteSection.ini file not found",
                                   "",
                                   "",
                                   stars + "Deleting processes from VELKDefaultExe.ini" + stars};
  EXPECT_EQ(want, logLines());
  EXPECT_TRUE(run().success);
}

TEST_F(ProcessTable, DeleterFailureRestoresTheBackupAndFailsTheRun) {
  struct Case {
    std::string backup;   // the table as the run found it
    std::string current;  // the table when the deleter starts
    std::string request;
    std::string shown;
    std::string error;
  } cases[] = {
      {kTable, kTable, "", "3", "9 Subscript out of range"},
      {"", "", "", "-2", "9 Subscript out of range"},
      // A change made earlier in the run is undone by the restore.
      {kTable, kSettings3, countSection(0, "x"), "0", "13 Type mismatch"},
      {kTable, kTable, section("INI", {{"VELKDefaultExe", "1"}}), "3", "13 Type mismatch"},
      {kTable, kTable, countSection(32767, "1"), "3", "6 Overflow"},
  };
  for (const Case& c : cases) {
    ASSERT_NO_FATAL_FAILURE(freshRun());
    // The backup and the current table are written separately here, unlike writeTable, so a
    // restore is visible in the result.
    writeFile(processBackupFile(), c.backup);
    writeFile(table(), c.current);
    writeFile(deleteFile(), c.request);
    deleteDefaultExeSectionFrom(deleteFile());
    const std::string desc = c.error.substr(c.error.find(' ') + 1);
    std::vector<std::string> got = entries();
    // The count line is there when the counts were read.
    ASSERT_EQ(c.error == "6 Overflow" ? 4u : 3u, got.size()) << c.error;
    EXPECT_EQ("MSG : Total sections in " + run().installationPath + "VELKDefaultExe.ini is " + c.shown,
              got[0]);
    // The error entry is the next-to-last entry and the copy message the last, whatever else was
    // logged before.
    EXPECT_EQ("ERR : Error in DeleteDefaultExeSection() " + c.error, got[got.size() - 2]);
    EXPECT_EQ("MSG : Copying Bkp_VELKDefaultExe.ini to VELKDefaultExe.ini", got.back());
    EXPECT_EQ(c.backup, readFile(table()));
    EXPECT_FALSE(run().success);
    EXPECT_EQ("S: " + desc, run().summary);
    EXPECT_EQ(std::string(40, '*') + "End Of Deleting processes from VELKDefaultExe.ini" +
                  std::string(40, '*'),
              logLines().back());
  }
}

// ---- renumbering ----------------------------------------------------------

TEST_F(ProcessTable, RenumberingClosesGapsAndSettlesTemporarySections) {
  // Process3 is expected to become Process2, and the temporary section 1 to become Process3. Its
  // WorkingDir "C:\\Work" and Display "No" are rewritten as blank and "Yes", the key Owner is
  // dropped, and Junk vanishes.
  writeTable(kSettings3 + processSection("Process1", "A", "a.exe", "-a", "1", "1", "2", "3", "first") +
             // Rewritten: WorkingDir and Display; dropped: a key of no process.
             section("Process3", {{"ApplicationName", "C"},
                                  {"Description", ""},
                                  {"ProcessName", "c.exe"},
                                  {"Parameter", ""},
                                  {"WorkingDir", "C:\\Work"},
                                  {"Days", "7"},
                                  {"Type", "2"},
                                  {"MinAge", ""},
                                  {"ExpectedTime", "9"},
                                  {"Display", "No"},
                                  {"Owner", "someone"}}) +
             // Without ApplicationName: dropped without a word.
             section("Junk", {{"ProcessName", "j.exe"}, {"Days", "1"}}) + "\r\n\r\n" +
             processSection("1", "D", "d.exe", "", "1-5", "4", "", "20", "added"));
  // ReGenDefaultExeFile reads the table in order and writes a new one.
  ReGenDefaultExeFile();

  const std::string blank = "\r\n\r\n";
  // The settled table has every section followed by a blank line, the last one included.
  // ProcessCount is rewritten to the number of processes kept, which here happens to be 3 again.
  expectIni(table(), section("Settings", {{"ProcessCount", "3"}}) + blank +
                         processSection("Process1", "A", "a.exe", "-a", "1", "1", "2", "3", "first") +
                         blank + processSection("Process2", "C", "c.exe", "", "7", "2", "", "9") +
                         blank + processSection("Process3", "D", "d.exe", "", "1-5", "4", "", "20", "added") +
                         blank);
  const std::string p = run().installationPath;
  // The log opens with the check for a leftover New_ file, with no banner before it.
  std::vector<std::string> want = {"MSG : Checking whether New_VELKDefaultExe.ini exists or not."};
  struct Row {
    const char* app;
    const char* desc;
    const char* exe;
    const char* param;
    const char* days;
    const char* type;
    const char* minAge;
    const char* expected;
  } rows[] = {{"A", "first", "a.exe", "-a", "1", "1", "2", "3"},
              {"C", "", "c.exe", "", "7", "2", "", "9"},
              {"D", "added", "d.exe", "", "1-5", "4", "", "20"}};
  // Each kept process logs ten lines numbered by its new position. WorkingDir and Display are
  // logged with the rewritten values, not the old ones.
  int k = 1;
  for (const Row& r : rows) {
    const std::string n = "MSG : ReNumbering :-->" + std::to_string(k++);
    for (const std::string& line :
         {n + " Application[ " + r.app + " ].", n + " Description [ " + r.desc + " ].",
          n + " ProcessName[ " + r.exe + " ].", n + " Parameter[ " + r.param + " ].",
          n + " WorkingDir[ ].", n + " Days[ " + r.days + " ].", n + " Type[ " + r.type + " ].",
          n + " MinAge[ " + r.minAge + " ].", n + " ExpectedTime [ " + r.expected + " ].",
          n + " Display [ Yes ]."})
      want.push_back(line);
  }
  // The first two texts join the path and "to" without a blank, and the last one ends in a blank.
  // The expected lines copy these spellings as they are.
  for (const std::string& line :
       {"MSG : Renaming " + p + "VELKDefaultExe.ini" + "to" + p + "Old_VELKDefaultExe.ini",
        "MSG : Successfully renamed " + p + "VELKDefaultExe.ini to" + p + "Old_VELKDefaultExe.ini",
        "MSG : Renaming " + p + "New_VELKDefaultExe.ini" + "to" + p + "VELKDefaultExe.ini",
        "MSG : Successfully renamed " + p + "New_VELKDefaultExe.ini to" + p + "VELKDefaultExe.ini",
        "MSG : Successfully deleted " + p + "Old_VELKDefaultExe.ini",
        "MSG : Successfully deleted " + p + "New_VELKDefaultExe.ini "})
    want.push_back(line);
  EXPECT_EQ(want, logLines());  // no banner around a successful renumbering
  // After the swap no side file remains: the old table is deleted, and New_ no longer exists under
  // its own name.
  EXPECT_FALSE(plat::fileExists(processNewFile()));
  EXPECT_FALSE(plat::fileExists(processOldFile()));
  EXPECT_TRUE(run().success);
  EXPECT_EQ("S:", run().summary);
}

TEST_F(ProcessTable, RenumberingWithoutProcessesKeepsOnlyTheSettings) {
  // Section X has no ApplicationName, so nothing is kept and ProcessCount becomes 0.
  writeTable(section("Settings", {{"ProcessCount", "2"}}) + section("X", {{"Description", "d"}}));
  ReGenDefaultExeFile();
  expectIni(table(), section("Settings", {{"ProcessCount", "0"}}) + "\r\n\r\n");
}

TEST_F(ProcessTable, RenumberingRemovesSideFilesLeftByAnEarlierRun) {
  writeTable(kTable);
  // A leftover New_ file holding a process section is deleted, not merged: the table keeps only
  // its own four sections.
  writeFile(processNewFile(), processSection("Ghost", "G", "g.exe", "", "1"));
  writeFile(processOldFile(), "old");
  ReGenDefaultExeFile();
  const std::string p = run().installationPath;
  std::vector<std::string> got = entries();
  ASSERT_GE(got.size(), 3u);
  // Entry 0 is the check for New_, so the two deletions come next, New_ before Old_.
  EXPECT_EQ("MSG : Successfully deleted " + p + "New_VELKDefaultExe.ini", got[1]);
  EXPECT_EQ("MSG : Successfully deleted " + p + "Old_VELKDefaultExe.ini", got[2]);
  EXPECT_EQ((std::vector<std::string>{"Settings", "Process1", "Process2", "Process3"}),
            sectionsOf(table()));
  EXPECT_FALSE(plat::fileExists(processNewFile()));
  EXPECT_FALSE(plat::fileExists(processOldFile()));
}

TEST_F(ProcessTable, RenumberingOfACountThatIsNoNumberRestoresTheBackup) {
  struct Case {
    const char* count;
    bool fails;
  } cases[] = {{"abc", true}, {"70000", true}, {"", false}, {" 2.5 ", false}};
  for (const Case& c : cases) {
    ASSERT_NO_FATAL_FAILURE(freshRun());
    const std::string before = section("Settings", {{"ProcessCount", c.count}}) +
                               processSection("Process2", "A", "a.exe", "", "1");
    writeFile(processBackupFile(), before);
    // The current table adds temporary section 1, so the backup differs from it, and only a real
    // restore brings "before" back.
    writeFile(table(), before + "\r\n\r\n" + processSection("1", "B", "b.exe", "", "1"));
    ReGenDefaultExeFile();
    EXPECT_EQ(!c.fails, run().success) << c.count;
    if (!c.fails) {
      // On success Process2 becomes Process1 and section 1 becomes Process2.
      EXPECT_EQ((std::vector<std::string>{"Settings", "Process1", "Process2"}), sectionsOf(table()));
      continue;
    }
    const std::string error = std::string(c.count) == "abc" ? "13 Type mismatch" : "6 Overflow";
    const std::string desc = error.substr(error.find(' ') + 1);
    // The table equals the backup byte for byte.
    EXPECT_EQ(before, readFile(table())) << c.count;
    EXPECT_EQ("S: " + desc, run().summary);
    std::vector<std::string> lines = logLines();
    ASSERT_GE(lines.size(), 5u);
    const std::string stars(40, '*');
    // The last five lines are the error, the copy message, two blanks and the closing banner. The
    // banner appears only on failure, not around a successful renumbering.
    EXPECT_EQ((std::vector<std::string>{"ERR : Error in ReGenDefaultExeFile() " + error,
                                        "MSG : Copying Bkp_VELKDefaultExe.ini to VELKDefaultExe.ini",
                                        "", "", stars + "End Of Renumbering VELKDefaultExe.ini" + stars}),
              std::vector<std::string>(lines.end() - 5, lines.end()));
  }
}

// A copy of the swap that fails: the table keeps its temporary section, the
// new table stays for the next run to remove, and the run is failed.
void expectFailedSwap(const std::string& before, const std::string& logged, const std::string& log) {
  // The table still holds its temporary section, so the failed swap changed nothing in it.
  EXPECT_EQ(before, readFile(processTableFile()));
  // The log entry is matched whole: tab, the given text, the padded system message for code 5, and
  // CRLF.
  EXPECT_NE(std::string::npos, log.find("\t" + logged + plat::paddedSystemMessage(5) + "\r\n"));
  EXPECT_EQ(std::string::npos, log.find("Successfully renamed " + run().installationPath + "New_"));
  // New_ is left behind, and RenumberingRemovesSideFilesLeftByAnEarlierRun shows the next run
  // deleting it first.
  EXPECT_TRUE(plat::fileExists(processNewFile()));
  EXPECT_FALSE(run().success);
  EXPECT_EQ("S: Permission denied", run().summary);
}

// Renumbering would turn section 1 into Process2, so an unchanged table shows that the swap did
// not complete.
const std::string kUnsettled = kSettings3 + processSection("Process1", "A", "a.exe", "", "1") +
                               "\r\n\r\n" + processSection("1", "B", "b.exe", "", "1");

TEST_F(ProcessTable, RenumberingWhoseCopyToOldFailsFailsTheRun) {
  writeTable(kUnsettled);
  // A directory at the Old_ path makes the first step of the swap fail.
  testing::makeDirs(processOldFile());  // a folder stands where Old_ goes
  ReGenDefaultExeFile();
  expectFailedSwap(kUnsettled,
                   " ERR : while renaming VELKDefaultExe.ini to Old_VELKDefaultExe.ini Error :--> ",
                   readFile(logPath()));
  // The directory is empty, so a plain remove is enough to clear it before the temporary folder
  // goes.
  std::filesystem::remove(plat::hostPath(processOldFile()));
}

TEST_F(ProcessTable, RenumberingWhoseCopyOverTheTableFailsFailsTheRun) {
#ifdef _WIN32
  GTEST_SKIP() << "a read-only file does not stop a write under Wine run as root";
#endif
  writeTable(kUnsettled);
  // Here the first step succeeds and the second fails, so Old_ exists at the end as well as New_.
  setReadOnly(table(), true);  // the table is locked
  ReGenDefaultExeFile();
  // The flag is cleared before the table is read, so the temporary folder can be removed whatever
  // the checks find.
  setReadOnly(table(), false);
  expectFailedSwap(kUnsettled,
                   " ERR : while renaming New_VELKDefaultExe.ini to VELKDefaultExe.ini Error :--> ",
                   readFile(logPath()));
  EXPECT_TRUE(plat::fileExists(processOldFile()));
}

}  // namespace
}  // namespace zuvoze::merger
