// The fire list of VELKMobile.ini: lookup, adder, deleter and regeneration,
// called in-process on a fire list in a TempDir (the request files and the run
// log lie in a program folder beside it).
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "merger/env.h"
#include "merger/firelist.h"
#include "merger/requests.h"
#include "merger/runlog.h"
#include "merger/runstate.h"
#include "test_util.h"
#include "zuvoze/platform/files.h"
#include "zuvoze/platform/profile.h"
#include "zuvoze/platform/sleep.h"
#include "zuvoze/platform/system.h"
#include "zuvoze/testsupport.h"

namespace zuvoze::merger {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;
using Entry = std::array<std::string, 3>;

// The run log frames each procedure between banners; banner puts a title between two runs of 40
// asterisks, so banner("X") is 40 stars, then X, then 40 stars.
const std::string kStars(40, '*');
std::string banner(const std::string& title) { return kStars + title + kStars; }

// The connection keys with values as the agent stores them.
std::string connLines() {
  std::string s;
  // Each connection key K becomes the line "K=v_K" with CRLF line ends, so a test can predict the
  // value the rewritten file must keep for any key.
  for (const std::string& k : mobileConnectionKeys()) s += k + "=" + "v_" + k + "\r\n";
  return s;
}

// Writes the three keys of slot n in the order executable, TO, PM, matching the Entry fields; n=2
// with {"b.exe","60","y"} gives Exe2=b.exe, Exe2TO=60 and Exe2PM=y.
std::string entryLines(int n, const Entry& e) {
  std::string x = "Exe" + std::to_string(n);
  return x + "=" + e[0] + "\r\n" + x + "TO=" + e[1] + "\r\n" + x + "PM=" + e[2] + "\r\n";
}

// A canonical VELKMobile.ini: DCConnURL with the connection keys, the count and
// the entries numbered from 1.
std::string mobileIni(const std::string& count, const std::vector<Entry>& entries) {
  // The count goes in as a string, so tests can also feed values such as "2.5", "abc" or "-3" that
  // the procedures must round, reject or skip.
  std::string s = "[DCConnURL]\r\n" + connLines() + "Exe2Fire=" + count + "\r\n";
  // Vector index 0 becomes slot Exe1, so the file never holds an Exe0.
  for (size_t i = 0; i < entries.size(); ++i) s += entryLines(static_cast<int>(i) + 1, entries[i]);
  return s;
}

// A request file: count section INI with both table counts, then DCConnURL.
std::string requestIni(const std::string& fireCount, const std::vector<Entry>& requests,
                       const std::string& schedulerCount = "0") {
  // VELKScheduler defaults to "0"; the failure tests put a blank, a non-number or 32768 there to
  // make a procedure fail while reading its counts, before it looks at any request.
  std::string s = "[INI]\r\nVELKScheduler=" + schedulerCount + "\r\nVELKDefaultExe=0\r\n";
  s += "[DCConnURL]\r\n";
  // An empty fireCount leaves the Exe2Fire key out entirely, which the adder and deleter log as a
  // blank count.
  if (!fireCount.empty()) s += "Exe2Fire=" + fireCount + "\r\n";
  for (size_t i = 0; i < requests.size(); ++i) s += entryLines(static_cast<int>(i) + 1, requests[i]);
  return s;
}

class FireList : public ::testing::Test {
 protected:
  // Each test gets a fresh TempDir as installation path, with a "prog" subfolder registered as
  // program folder; the request files and the run log live there. The looping tests call SetUp
  // again per case, so each step here must work when repeated on the same folder.
  void SetUp() override {
    // The sleep hook becomes a no-op, so any wait inside the procedures costs no time in the
    // tests.
    plat::setSleepForTest([](uint32_t) {});
    // run() is state shared by all procedures (counter, counts, success, summary); resetting it
    // keeps one test or case from seeing another's counts.
    resetRunState();
    testing::makeDirs(dir_.sub("prog"));
    plat::setProgramFolderForTest(dir_.sub("prog"));
    // Request files left over from an earlier case are removed, so a case that writes none sees no
    // AddSection.ini or DeleteSection.ini at all.
    plat::deleteFile(addSectionFile(), true);
    plat::deleteFile(deleteSectionFile(), true);
    // The trailing backslash is needed because mobilePath() and the procedures append file names
    // straight onto installationPath.
    run().installationPath = dir_.path() + "\\";
    run().success = true;
    // Starting from success true and summary "S" lets a test see exactly what a failure does: it
    // clears success and appends a blank and the error text, giving e.g. "S Overflow".
    run().summary = "S";
    // openRunLog returns 0 when the log opens; without it logLines would find no file to read.
    ASSERT_EQ(0u, openRunLog());
  }
  void TearDown() override {
    resetRunState();
    plat::setProgramFolderForTest("");
    plat::setSleepForTest(nullptr);
  }

  // The fire list as the run found it: the file, its backup, and the counter
  // the driver read at the start.
  void setMobile(const std::string& content, const std::string& counter) {
    // File and backup start out identical; a failing procedure copies Bkp_VELKMobile.ini back, so
    // restore tests compare the result against this content.
    writeFile(dir_.sub("VELKMobile.ini"), content);
    writeFile(dir_.sub("Bkp_VELKMobile.ini"), content);
    // The counter is kept as text, since tests set it to values like "abc", "2.5" or "32767" to
    // drive the lookup's error and rounding paths.
    run().nextNumberCounter = counter;
  }
  std::string mobile() const { return readFile(dir_.sub("VELKMobile.ini")); }
  std::string mobilePath() const { return run().installationPath + "VELKMobile.ini"; }
  void setAdd(const std::string& content) { writeFile(dir_.sub("prog\\AddSection.ini"), content); }
  void setDelete(const std::string& content) {
    writeFile(dir_.sub("prog\\DeleteSection.ini"), content);
  }

  // A value of DCConnURL in VELKMobile.ini, "<missing>" when the key is absent.
  std::string value(const std::string& key, const std::string& section = "DCConnURL") const {
    // 65536 bytes leave room for the 5000-character value and the 400-character entries used
    // below, so no read comes back cut short.
    std::vector<char> buf(65536, '\0');
    uint32_t n = plat::getPrivateProfileString(section.c_str(), key.c_str(), "<missing>",
                                               buf.data(), 65536, mobilePath());
    // n is the number of characters copied, without the terminator, so the string holds exactly
    // the stored value or "<missing>".
    return std::string(buf.data(), n);
  }
  Entry entry(int n) const {
    std::string x = "Exe" + std::to_string(n);
    // A slot whose keys were removed reads back as three "<missing>", which is how the deletion
    // tests see a hole.
    return {value(x), value(x + "TO"), value(x + "PM")};
  }
  std::vector<Entry> entries() const {
    std::vector<Entry> v;
    const std::string count = value("Exe2Fire");
    // Only a count made of plain digits is followed; "abc", "-3" or an empty count give an empty
    // list rather than throwing from std::stoi.
    if (count.empty() || count.find_first_not_of("0123456789") != std::string::npos) return v;
    int n = std::stoi(count);
    // Slots are read 1..count in order, so a hole within the count shows up as a "<missing>" Entry
    // and entries above the count are not seen at all.
    for (int i = 1; i <= n; ++i) v.push_back(entry(i));
    return v;
  }

  // The run log as lines: entries without their time stamp, plain lines as
  // they stand (a separator shows as two empty lines).
  std::vector<std::string> logLines() const {
    return testutil::logLines(readFile(dir_.sub("prog\\Add_Delete_IniLog.txt")));
  }
  // Matches whole lines; loggedPrefix below matches only the start, for messages that end in text
  // produced by the system.
  bool logged(const std::string& message) const {
    for (const std::string& l : logLines())
      if (l == message) return true;
    return false;
  }
  bool loggedPrefix(const std::string& prefix) const {
    for (const std::string& l : logLines())
      if (l.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
  }

  const std::string& ip() const { return run().installationPath; }

  TempDir dir_;
};

// ---------------------------------------------------------------- lookup

TEST_F(FireList, LookupFindsEntriesAndHandsOutGrowingNumbers) {
  // Counter and count are both 2, so the first number the lookup can hand out is 3.
  setMobile(mobileIni("2", {{"a.exe", "30", "x"}, {"b.exe", "60", "y"}}), "2");
  struct Case {
    Entry ask;
    std::string answer, counter;
  };
  // A match answers TRUE with that slot's key names and leaves the counter alone; a miss answers
  // FALSE with the next number and advances the counter, so asking for c.exe twice hands out Exe3,
  // then Exe4.
  const std::vector<Case> cases = {
      {{"A.EXE", "30", "X"}, "TRUE,Exe1,Exe1TO,Exe1PM", "2"},  // letter case does not count
      {{"b.exe", "60", "Y"}, "TRUE,Exe2,Exe2TO,Exe2PM", "2"},
      {{"c.exe", "30", "x"}, "FALSE,Exe3,Exe3TO,Exe3PM", "3"},
      {{"c.exe", "30", "x"}, "FALSE,Exe4,Exe4TO,Exe4PM", "4"},  // asked again: next number
      {{"a.exe", "31", "x"}, "FALSE,Exe5,Exe5TO,Exe5PM", "5"},  // TO differs
      {{"a.exe", "30", "z"}, "FALSE,Exe6,Exe6TO,Exe6PM", "6"},  // PM differs
      {{" a.exe", "30", "x"}, "FALSE,Exe7,Exe7TO,Exe7PM", "7"},  // arguments are not trimmed
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.answer, chkMobile(c.ask[0], c.ask[1], c.ask[2])) << c.ask[0] << "," << c.ask[1];
    EXPECT_EQ(c.counter, run().nextNumberCounter) << c.ask[0] << "," << c.ask[1];
  }
  // The lookup only reads the fire list; the file is byte for byte what setMobile wrote.
  EXPECT_EQ(mobileIni("2", {{"a.exe", "30", "x"}, {"b.exe", "60", "y"}}), mobile());
}

TEST_F(FireList, LookupWithoutAUsableCountHandsOutNothing) {
  struct Case {
    std::string count, counter, errorEntry;
  };
  // Counts 0 and -3 give no slot to search and no number, without an error entry; "abc" logs Type
  // mismatch, 40000 logs Overflow, and a usable count of 1 with counter 32767 overflows when the
  // next number is formed.
  const std::vector<Case> cases = {
      {"0", "0", ""},
      {"-3", "-3", ""},
      {"abc", "abc", "ERR : Error in chkMobile() 13 Type mismatch"},
      {"40000", "40000", "ERR : Error in chkMobile() 6 Overflow"},
      {"1", "32767", "ERR : Error in chkMobile() 6 Overflow"},  // no number left to hand out
  };
  for (const Case& c : cases) {
    setMobile(mobileIni(c.count, {{"a.exe", "30", "x"}}), c.counter);
    // On every such case the answer is FALSE with -1 and the counter keeps its old text.
    EXPECT_EQ("FALSE,-1", chkMobile("c.exe", "30", "x")) << c.count;
    EXPECT_EQ(c.counter, run().nextNumberCounter) << c.count;
    if (!c.errorEntry.empty()) {
      EXPECT_TRUE(logged(c.errorEntry)) << c.count;
    }
    EXPECT_TRUE(run().success) << "the lookup never fails the run";
  }
}

TEST_F(FireList, LookupCountRoundsHalvesToEven) {
  // Exe2Fire 2.5 is 2: entry 3 is not searched, and the counter 2.5 hands out 3.
  setMobile(mobileIni("2.5", {{"a.exe", "1", "x"}, {"b.exe", "2", "y"}, {"c.exe", "3", "z"}}),
            "2.5");
  EXPECT_EQ("FALSE,Exe3,Exe3TO,Exe3PM", chkMobile("c.exe", "3", "z"));
  EXPECT_EQ("3", run().nextNumberCounter);
  // Slot 2 lies within the rounded count of 2, so b.exe is still found.
  EXPECT_EQ("TRUE,Exe2,Exe2TO,Exe2PM", chkMobile("b.exe", "2", "y"));
}

TEST_F(FireList, EmptiedSlotIsNoEntryButStoredDefaultValuesAre) {
  // Slot 1 was emptied by a deletion; slot 2 really holds Default three times.
  std::string content = "[DCConnURL]\r\n" + connLines() + "Exe2Fire=3\r\n" +
                        entryLines(2, {"Default", "Default", "Default"}) +
                        entryLines(3, {"c.exe", "3", "z"});
  setMobile(content, "3");
  // The keys of slot 1 are absent, so that slot is not taken for an entry of three "Default"
  // values; only slot 2, which stores them, matches.
  EXPECT_EQ("TRUE,Exe2,Exe2TO,Exe2PM", chkMobile("Default", "Default", "Default"));
  // Count 2 with only slot 2 present, holding c.exe: the empty slot 1 does not match the Default
  // request, so the lookup misses and hands out 3.
  content = "[DCConnURL]\r\n" + connLines() + "Exe2Fire=2\r\n" + entryLines(2, {"c.exe", "3", "z"});
  setMobile(content, "2");
  EXPECT_EQ("FALSE,Exe3,Exe3TO,Exe3PM", chkMobile("Default", "Default", "Default"));
}

TEST_F(FireList, ValuesAreComparedWhole) {
  // The two values are 403 characters each and first differ at position 99, so a comparison cut
  // off at any shorter length would see them as equal.
  const std::string longA = std::string(99, 'p') + "-one" + std::string(300, 'q');
  const std::string longB = std::string(99, 'p') + "-two" + std::string(300, 'q');
  setMobile(mobileIni("1", {{longA, longA, longA}}), "1");
  EXPECT_EQ("TRUE,Exe1,Exe1TO,Exe1PM", chkMobile(longA, longA, longA));
  EXPECT_EQ("FALSE,Exe2,Exe2TO,Exe2PM", chkMobile(longB, longA, longA));
  // A PM of only the first 99 characters is a miss: a prefix of the stored value is not a match.
  EXPECT_EQ("FALSE,Exe3,Exe3TO,Exe3PM", chkMobile(longA, longA, longA.substr(0, 99)));
}

// ---------------------------------------------------------------- adding

TEST_F(FireList, AdderWritesNewEntriesAboveTheCount) {
  setMobile(mobileIni("2", {{"a.exe", "30", "x"}, {"b.exe", "60", "y"}}), "2");
  const std::string longExe = std::string(150, 'L') + ".exe";
  // Four requests under a request count of 4; the third repeats the first.
  setAdd(requestIni("4", {{"c.exe", "45", "z"},
                          {"A.EXE", "30", "X"},
                          {"c.exe", "45", "z"},  // same again: not searched above the count
                          {longExe, "1", "w"}}));
  addMobile();

  // Three added: A.EXE matches slot 1 regardless of letter case, while the second c.exe is added
  // again because the adder searches only up to the file's count of 2, not the new slots 3 and 4.
  EXPECT_EQ(3, run().fireAdded);
  // The count stays 2; the new entries sit above it until the regeneration renumbers the file.
  EXPECT_EQ("2", value("Exe2Fire"));
  EXPECT_EQ((Entry{"c.exe", "45", "z"}), entry(3));
  EXPECT_EQ((Entry{"c.exe", "45", "z"}), entry(4));
  EXPECT_EQ((Entry{longExe, "1", "w"}), entry(5)) << "stored whole";
  // The counter went from 2 to 5, one number for each of the three added entries.
  EXPECT_EQ("5", run().nextNumberCounter);
  EXPECT_TRUE(run().success);
  EXPECT_EQ("S", run().summary);
  // "Total Sections ... is 1" because mobileIni writes only DCConnURL; the expected lines also pin
  // the exact spacing after "MSG :" in each message.
  const std::vector<std::string> expected = {
      banner("Adding Exe2Fire."), "", "",
      "MSG : Total Sections in " + ip() + "VELKMobile.ini is 1",
      "MSG :Checking c.exe exists.", "MSG :Adding c.exe into VELKMobile.ini",
      "MSG :Checking A.EXE exists.", "MSG : A.EXE exists.",
      "MSG :Checking c.exe exists.", "MSG :Adding c.exe into VELKMobile.ini",
      "MSG :Checking " + longExe + " exists.", "MSG :Adding " + longExe + " into VELKMobile.ini",
      "", "", banner("End Of Add Exe2Fire")};
  EXPECT_EQ(expected, logLines());
}

TEST_F(FireList, AdderRequestCountTakesItsLeadingNumber) {
  std::vector<Entry> requests;
  for (int i = 1; i <= 12; ++i) requests.push_back({"r" + std::to_string(i) + ".exe", "1", "p"});
  struct Case {
    std::string count;
    int added;
  };
  // The leading number of the request count is taken and halves round to even: "2.5" gives 2,
  // "3.5" gives 4, "1.5" gives 2, "12abc" gives 12; "abc", a blank count and "-4" add nothing.
  const std::vector<Case> cases = {{"2.5", 2}, {"3.5", 4}, {"12abc", 12}, {"1.5", 2},
                                   {"abc", 0}, {"", 0},    {"-4", 0}};
  for (const Case& c : cases) {
    // Each case starts again from one entry and counter 1, so request i lands in slot i+1, which
    // the loop below checks for all twelve requests.
    setMobile(mobileIni("1", {{"a.exe", "30", "x"}}), "1");
    setAdd(requestIni(c.count, requests));
    // SetUp is not repeated in this loop, so the added count is cleared by hand before each case.
    run().fireAdded = 0;
    addMobile();
    EXPECT_EQ(c.added, run().fireAdded) << c.count;
    for (int i = 1; i <= 12; ++i)
      EXPECT_EQ(i <= c.added ? "r" + std::to_string(i) + ".exe" : "<missing>",
                value("Exe" + std::to_string(i + 1)))
          << c.count << " request " << i;
  }
  EXPECT_TRUE(run().success);
  EXPECT_TRUE(logged("MSG : Exe2Fire count in AddSection.ini is blank."));
}

TEST_F(FireList, AdderTakesMissingKeysAsDefaultAndSkipsARequestWithNone) {
  setMobile(mobileIni("1", {{"a.exe", "30", "x"}}), "1");
  // Request 2 has only its executable; request 3 is not there at all.
  setAdd("[INI]\r\nVELKScheduler=0\r\nVELKDefaultExe=0\r\n[DCConnURL]\r\nExe2Fire=3\r\n" +
         entryLines(1, {"b.exe", "5", "y"}) + "Exe2=c.exe\r\n");
  addMobile();
  EXPECT_EQ(2, run().fireAdded);
  EXPECT_EQ((Entry{"b.exe", "5", "y"}), entry(2));
  EXPECT_EQ((Entry{"c.exe", "Default", "Default"}), entry(3));
  EXPECT_EQ("<missing>", value("Exe4"));
  EXPECT_TRUE(logged("MSG : Exe3, Exe3TO and Exe3PM are missing in AddSection.ini. No request."));
  EXPECT_FALSE(logged("MSG :Checking Default exists."));
}

TEST_F(FireList, AdderFailureRestoresTheBackup) {
  struct Case {
    std::string mobileCount, schedulerCount, fireCount;
    int errNumber;
    std::string description;
    bool looked;  // whether a request was looked at before the failure
  };
  // Fire-list counts 0 and "abc" leave no number to store the request under, so the adder fails
  // with error 9 after reaching the request; a blank, non-numeric or too-large scheduler count and
  // a request count of 40000 fail while the counts are read, before any request.
  const std::vector<Case> cases = {
      {"0", "0", "1", 9, "Subscript out of range", true},  // no number to store it under
      {"abc", "0", "1", 9, "Subscript out of range", true},
      {"1", "", "1", 13, "Type mismatch", false},
      {"1", "x7", "1", 13, "Type mismatch", false},
      {"1", "32768", "1", 6, "Overflow", false},
      {"1", "0", "40000", 6, "Overflow", false},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh run state and a reopened log; the fixture's own SetUp and TearDown
    // still run once around the whole test.
    SetUp();
    const std::string start = mobileIni(c.mobileCount, {{"a.exe", "30", "x"}});
    setMobile(start, c.mobileCount);
    // What earlier steps of the run changed: undone by the restore.
    writeFile(dir_.sub("VELKMobile.ini"), start + "[Changed]\r\nk=1\r\n");
    // Stands for deletions made earlier in the run; after the restore it must read 0, so a later
    // regeneration is not triggered by changes the file no longer holds.
    run().fireDeleted = 1;
    setAdd(requestIni(c.fireCount, {{"c.exe", "1", "z"}}, c.schedulerCount));
    addMobile();

    const std::string what = c.mobileCount + "/" + c.schedulerCount + "/" + c.fireCount;
    EXPECT_EQ(start, mobile()) << what;
    EXPECT_FALSE(run().success) << what;
    EXPECT_EQ("S " + c.description, run().summary) << what;
    EXPECT_EQ(0, run().fireAdded) << what;
    EXPECT_EQ(0, run().fireDeleted) << "the restored file holds no change of the run: " << what;
    std::vector<std::string> lines = logLines();
    // The last five log lines are the error, the copy message, the two-line separator and the
    // closing banner, whose "end of" is written in lower case.
    ASSERT_GE(lines.size(), 5u) << what;
    EXPECT_EQ((std::vector<std::string>{
                  "ERR : Error in addMobile() " + std::to_string(c.errNumber) + " " + c.description,
                  "MSG : copying Bkp_VELKMobile.ini to VELKMobile.ini", "", "",
                  banner("end of Adding Exe2Fire.")}),
              std::vector<std::string>(lines.end() - 5, lines.end()))
        << what;
    // Whether "Adding c.exe" was logged shows whether the failure came before or after the adder
    // reached the request.
    EXPECT_EQ(c.looked, logged("MSG :Adding c.exe into VELKMobile.ini")) << what;
    TearDown();
  }
}

TEST_F(FireList, AdderWithBlankFiles) {
  // No request file at all, then one without sections.
  for (bool present : {false, true}) {
    SetUp();
    setMobile(mobileIni("1", {{"a.exe", "30", "x"}}), "1");
    if (present) setAdd("");
    addMobile();
    EXPECT_EQ((std::vector<std::string>{banner("Adding Exe2Fire."), "", "",
                                        "MSG : Total Sections in " + ip() + "VELKMobile.ini is 1",
                                        "MSG : AddSection.ini is blank. Application end.", "", "",
                                        banner("End Of Adding Exe2Fire.")}),
              logLines());
    EXPECT_TRUE(run().success);
    TearDown();
  }
  // A fire list without sections: no closing banner.
  SetUp();
  // An empty fire list stops the adder right after its first message: no separator, no closing
  // banner, and the file stays empty.
  setMobile("", "");
  setAdd(requestIni("1", {{"c.exe", "1", "z"}}));
  addMobile();
  EXPECT_EQ((std::vector<std::string>{banner("Adding Exe2Fire."), "", "",
                                      "MSG : VELKMobile.ini is blank."}),
            logLines());
  EXPECT_EQ("", mobile());
}

// ---------------------------------------------------------------- deletion

TEST_F(FireList, DeleterRemovesTheMatchingEntryAndLeavesAHole) {
  setMobile(mobileIni("3", {{"a.exe", "30", "x"}, {"b.exe", "60", "y"}, {"c.exe", "90", "z"}}),
            "3");
  // B.EXE matches slot 2 regardless of letter case and removes it; b.exe then finds only the hole,
  // and nope.exe was never there.
  setDelete(requestIni("3", {{"B.EXE", "60", "Y"}, {"b.exe", "60", "y"}, {"nope.exe", "1", "q"}}));
  deleteMobile();

  EXPECT_EQ(1, run().fireDeleted);
  // The count stays 3 with a hole at slot 2; only the regeneration closes it.
  EXPECT_EQ("3", value("Exe2Fire"));
  EXPECT_EQ((Entry{"<missing>", "<missing>", "<missing>"}), entry(2));
  EXPECT_EQ((Entry{"a.exe", "30", "x"}), entry(1));
  EXPECT_EQ((Entry{"c.exe", "90", "z"}), entry(3));
  // The counter went from 3 to 5: each of the two misses handed out a number, as the lookup does.
  EXPECT_EQ("5", run().nextNumberCounter) << "each request not found hands out a number";
  EXPECT_TRUE(run().success);
  // The deletion line carries the request name followed by 95 blanks, and the expected line pins
  // that text exactly.
  const std::vector<std::string> expected = {
      banner("Deleting Exe2Fire."), "", "",
      "MSG : Total Sections in " + ip() + "VELKMobile.ini is 1",
      "MSG : Exe2Fire=3 in VELKMobile.ini",
      "MSG :Checking B.EXE exists or not.", "MSG : B.EXE exists.",
      "MSG :Deleting B.EXE" + std::string(95, ' '),
      "MSG :Checking b.exe exists or not.", "MSG : b.exe does not exist.",
      "MSG :Checking nope.exe exists or not.", "MSG : nope.exe does not exist.",
      "", "", banner("End Of Deleting Exe2Fire")};
  EXPECT_EQ(expected, logLines());
}

TEST_F(FireList, DeleterSkipsARequestWithoutKeysInsteadOfCountingAHole) {
  setMobile(mobileIni("3", {{"a.exe", "30", "x"}, {"b.exe", "60", "y"}, {"c.exe", "90", "z"}}),
            "3");
  // Two requests named, three counted: request 3 names no key.
  setDelete(requestIni("3", {{"a.exe", "30", "x"}, {"Default", "Default", "Default"}}));
  deleteMobile();
  EXPECT_EQ(1, run().fireDeleted);
  EXPECT_TRUE(logged("MSG : Exe3, Exe3TO and Exe3PM are missing in DeleteSection.ini. No request."));
  EXPECT_TRUE(logged("MSG : Default does not exist.")) << "a named Default request matches no hole";
}

TEST_F(FireList, DeleterFailureAndBlankRequests) {
  struct Case {
    std::string request;
    std::vector<std::string> tail;
    bool failed;
  };
  // A missing VELKScheduler key gives Type mismatch and a request count of 40000 gives Overflow,
  // both after "Total Sections ... is 2" (the extra Changed section) and both followed by the
  // restore; a blank request count or an empty request file changes nothing.
  const std::vector<Case> cases = {
      {"[INI]\r\nVELKDefaultExe=0\r\n[DCConnURL]\r\nExe2Fire=1\r\n" +
           entryLines(1, {"a.exe", "30", "x"}),
       {"MSG : Total Sections in " + ip() + "VELKMobile.ini is 2",
        "ERR : Error in deleteMobile() 13 Type mismatch",
        "MSG : Copying Bkp_VELKMobile.ini to VELKMobile.ini", "", "",
        banner("end of Deleting Exe2Fire.")},
       true},
      {requestIni("40000", {{"a.exe", "30", "x"}}),
       {"MSG : Total Sections in " + ip() + "VELKMobile.ini is 2",
        "ERR : Error in deleteMobile() 6 Overflow",
        "MSG : Copying Bkp_VELKMobile.ini to VELKMobile.ini", "", "",
        banner("end of Deleting Exe2Fire.")},
       true},
      {requestIni("", {{"a.exe", "30", "x"}}),
       {"MSG : Exe2Fire=0 in VELKMobile.ini", "MSG : Exe2Fire count in DeleteSection.ini is blank.",
        "", "", banner("End Of deleting Exe2Fire.")},
       false},
      {"",
       {"MSG : DeleteSection.ini is blank. Application end.", "", "",
        banner("End Of deleting Exe2Fire.")},
       false},
  };
  for (const Case& c : cases) {
    SetUp();
    const std::string start = mobileIni("1", {{"a.exe", "30", "x"}});
    setMobile(start, "1");
    // The extra section makes a restore visible: the file equals start only if the backup was
    // copied back.
    writeFile(dir_.sub("VELKMobile.ini"), start + "[Changed]\r\nk=1\r\n");
    setDelete(c.request);
    deleteMobile();
    std::vector<std::string> lines = logLines();
    ASSERT_GE(lines.size(), c.tail.size());
    EXPECT_EQ(c.tail, std::vector<std::string>(lines.end() - static_cast<long>(c.tail.size()),
                                               lines.end()));
    EXPECT_EQ(c.failed, !run().success);
    EXPECT_EQ(c.failed, mobile() == start) << "restored only on failure";
    // No case deletes anything: either no request is read or the restore undoes the deletion
    // count.
    EXPECT_EQ(0, run().fireDeleted);
    TearDown();
  }
}

TEST_F(FireList, DeleterOnACountOfZeroFindsNothing) {
  // With a count of 0 no slot is searched and no number is handed out, so the counter stays "0"
  // and the file is unchanged.
  setMobile(mobileIni("0", {{"a.exe", "30", "x"}}), "0");
  setDelete(requestIni("1", {{"a.exe", "30", "x"}}));
  deleteMobile();
  EXPECT_EQ(0, run().fireDeleted);
  EXPECT_EQ("0", run().nextNumberCounter);
  EXPECT_EQ(mobileIni("0", {{"a.exe", "30", "x"}}), mobile());
  EXPECT_TRUE(logged("MSG : a.exe does not exist."));
}

// ---------------------------------------------------------------- regeneration

TEST_F(FireList, RegenerationRenumbersAndKeepsOtherSectionsInPlace) {
  // As the deleter (entry 2 removed) and the adder (entry 4 above the count)
  // left it; the connection keys out of order, one missing, one with blanks.
  std::string dc = "[DCConnURL]\r\n";
  std::vector<std::string> keys = mobileConnectionKeys();
  // The connection keys are written in reverse order, DataSSitePwd is left out, and JobPSitePwd
  // gets surrounding blanks and a semicolon, to show the rewrite restores the key order, fills in
  // the missing key and trims values.
  for (size_t i = keys.size(); i-- > 0;) {
    if (keys[i] == "DataSSitePwd") continue;
    dc += keys[i] + (keys[i] == "JobPSitePwd" ? "=  s3cr;et pw  " : "=v_" + keys[i]) + "\r\n";
  }
  // Count 3 with slots 1, 3 and 4: slot 2 is the deleter's hole, slot 4 lies above the count as
  // the adder leaves it.
  dc += "Exe2Fire=3\r\n" + entryLines(1, {"a.exe", "30", "x"}) + entryLines(3, {"c.exe", "90", "z"}) +
        entryLines(4, {"d.exe", "15", "w"});
  const std::string source = "[General]\r\nName=Agent\r\nMode=1\r\n" + dc +
                             "[ProxySettings]\r\nProxyIP=10.0.0.1\r\nProxyPort=8080\r\n[Empty]\r\n";
  setMobile(source, "4");
  // A leftover Old_ file must be deleted before the swap, as the "Successfully deleted ...
  // Old_VELKMobile.ini" log line shows.
  writeFile(dir_.sub("Old_VELKMobile.ini"), "leftover");
  run().fireDeleted = 1;
  run().fireAdded = 1;
  ReGenMobileFile();

  EXPECT_TRUE(run().success);
  EXPECT_EQ((std::vector<Entry>{{"a.exe", "30", "x"}, {"c.exe", "90", "z"}, {"d.exe", "15", "w"}}),
            entries());
  // Blanks around the value are gone, while the semicolon inside it is kept.
  EXPECT_EQ("s3cr;et pw", value("JobPSitePwd"));
  // The missing connection key is written with an empty value, not left out.
  EXPECT_EQ("", value("DataSSitePwd"));
  EXPECT_EQ("Agent", value("Name", "General"));
  EXPECT_EQ("8080", value("ProxyPort", "ProxySettings"));
  std::string names(1000, '\0');
  names.resize(plat::getPrivateProfileSectionNames(&names[0], 1000, mobilePath()));
  // Section names come back separated by NULs, in file order: 8 + 10 + 14 + 6 = 38 characters for
  // General, DCConnURL, ProxySettings and Empty, so DCConnURL stays second.
  EXPECT_EQ(std::string("General\0DCConnURL\0ProxySettings\0Empty\0", 38), names);
  // After the swap neither the Old_ nor the New_ file is left beside the fire list.
  EXPECT_FALSE(testing::exists(dir_.sub("Old_VELKMobile.ini")));
  EXPECT_FALSE(testing::exists(dir_.sub("New_VELKMobile.ini")));
#ifndef _WIN32
  std::string conn;
  for (const std::string& k : mobileConnectionKeys())
    conn += k + "=" +
            (k == "DataSSitePwd" ? "" : k == "JobPSitePwd" ? "s3cr;et pw" : "v_" + k) + "\r\n";
  // The rewritten file lists the connection keys in mobileConnectionKeys() order, renumbers the
  // entries 1 to 3 under count 3, and follows each section with two blank lines.
  EXPECT_EQ("[General]\r\nName=Agent\r\nMode=1\r\n\r\n\r\n[DCConnURL]\r\n" + conn +
                "Exe2Fire=3\r\n" + entryLines(1, {"a.exe", "30", "x"}) +
                entryLines(2, {"c.exe", "90", "z"}) + entryLines(3, {"d.exe", "15", "w"}) +
                "\r\n\r\n[ProxySettings]\r\nProxyIP=10.0.0.1\r\nProxyPort=8080\r\n\r\n\r\n"
                "[Empty]\r\n\r\n\r\n",
            mobile());
#endif
  // The expected rename messages join path, "to" and path with the spacing exactly as written,
  // including the trailing blank after each final "deleted".
  const std::vector<std::string> expected = {
      banner("Regenerating VELKMobile.ini"), "", "",
      "MSG : Checking whether New_VELKMobile.ini exists or not.",
      "MSG : Checking whether Old_VELKMobile.ini exists or not.",
      "MSG : Successfully deleted " + ip() + "Old_VELKMobile.ini",
      "MSG : Renaming " + ip() + "VELKMobile.ini" + "to" + ip() + "Old_VELKMobile.ini",
      "MSG : Successfully renamed " + ip() + "VELKMobile.ini to" + ip() + "Old_VELKMobile.ini",
      "MSG : Renaming " + ip() + "New_VELKMobile.ini" + "to" + ip() + "VELKMobile.ini",
      "MSG : Successfully renamed " + ip() + "New_VELKMobile.ini to" + ip() + "VELKMobile.ini",
      "MSG : Successfully deleted " + ip() + "Old_VELKMobile.ini ",
      "MSG : Successfully deleted " + ip() + "New_VELKMobile.ini ",
      "", "", banner("End Of Regenerating VELKMobile.ini")};
  EXPECT_EQ(expected, logLines());
}

TEST_F(FireList, RegenerationTakesEntriesByPositionUpToTheBound) {
  struct Case {
    std::string name, afterCount;  // DCConnURL lines after the count line
    std::string count;
    int added, deleted;
    std::vector<Entry> result;  // empty with failed: the backup is restored
    bool failed;
  };
  const std::string e1 = entryLines(1, {"a.exe", "30", "x"});
  const std::string e2 = entryLines(2, {"b.exe", "60", "y"});
  const std::string e3 = entryLines(3, {"c.exe", "90", "z"});
  // Entries are taken as groups of three lines after the count line, by position: key order within
  // a group is not checked, so TO and PM swap in the first case. At most count plus the added
  // number are taken; fewer complete groups are fine, a cut-off group, a non-numeric count or an
  // overflowing bound fail and restore the backup.
  const std::vector<Case> cases = {
      {"TO and PM in the other order", "Exe1=a.exe\r\nExe1PM=x\r\nExe1TO=30\r\n", "1", 0, 0,
       {{"a.exe", "x", "30"}}, false},
      {"more entries than the bound", e1 + e2 + e3, "2", 0, 0,
       {{"a.exe", "30", "x"}, {"b.exe", "60", "y"}}, false},
      {"fewer entries than the bound", e1 + e2, "3", 1, 0,
       {{"a.exe", "30", "x"}, {"b.exe", "60", "y"}}, false},
      {"entry lines run out within the bound", e1 + "Exe2=b.exe\r\nExe2TO=60\r\n", "2", 0, 0, {},
       true},
      {"count not a number", e1, "abc", 1, 0, {}, true},
      {"bound overflows", e1, "32767", 1, 0, {}, true},
      {"count of 0 with one added", e1, "0", 1, 0, {{"a.exe", "30", "x"}}, false},
  };
  for (const Case& c : cases) {
    SetUp();
    // Connection keys, the count, the case's entry lines, then one more section the rewrite must
    // keep.
    const std::string start = "[DCConnURL]\r\n" + connLines() + "Exe2Fire=" + c.count + "\r\n" +
                              c.afterCount + "[Other]\r\nk=v\r\n";
    setMobile(start, c.count);
    // The file differs from the backup, so a restore can be told apart from a rewrite.
    writeFile(dir_.sub("VELKMobile.ini"), start + "[Changed]\r\nk=1\r\n");
    run().fireAdded = static_cast<Count>(c.added);
    run().fireDeleted = static_cast<Count>(c.deleted);
    ReGenMobileFile();
    EXPECT_EQ(c.failed, !run().success) << c.name;
    if (c.failed) {
      EXPECT_EQ(start, mobile()) << c.name;
      EXPECT_TRUE(loggedPrefix("ERR : Error in ReGenMobileFile() ")) << c.name;
      std::vector<std::string> lines = logLines();
      // The failure tail closes with an "End Of Renumbering" banner, not the "Regenerating" one
      // used on success.
      EXPECT_EQ((std::vector<std::string>{"MSG : Copying Bkp_VELKMobile.ini to VELKMobile.ini", "",
                                          "", banner("End Of Renumbering VELKMobile.ini")}),
                std::vector<std::string>(lines.end() - 4, lines.end()))
          << c.name;
    } else {
      EXPECT_EQ(c.result, entries()) << c.name;
      // The slot after the last kept entry must be absent: the rewrite leaves nothing beyond the
      // new count.
      EXPECT_EQ("<missing>", value("Exe" + std::to_string(c.result.size() + 1))) << c.name;
      EXPECT_EQ("v", value("k", "Other")) << c.name;
      // The Changed section survives on success, so the rewrite works from the current file, not
      // from its backup.
      EXPECT_EQ("1", value("k", "Changed")) << c.name;
    }
    TearDown();
  }
}

TEST_F(FireList, RegenerationFindsTheCountLineInAnyLetterCase) {
  // dcconnurl and EXE2FIRE as someone wrote them by hand: rebuilt as DCConnURL,
  // the entries taken from after the count line, not from the connection keys.
  const std::string start = "[dcconnurl]\r\n" + connLines() + "EXE2FIRE=2\r\n" +
                            entryLines(1, {"a.exe", "30", "x"}) +
                            entryLines(2, {"b.exe", "60", "y"});
  setMobile(start, "2");
  run().fireDeleted = 0;
  run().fireAdded = 1;  // entry 3 requested but not written: the bound allows 3
  ReGenMobileFile();
  EXPECT_TRUE(run().success);
  EXPECT_EQ((std::vector<Entry>{{"a.exe", "30", "x"}, {"b.exe", "60", "y"}}), entries());
  // The connection key is carried over with its value even though the section name and count key
  // were written in other letter cases.
  EXPECT_EQ("v_ControllerPSitePwd", value("ControllerPSitePwd"));
#ifndef _WIN32
  // The rewritten file begins with the section name in canonical case and ControllerPSite as first
  // connection key.
  EXPECT_EQ(0u, mobile().find("[DCConnURL]\r\nControllerPSite=v_ControllerPSite\r\n"));
#endif
}

// 400 keys in General, 300 entries and a 5000-character value check that the rewrite carries large
// sections without cutting anything.
TEST_F(FireList, RegenerationCarriesLargeSectionsWhole) {
  std::string general = "[General]\r\n";
  for (int i = 0; i < 400; ++i)
    general += "Key" + std::to_string(i) + "=" + std::string(20, 'g') + std::to_string(i) + "\r\n";
  std::vector<Entry> many;
  for (int i = 1; i <= 300; ++i)
    many.push_back({"prog" + std::to_string(i) + ".exe", std::to_string(i), "pm" + std::to_string(i)});
  const std::string longValue(5000, 'V');
  setMobile(general + mobileIni("300", many) + "[Tail]\r\nBig=" + longValue + "\r\n", "300");
  run().fireAdded = 0;
  run().fireDeleted = 0;
  // A hole in the middle: entry 150 is removed.
  ASSERT_TRUE(plat::writePrivateProfileString("DCConnURL", "Exe150", nullptr, mobilePath()));
  ASSERT_TRUE(plat::writePrivateProfileString("DCConnURL", "Exe150TO", nullptr, mobilePath()));
  ASSERT_TRUE(plat::writePrivateProfileString("DCConnURL", "Exe150PM", nullptr, mobilePath()));
  run().fireDeleted = 1;
  ReGenMobileFile();
  ASSERT_TRUE(run().success);
  std::vector<Entry> expected = many;
  // Index 149 is entry 150: the rewrite closes the hole, so 299 entries follow in their old order.
  expected.erase(expected.begin() + 149);
  EXPECT_EQ(expected, entries());
  for (int i = 0; i < 400; ++i)
    ASSERT_EQ(std::string(20, 'g') + std::to_string(i), value("Key" + std::to_string(i), "General"))
        << i;
  EXPECT_EQ(longValue, value("Big", "Tail"));
}

TEST_F(FireList, FailedSwapCopyFailsTheRun) {
  const std::string start = mobileIni("1", {{"a.exe", "30", "x"}});
  setMobile(start, "1");
  run().fireAdded = 1;
  // A folder where the copy of the source should go.
  testing::makeDirs(dir_.sub("Old_VELKMobile.ini"));
  ReGenMobileFile();
  EXPECT_FALSE(run().success);
  EXPECT_NE("S", run().summary);
  // The failure appends to the summary, which still starts with "S ".
  EXPECT_EQ(0u, run().summary.find("S "));
  EXPECT_TRUE(loggedPrefix(" ERR : while renaming VELKMobile.ini to Old_VELKMobile.ini Error :--> "));
  // No rename succeeded and the fire list is unchanged; the log still ends with the closing
  // banner.
  EXPECT_FALSE(loggedPrefix("MSG : Successfully renamed "));
  EXPECT_EQ(start, mobile());
  std::vector<std::string> lines = logLines();
  EXPECT_EQ(banner("End Of Regenerating VELKMobile.ini"), lines.back());
}

// ---------------------------------------------------------------- the fire-list phase

// The driver's order: deleter, adder, and the regeneration when either counted.
void firePhase() {
  // Deleter first, then adder; the regeneration runs only if either still reports a count, so a
  // restore that zeroes the counts also skips it.
  deleteMobile();
  addMobile();
  if (run().fireAdded > 0 || run().fireDeleted > 0) ReGenMobileFile();
}

TEST_F(FireList, NoEntryIsLostWhenTheAdderRestoresAfterDeletions) {
  const std::string start =
      mobileIni("3", {{"a.exe", "30", "x"}, {"b.exe", "60", "y"}, {"c.exe", "90", "z"}});
  setMobile(start, "3");
  // The deleter removes slots 1 and 2; the adder then fails on VELKDefaultExe=abc, restores the
  // backup and clears the deletion count, so firePhase does not regenerate.
  setDelete(requestIni("2", {{"a.exe", "30", "x"}, {"b.exe", "60", "y"}}));
  // The adder fails on its count section, after the deleter removed two entries.
  setAdd("[INI]\r\nVELKScheduler=0\r\nVELKDefaultExe=abc\r\n[DCConnURL]\r\nExe2Fire=1\r\n" +
         entryLines(1, {"d.exe", "1", "w"}));
  firePhase();
  EXPECT_FALSE(run().success);
  EXPECT_EQ(start, mobile()) << "the backup stands; no regeneration cut it down";
  EXPECT_EQ(3u, entries().size());
}

TEST_F(FireList, NoEntryIsLostToRequestsWithoutKeys) {
  setMobile(mobileIni("3", {{"a.exe", "30", "x"}, {"b.exe", "60", "y"}, {"c.exe", "90", "z"}}),
            "3");
  // Delete a.exe; the count says 3, so requests 2 and 3 read all their keys as
  // missing: they must neither match the hole of a.exe nor be added.
  setDelete(requestIni("3", {{"a.exe", "30", "x"}}));
  setAdd(requestIni("2", {{"d.exe", "1", "w"}}));
  firePhase();
  EXPECT_TRUE(run().success);
  EXPECT_EQ(1, run().fireDeleted);
  EXPECT_EQ(1, run().fireAdded);
  // a.exe leaves a hole at slot 1 and d.exe is added above the count; the regeneration renumbers
  // b.exe, c.exe and d.exe as 1 to 3.
  EXPECT_EQ((std::vector<Entry>{{"b.exe", "60", "y"}, {"c.exe", "90", "z"}, {"d.exe", "1", "w"}}),
            entries());
}

TEST_F(FireList, DeleterRestoreLeavesTheAdderItsWholeBound) {
  const std::string start = mobileIni("2", {{"a.exe", "30", "x"}, {"b.exe", "60", "y"}});
  setMobile(start, "2");
  // The deleter fails on VELKScheduler=zz and restores the backup; the adder then still has the
  // full count of 2 to search, adds d.exe in slot 3, and the regeneration keeps all three, while
  // success stays false from the deleter.
  setDelete("[INI]\r\nVELKScheduler=zz\r\nVELKDefaultExe=0\r\n[DCConnURL]\r\nExe2Fire=1\r\n" +
            entryLines(1, {"a.exe", "30", "x"}));
  setAdd(requestIni("1", {{"d.exe", "1", "w"}}));
  firePhase();
  EXPECT_FALSE(run().success);
  EXPECT_EQ((std::vector<Entry>{{"a.exe", "30", "x"}, {"b.exe", "60", "y"}, {"d.exe", "1", "w"}}),
            entries());
}

}  // namespace
}  // namespace zuvoze::merger
