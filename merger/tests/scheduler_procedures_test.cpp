// The scheduler table's procedures one by one: the lookup, the adder, the
// deleter and the renumbering, on small tables that show each rule.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "merger/errors.h"
#include "merger/scheduler.h"
#include "zuvoze/platform/faults.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif
#include "scheduler_fixture.h"

namespace zuvoze::merger::testing {
namespace {

// Six schedules in the field order executable, parameter, start, end, interval and week days; each
// has its own executable name, kB has an empty parameter and kC a parameter with a space and an
// interval of "0", which the lookup and deletion cases depend on.
const Sched kA{"a.exe", "-a", "08:00", "18:00", "30", "1234567"};
const Sched kB{"b.exe", "", "09:00", "17:00", "60", "12345"};
const Sched kC{"c.exe", "-c one", "10:00", "11:00", "0", "67"};
const Sched kD{"d.exe", "/d", "00:00", "23:59", "15", "1"};
const Sched kE{"e.exe", "-e", "12:00", "13:00", "5", "7"};
const Sched kNew{"new.exe", "-n", "06:00", "07:00", "10", "135"};

// Builds the banner lines the procedures log: 40 asterisks, the title, then 40 asterisks again, so
// a title of "X" gives a line of 81 characters.
std::string stars(const std::string& title) { return std::string(40, '*') + title + std::string(40, '*'); }

// ---------------------------------------------------------------- lookup

struct LookupCase {
  const char* name;
  std::string table;  // bytes; "<missing>" for no file
  Sched wanted;
  // The exact text chkSCHDSection returns: a verdict (TRUE, FALSE or ERROR), a comma, then a
  // section name, or -1 when there is no section to name.
  std::string answer;
};

class Lookup : public SchedulerFixture, public ::testing::WithParamInterface<LookupCase> {};

TEST_P(Lookup, Answers) {
  const LookupCase& c = GetParam();
  // For the "<missing>" case givenTable is never called, so the lookup runs with no table file at
  // all.
  if (c.table != "<missing>") givenTable(c.table);
  const Sched& w = c.wanted;
  EXPECT_EQ(chkSCHDSection(w.exe, w.param, w.start, w.end, w.interval, w.days), c.answer);
  // A lookup that finds nothing is still a successful run; only a read error fails it, as the
  // LookupError test shows.
  EXPECT_TRUE(run().success);
}

// FirstMatchInFileOrder puts kB in sections 4 and then 2, and the answer is 4, so the scan stops
// at the first hit in file order rather than the lowest name. NoMatchNamesLastSection answers
// FALSE with the last name read (3), not the largest (9). MissingKeyReadsEmpty omits Parameter,
// which then reads as empty and matches kB's empty parameter. An empty table and a missing table
// both give FALSE,-1.
INSTANTIATE_TEST_SUITE_P(
    Cases, Lookup,
    ::testing::Values(
        LookupCase{"FirstMatchInFileOrder",
                   sectionText("1", kA) + sectionText("4", kB) + sectionText("2", kB),
                   kB, "TRUE,4"},
        LookupCase{"NoMatchNamesLastSection",
                   sectionText("9", kA) + sectionText("3", kB), kC, "FALSE,3"},
        LookupCase{"OtherLetterCaseInEveryValue", sectionText("1", kA),
                   Sched{"A.EXE", "-A", "08:00", "18:00", "30", "1234567"}, "TRUE,1"},
        LookupCase{"OneValueDiffers", sectionText("1", kA),
                   Sched{"a.exe", "-a", "08:00", "18:00", "31", "1234567"}, "FALSE,1"},
        LookupCase{"MissingKeyReadsEmpty",
                   "[5]\r\nExecutableName=b.exe\r\nStartTime=09:00\r\nEndTime=17:00\r\n"
                   "Interval=60\r\nWeekDays=12345\r\n",
                   kB, "TRUE,5"},
        LookupCase{"EmptyTable", "", kA, "FALSE,-1"},
        LookupCase{"MissingTable", "<missing>", kA, "FALSE,-1"}),
    [](const auto& tc) { return std::string(tc.param.name); });

// A lookup that fails fails the run and gives an answer on which neither the
// adder nor the deleter acts.
class LookupError : public SchedulerFixture {};

// The error hook is installed only for the call to chkSCHDSection and removed before run() is
// read, so the checks on the result do not trip it themselves.
TEST_F(LookupError, FailsTheRunAndAnswersNoSection) {
  givenTable(sectionText("1", kA));
  // Every sleep the platform layer makes now raises error 57, which the log below describes as a
  // device I/O error.
  plat::setSleepForTest([](uint32_t) { raise(57); });  // the first value read fails
  EXPECT_EQ(chkSCHDSection(kA.exe, kA.param, kA.start, kA.end, kA.interval, kA.days),
            "ERROR,-1");
  plat::setSleepForTest([](uint32_t) {});
  EXPECT_FALSE(run().success);
  // The summary stays at its bare prefix; the lookup records the failure in the log and in the
  // success flag, not in the summary text.
  EXPECT_EQ(run().summary, "VELKScheduler : ");
  EXPECT_EQ(logLines(),
            std::vector<std::string>{"Err : Err Number :--> 57 Err Description :--> Device I/O error"});
}

// ----------------------------------------------------------------- adder

struct AddCase {
  const char* name;
  std::string table;
  std::string requests;
  std::vector<std::string> expectedSections;  // names after the adder, in file order
  // The count of schedules the adder wrote; schedulerChanged is expected to be set exactly when
  // this is above zero.
  int added;
  std::vector<std::string> log;  // in this order
};

class Add : public SchedulerFixture, public ::testing::WithParamInterface<AddCase> {};

TEST_P(Add, AppendsWhatIsNew) {
  const AddCase& c = GetParam();
  givenTable(c.table);
  givenAdd(c.requests);
  addSCHDSection();

  std::vector<std::string> names;
  // readBack gives the table as pairs of section name and key lines; only the names are compared
  // here, in file order.
  for (const auto& s : readBack(table())) names.push_back(s.first);
  EXPECT_EQ(names, c.expectedSections);
  EXPECT_EQ(run().scheduleAdded, c.added);
  EXPECT_EQ(run().schedulerChanged, c.added > 0);
  EXPECT_TRUE(run().success);
  EXPECT_EQ(run().summary, "VELKScheduler : ");
  // withInstall puts the installation folder in place of <install>; each case lists only the lines
  // it checks, in the order they must appear.
  expectLogInOrder(withInstall(c.log));
}

// New names are the last section's name plus one, whatever stands before it. With sections 1,7,2,3
// the next name is 4, not 8. In NameInUseFurtherUpIsSkipped the four requests get 4, 5 and 6, then
// 7 is already taken higher up, so g.exe gets 8 and section 7 keeps kB. An empty table starts at
// 0, not 1. Requests are matched against the table without regard to letter case, so "A.exe" with
// "-A" is the schedule already in section 1 and nothing is added.
INSTANTIATE_TEST_SUITE_P(
    Cases, Add,
    ::testing::Values(
        AddCase{"AfterFiveSections",
                sectionText("1", kA) + sectionText("2", kB) + sectionText("3", kC) +
                    sectionText("4", kD) + sectionText("5", kE),
                requestFile("1", {kNew}),
                {"1", "2", "3", "4", "5", "6"},
                1,
                {stars("Adding new Section in VELKScheduler.ini"), "",
                 "MSG : Total [1] schedules found in AddSection.ini to Add",
                 "MSG : Checking new.exe section exists or not",
                 "MSG : new.exe section does not exist.",
                 "MSG : Adding :--> 6 ExecutableName[ new.exe ].",
                 "MSG : Adding :-->6 Parameter[ -n ].", "MSG : Adding :-->6 StartTime[ 06:00 ].",
                 "MSG : Adding :-->6 EndTime[ 07:00 ].", "MSG : Adding :-->6 Interval[ 10 ].",
                 "MSG : Adding :-->6 WeekDays[ 135 ].",
                 stars("End of Adding new Section in VELKScheduler.ini")}},
        AddCase{"NumberFollowsLastNameNotLargest",
                sectionText("1", kA) + sectionText("7", kB) + sectionText("2", kC) +
                    sectionText("3", kD),
                requestFile("1", {kNew}),
                {"1", "7", "2", "3", "4"},
                1,
                {"MSG : Adding :--> 4 ExecutableName[ new.exe ]."}},
        // Three more additions reach the name 7 that stands further up: it
        // is skipped, the schedule of section 7 stays as it was.
        AddCase{"NameInUseFurtherUpIsSkipped",
                sectionText("1", kA) + sectionText("7", kB) + sectionText("2", kC) +
                    sectionText("3", kD),
                requestFile("4", {kNew, kE, Sched{"f.exe", "", "1", "2", "3", "4"},
                                  Sched{"g.exe", "", "1", "2", "3", "4"}}),
                {"1", "7", "2", "3", "4", "5", "6", "8"},
                4,
                {"MSG : Adding :--> 6 ExecutableName[ f.exe ].",
                 "MSG : Adding :--> 8 ExecutableName[ g.exe ]."}},
        AddCase{"EmptyTableGetsSectionZero", "", requestFile("1", {kNew}), {"0"}, 1,
                {"MSG : Total sections in <install>Configuration\\VELKScheduler.ini is 0",
                 "MSG : Adding :--> 0 ExecutableName[ new.exe ]."}},
        AddCase{"OtherLetterCaseIsTheSameSchedule", sectionText("1", kA),
                requestFile("1", {Sched{"A.exe", "-A", "08:00", "18:00", "30", "1234567"}}),
                {"1"},
                0,
                {"MSG : Checking A.exe section exists or not", "MSG : A.exe section exist."}},
        AddCase{"UpperCaseExeIsInvalid", sectionText("1", kA),
                requestFile("1", {Sched{"NEW.EXE", "", "1", "2", "3", "4"}}),
                {"1"},
                0,
                {"MSG : Checking NEW.EXE section exists or not",
                 "MSG : NEW.EXE is not valid executable name. jump to next section",
                 stars("End of Adding new Section in VELKScheduler.ini")}},
        AddCase{"EveryReasonIsLogged", sectionText("1", kA),
                requestFile("1", {Sched{"", "-p", "", "", "", ""}}),
                {"1"},
                0,
                {"MSG : ExecutableName is blank. jump to next section",
                 "MSG :  is not valid executable name. jump to next section",
                 "MSG : StartTime is blank. jump to next section",
                 "MSG : EndTime is blank. jump to next section",
                 "MSG : WeekDays is blank. jump to next section"}},
        AddCase{"RepeatedRequestAddedOnce", sectionText("1", kA),
                requestFile("2", {kNew, kNew}),
                {"1", "2"},
                1,
                {"MSG : new.exe section does not exist.", "MSG : new.exe section exist."}},
        AddCase{"CountZero", sectionText("1", kA), requestFile("0", {}), {"1"}, 0,
                {"MSG : Total [0] schedules found in AddSection.ini to Add"}},
        // The count is taken from the section named INI wherever it stands;
        // the items still from position 1 on.
        AddCase{"CountSectionByName", sectionText("1", kA),
                sectionText("Item", kNew) + "[INI]\r\nVELKScheduler=1\r\n",
                {"1"},
                0,
                {"MSG : Total [1] schedules found in AddSection.ini to Add",
                 "MSG : Checking  section exists or not",
                 "MSG : ExecutableName is blank. jump to next section"}},
        AddCase{"BlankRequestFile", sectionText("1", kA), "", {"1"}, 0,
                {"MSG : AddSection.ini is blank. Application end.", "",
                 stars("End of Adding new Section in VELKScheduler.ini")}}),
    [](const auto& tc) { return std::string(tc.param.name); });

// The expected log lines name the installation folder as <install>.
class AddLog : public SchedulerFixture {};

// Values are trimmed before they are compared and stored, and a blank Interval is written as "0",
// so "  new.exe  " is stored as new.exe and " 135" as 135.
TEST_F(AddLog, NewScheduleIsWrittenAfterTwoBlankLinesWithTrimmedValues) {
  givenTable(sectionText("1", kA));
  givenAdd("[INI]\r\nVELKScheduler=1\r\n[S]\r\nExecutableName=  new.exe  \r\n"
           "Parameter=  -n  \r\nStartTime=06:00\r\nEndTime=07:00\r\nInterval=\r\nWeekDays= 135\r\n");
  addSCHDSection();
  // The total counts sections in the table before the addition: one here.
  EXPECT_TRUE(logHas("MSG : Total sections in " + install_ +
                     "Configuration\\VELKScheduler.ini is 1"));
  Sched stored{"new.exe", "-n", "06:00", "07:00", "0", "135"};
  Readback expected{{"1", keyLines(kA)}, {"2", keyLines(stored)}};
  EXPECT_EQ(readBack(table()), expected);
#ifndef _WIN32
  // Windows keeps the blank lines the adder appends; the posix engine does too.
  EXPECT_EQ(tableBytes(), sectionText("1", kA) + "\r\n\r\n" + sectionText("2", stored));
#endif
}

// No request file is given, so the adder only logs that it is absent; the table is left byte for
// byte and the run still succeeds.
TEST_F(AddLog, MissingRequestFileChangesNothing) {
  givenTable(sectionText("1", kA));
  addSCHDSection();
  EXPECT_EQ(tableBytes(), sectionText("1", kA));
  expectLogInOrder({stars("Adding new Section in VELKScheduler.ini"), "",
                    "MSG : AddSection.ini file not found", "",
                    stars("End of Adding new Section in VELKScheduler.ini")});
  EXPECT_TRUE(run().success);
}

struct AddErrorCase {
  const char* name;
  std::string requests;
  std::string error;  // number and description
  // How many schedules were added before the error; the count keeps them even though the table is
  // restored from the backup.
  int addedBefore;
};

class AddError : public SchedulerFixture, public ::testing::WithParamInterface<AddErrorCase> {};

// Whatever the adder did before the error is undone by the backup; the
// count keeps what it had, the run fails with the error in its summary.
TEST_P(AddError, RestoresTheBackup) {
  const AddErrorCase& c = GetParam();
  givenTable(sectionText("1", kA) + sectionText("2", kB));
  givenAdd(c.requests);
  addSCHDSection();
  EXPECT_EQ(tableBytes(), sectionText("1", kA) + sectionText("2", kB));
  EXPECT_FALSE(run().success);
  // Drops the error number and the first space, so "9 Subscript out of range" becomes "Subscript
  // out of range".
  const std::string description = c.error.substr(c.error.find(' ') + 1);
  // The summary is the prefix "VELKScheduler : ", one more space, then the description.
  EXPECT_EQ(run().summary, "VELKScheduler :  " + description);
  EXPECT_EQ(run().scheduleAdded, c.addedBefore);
  EXPECT_EQ(run().schedulerChanged, c.addedBefore > 0);
  expectLogInOrder({"ERR : Error in addSCHDSection() " + c.error,
                    "MSG : Copying Bkp_VELKScheduler.ini to VELKScheduler.ini", "",
                    stars("End of Adding new Section in VELKScheduler.ini")});
}

// CountPastLastSection asks for three items but gives two: both are added, so the count reads 2,
// and reading the third fails with error 9. A count that is text, empty or absent from the INI
// section fails with error 13 before anything is added.
INSTANTIATE_TEST_SUITE_P(
    Cases, AddError,
    ::testing::Values(
        AddErrorCase{"CountPastLastSection", requestFile("3", {kNew, kE}),
                     "9 Subscript out of range", 2},
        AddErrorCase{"CountNotANumber", requestFile("two", {kNew}), "13 Type mismatch", 0},
        AddErrorCase{"CountEmpty", requestFile("", {kNew}), "13 Type mismatch", 0},
        AddErrorCase{"CountMissing", "[INI]\r\nVELKDefaultExe=0\r\n" + sectionText("S", kNew),
                     "13 Type mismatch", 0}),
    [](const auto& tc) { return std::string(tc.param.name); });

#ifndef _WIN32
// A writer that keeps the table's folder locked longer than the bounded wait:
// the adder's write fails with a sharing violation that its error entry names,
// and the backup is put back.
TEST_F(AddLog, ATableLockedByAnotherProcessIsASharingViolation) {
  // The lock file sits in the Configuration folder; while the test holds an exclusive flock on it,
  // the adder's write cannot take the folder lock within the shortened wait.
  givenTable(sectionText("1", kA));
  givenAdd(requestFile("1", {kNew}));
  // Shortens how long the platform layer waits for the folder lock, so the test does not block for
  // the normal wait.
  plat::setLockWaitForTest(200);
  const std::string lock = plat::hostPath(install_ + "Configuration") + "/.zuvoze.lock";
  int fd = ::open(lock.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(0, flock(fd, LOCK_EX));
  // Runs while the lock is held; the descriptor is closed only afterwards, so the whole addition
  // happens under the foreign lock.
  addSCHDSection();
  ::close(fd);
  // Sets the lock wait back to 0 once the lock is released, so later tests do not keep the short
  // value.
  plat::setLockWaitForTest(0);
  EXPECT_EQ(tableBytes(), sectionText("1", kA));
  EXPECT_FALSE(run().success);
  // The error entry carries error 70, the Windows-style table path and the system text for error
  // 32, the sharing-violation code, and is followed by the copy back from the backup.
  expectLogInOrder({"ERR : Error in addSCHDSection() 70 Permission denied: the file is locked by "
                    "another process (sharing violation) File :--> " + install_ +
                        "Configuration\\VELKScheduler.ini Error :--> " + systemReason(32),
                    "MSG : Copying Bkp_VELKScheduler.ini to VELKScheduler.ini"});
}
#endif

// The new name is computed from the last section's name; "extra" is not a number, so the addition
// fails with error 13, nothing is counted and the table is left unchanged.
TEST_F(AddLog, LastSectionNameNotANumberIsAnError) {
  givenTable(sectionText("1", kA) + sectionText("extra", kB));
  givenAdd(requestFile("1", {kNew}));
  addSCHDSection();
  EXPECT_EQ(tableBytes(), sectionText("1", kA) + sectionText("extra", kB));
  EXPECT_FALSE(run().success);
  EXPECT_TRUE(logHas("ERR : Error in addSCHDSection() 13 Type mismatch"));
  EXPECT_EQ(run().scheduleAdded, 0);
}

// --------------------------------------------------------------- deleter

struct DeleteCase {
  const char* name;
  std::string table;
  std::string requests;
  std::vector<std::string> expectedSections;
  // The count of sections removed; as with the adder, schedulerChanged must follow whether it is
  // above zero.
  int deleted;
  std::vector<std::string> log;
};

class Delete : public SchedulerFixture, public ::testing::WithParamInterface<DeleteCase> {};

TEST_P(Delete, RemovesWhatMatches) {
  const DeleteCase& c = GetParam();
  givenTable(c.table);
  givenDelete(c.requests);
  // DeleteSCHDSection reads the requests written by givenDelete and removes matching sections from
  // the table.
  DeleteSCHDSection();
  std::vector<std::string> names;
  for (const auto& s : readBack(table())) names.push_back(s.first);
  EXPECT_EQ(names, c.expectedSections);
  EXPECT_EQ(run().scheduleDeleted, c.deleted);
  EXPECT_EQ(run().schedulerChanged, c.deleted > 0);
  EXPECT_TRUE(run().success);
  expectLogInOrder(withInstall(c.log));
}

// Four sections named 1 to 4 holding kA to kD, the table most deletion cases start from.
const std::string kFour =
    sectionText("1", kA) + sectionText("2", kB) + sectionText("3", kC) + sectionText("4", kD);

// The match ignores letter case in every value, so "C.exe" with "-C ONE" removes section 3. A
// match in section 0 is reported as not found and never removed. A blank interval does not match a
// stored "0", although the adder stores a blank interval as "0". A repeated request finds nothing
// the second time. FirstSectionTakenWhateverItsName names the count section "Counts" and it is
// still read as the count, because the deleter takes its count from the first section. A count of
// 0 stops before any request is read.
INSTANTIATE_TEST_SUITE_P(
    Cases, Delete,
    ::testing::Values(
        DeleteCase{"OtherLetterCaseInEveryValue", kFour,
                   requestFile("1", {Sched{"C.exe", "-C ONE", "10:00", "11:00", "0", "67"}}),
                   {"1", "2", "4"},
                   1,
                   {"", stars("Deleting Sections from VELKScheduler.ini"),
                    "MSG : Total section [1] found in DeleteSection.ini",
                    "MSG : Checking C.exe section exists or not.", "MSG : C.exe section exists.",
                    "MSG : Deleting Section [3]", "",
                    stars("Deleting Sections from VELKScheduler.ini")}},
        DeleteCase{"SectionZeroIsNeverDeleted", sectionText("0", kA), requestFile("1", {kA}),
                   {"0"},
                   0,
                   {"MSG : a.exe section does not exists."}},
        DeleteCase{"EmptyIntervalDoesNotMatchZero", kFour,
                   requestFile("1", {Sched{"c.exe", "-c one", "10:00", "11:00", "", "67"}}),
                   {"1", "2", "3", "4"},
                   0,
                   {"MSG : c.exe section does not exists."}},
        DeleteCase{"RepeatedRequestDeletesOnce", kFour, requestFile("2", {kB, kB}),
                   {"1", "3", "4"},
                   1,
                   {"MSG : Deleting Section [2]", "MSG : b.exe section does not exists."}},
        DeleteCase{"FirstSectionTakenWhateverItsName", kFour,
                   requestFile("1", {kD}, "Counts"),
                   {"1", "2", "3"},
                   1,
                   {"MSG : Deleting Section [4]"}},
        DeleteCase{"CountZero", kFour, requestFile("0", {kA}),
                   {"1", "2", "3", "4"},
                   0,
                   {"MSG : Count of Delete Section = 0.", "",
                    stars("Deleting Sections from VELKScheduler.ini")}},
        DeleteCase{"InvalidRequestsAreSkipped", kFour,
                   requestFile("2", {Sched{"A.EXE", "-a", "08:00", "18:00", "30", "1234567"},
                                     Sched{"b.exe", "", "09:00", "", "60", ""}}),
                   {"1", "2", "3", "4"},
                   0,
                   {"MSG : A.EXE is not valid executable name. jump to next section",
                    "MSG : EndTime is blank. jump to next section",
                    "MSG : WeekDays is blank. jump to next section"}}),
    [](const auto& tc) { return std::string(tc.param.name); });

class DeleteLog : public SchedulerFixture {};

TEST_F(DeleteLog, TableWithoutSectionsWritesOnlyTheBanners) {
  givenTable("");
  givenDelete("this file is not read");
  DeleteSCHDSection();
  const std::string banner = stars("Deleting Sections from VELKScheduler.ini") + "\r\n";
  // Only the opening and closing banners are written, each after two line breaks; the request text
  // is never parsed, so its content does not matter.
  EXPECT_EQ(logBytes(), "\r\n\r\n" + banner + "\r\n\r\n" + banner);
  EXPECT_TRUE(run().success);
}

TEST_F(DeleteLog, TotalSectionsNamesTheTable) {
  givenTable(kFour);
  givenDelete(requestFile("1", {kA}));
  DeleteSCHDSection();
  EXPECT_TRUE(logHas("MSG : Total sections in " + install_ +
                     "Configuration\\VELKScheduler.ini is 4"));
}

// The answer's section name is always taken as a number, so a table whose
// last section has another name fails a request that is not found.
TEST_F(DeleteLog, LastNameThatIsNoNumberFailsAnUnfoundRequest) {
  // The request kC is not in the table, so the lookup answers with the last name, "extra", which
  // fails as a number with error 13 before the "does not exists" line is written.
  const std::string before = sectionText("1", kA) + sectionText("extra", kB);
  givenTable(before);
  givenDelete(requestFile("1", {kC}));
  DeleteSCHDSection();
  EXPECT_EQ(tableBytes(), before);
  EXPECT_FALSE(run().success);
  // Here the summary does carry the description, unlike a failing lookup run on its own.
  EXPECT_EQ(run().summary, "VELKScheduler :  Type mismatch");
  EXPECT_FALSE(logHasPrefix("MSG : c.exe section does not exists."));
  expectLogInOrder({"MSG : Checking c.exe section exists or not.",
                    "ERR : Error in DeleteSCHDSection() 13 Type mismatch",
                    "MSG : Copying Bkp_VELKScheduler.ini to VELKScheduler.ini", "",
                    stars("Deleting Sections from VELKScheduler.ini")});
}

struct DeleteErrorCase {
  const char* name;
  std::string requests;
  std::string error;
  // Sections removed before the error; the count keeps them although the table is restored.
  int deletedBefore;
};

class DeleteError : public SchedulerFixture,
                    public ::testing::WithParamInterface<DeleteErrorCase> {};

TEST_P(DeleteError, RestoresTheBackup) {
  const DeleteErrorCase& c = GetParam();
  givenTable(kFour);
  givenDelete(c.requests);
  DeleteSCHDSection();
  // The table must be back to all four sections whatever was deleted before the error.
  EXPECT_EQ(tableBytes(), kFour);
  EXPECT_FALSE(run().success);
  EXPECT_EQ(run().summary, "VELKScheduler :  " + c.error.substr(c.error.find(' ') + 1));
  EXPECT_EQ(run().scheduleDeleted, c.deletedBefore);
  expectLogInOrder({"ERR : Error in DeleteSCHDSection() " + c.error,
                    "MSG : Copying Bkp_VELKScheduler.ini to VELKScheduler.ini", "",
                    stars("Deleting Sections from VELKScheduler.ini")});
}

// CountPastLastSection asks for two items but gives one: kC is deleted first, so one is counted,
// then reading the second fails with error 9. An empty request file also fails with error 9,
// because there is no first section to take the count from. A count that is empty or not a number
// fails with 13.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeleteError,
    ::testing::Values(
        DeleteErrorCase{"CountPastLastSection", requestFile("2", {kC}),
                        "9 Subscript out of range", 1},
        DeleteErrorCase{"CountEmpty", requestFile("", {kC}), "13 Type mismatch", 0},
        DeleteErrorCase{"CountNotANumber", requestFile("x1", {kC}), "13 Type mismatch", 0},
        DeleteErrorCase{"NoSectionAtAll", "", "9 Subscript out of range", 0}),
    [](const auto& tc) { return std::string(tc.param.name); });

// ----------------------------------------------------------- renumbering

class Renumber : public SchedulerFixture {
 protected:
  // The two side files the renumbering works through, both kept in the Configuration folder next
  // to the table.
  std::string newFile() const { return config("New_VELKScheduler.ini"); }
  std::string oldFile() const { return config("Old_VELKScheduler.ini"); }
};

TEST_F(Renumber, ClosesGapsInFileOrder) {
  // The names 1, 2, 4, 5 and 6, with blank lines between some sections, must come out as 1 to 5 in
  // the same order with the same schedules.
  givenTable(sectionText("1", kA) + "\r\n\r\n" + sectionText("2", kB) + sectionText("4", kC) +
             "\r\n\r\n" + sectionText("5", kD) + sectionText("6", kE));
  ReGenSCHDFile();
  EXPECT_EQ(readBack(table()), settledReadback({kA, kB, kC, kD, kE}));
#ifndef _WIN32
  // Byte for byte as Windows writes it; Wine rewrites profile files without
  // their blank lines, so there only the read-back counts.
  EXPECT_EQ(tableBytes(), settledTable({kA, kB, kC, kD, kE}));
#endif
  // After a successful run neither side file is left behind.
  EXPECT_FALSE(zt::exists(newFile()));
  EXPECT_FALSE(zt::exists(oldFile()));
  EXPECT_TRUE(run().success);
  EXPECT_EQ(run().summary, "VELKScheduler : ");
  // The success lines name the folder as "configuration" in lower case, while the Renaming lines
  // use "Configuration" and the first of them uses the short path form.
  const std::string cfg = install_ + "configuration\\";
  // The order is: check and clear both side files, rewrite every section under its new number,
  // move the table aside to Old, move New into place, then delete Old and New. An empty parameter
  // is still written, as section 2 shows.
  expectLogInOrder(
      {stars("Renumbering VELKScheduler.ini"), "",
       "MSG : Checking whether New_VELKScheduler.ini exists or not.",
       "MSG : Checking whether Old_VELKScheduler.ini exists or not.",
       "MSG : ReNumbering :-->1 Application[ a.exe ].", "MSG : ReNumbering :-->1 Parameter[ -a ].",
       "MSG : ReNumbering :-->1 StartTime[ 08:00 ].", "MSG : ReNumbering :-->1 EndTime[ 18:00 ].",
       "MSG : ReNumbering :-->1 Interval[ 30 ].", "MSG : ReNumbering :-->1 WeekDays[ 1234567 ].",
       "MSG : ReNumbering :-->2 Parameter[  ].", "MSG : ReNumbering :-->5 Application[ e.exe ].",
       "MSG : Renaming " + GetShortpath(install_ + "Configuration") + "\\VELKScheduler.inito" +
           install_ + "Configuration\\Old_VELKScheduler.ini",
       "MSG : Successfully renamed " + cfg + "VELKScheduler.ini to" + cfg + "Old_VELKScheduler.ini",
       "MSG : Renaming " + install_ + "Configuration\\New_VELKScheduler.inito" + install_ +
           "Configuration\\VELKScheduler.ini",
       "MSG : Successfully renamed " + cfg + "New_VELKScheduler.ini to" + cfg + "VELKScheduler.ini",
       "MSG : Successfully deleted " + cfg + "Old_VELKScheduler.ini ",
       "MSG : Successfully deleted " + cfg + "New_VELKScheduler.ini ", "",
       stars("End Of Renumbering VELKScheduler.ini")});
}

// A section named 0, a missing Parameter, keys in another order and extra keys all come out as
// four sections numbered 1 to 4, each with the same six keys.
TEST_F(Renumber, KeepsSixKeysOnly) {
  // Section 0 of a table that was empty, a section without Parameter, one
  // with its keys in another order and one with keys added by hand.
  givenTable(sectionText("0", kA) +
             "[3]\r\nExecutableName=b.exe\r\nStartTime=09:00\r\nEndTime=17:00\r\n"
             "Interval=60\r\nWeekDays=12345\r\n" +
             "[9]\r\nWeekDays=67\r\nInterval=0\r\nEndTime=11:00\r\nStartTime=10:00\r\n"
             "Parameter=-c one\r\nExecutableName=c.exe\r\n" +
             sectionText("10", kD, "Comment=added by hand\r\nPriority=high\r\n"));
  ReGenSCHDFile();
  EXPECT_EQ(readBack(table()), settledReadback({kA, kB, kC, kD}));
#ifndef _WIN32
  EXPECT_EQ(tableBytes(), settledTable({kA, kB, kC, kD}));
#endif
}

TEST_F(Renumber, LeftoverSideFilesAreDeletedFirst) {
  givenTable(sectionText("2", kA));
  // Stale content in both side files must not reach the result: the section 7 and [junk] in New
  // are gone after the run.
  zt::writeFile(newFile(), sectionText("7", kE) + "[junk]\r\nx=1\r\n");
  zt::writeFile(oldFile(), "stale");
  ReGenSCHDFile();
  EXPECT_EQ(readBack(table()), settledReadback({kA}));
  // Each leftover side file is deleted right after its check and before any section is renumbered.
  expectLogInOrder({"MSG : Checking whether New_VELKScheduler.ini exists or not.",
                    "MSG : Successfully deleted " + install_ + "Configuration\\New_VELKScheduler.ini",
                    "MSG : Checking whether Old_VELKScheduler.ini exists or not.",
                    "MSG : Successfully deleted " + install_ + "Configuration\\Old_VELKScheduler.ini",
                    "MSG : ReNumbering :-->1 Application[ a.exe ]."});
  EXPECT_FALSE(zt::exists(newFile()));
  EXPECT_TRUE(run().success);
}

// A table whose last schedule was deleted becomes an empty table.
TEST_F(Renumber, TableWithoutSchedulesBecomesEmpty) {
  // Only blank lines and no sections: the table ends up with no bytes at all, and the New file
  // does not remain.
  givenTable("\r\n\r\n");
  ReGenSCHDFile();
  EXPECT_EQ(tableBytes(), "");
  EXPECT_TRUE(run().success);
  EXPECT_FALSE(zt::exists(newFile()));
}

// Wine's MoveFileEx replaces a read-only target, so a read-only table does
// not make the copy over it fail there.
bool runningUnderWine() {
#ifdef _WIN32
  // Wine's ntdll exports wine_get_version and Windows does not, so finding that export tells the
  // two apart.
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  // Posix builds never skip on this account.
  return false;
#endif
}

// Removes the write bit for owner, group and others, leaving the read bits as they were.
void makeReadOnly(const std::string& path) {
  namespace fs = std::filesystem;
  fs::permissions(plat::hostPath(path),
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
}
// Gives back only the owner's write bit, enough for the test to write or remove the file again.
void makeWritable(const std::string& path) {
  std::filesystem::permissions(plat::hostPath(path), std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add);
}

// A swap copy that fails is logged as it always was and now also fails the
// run with its error in the summary; the table keeps the content it had.
TEST_F(Renumber, FailedCopyAsideFailsTheRun) {
  const std::string before = sectionText("1", kA) + sectionText("3", kB);
  givenTable(before);
  // A folder standing at the Old path makes moving the table aside fail, before either of the
  // renames can report success.
  zt::makeDirs(oldFile());  // a folder where the copy aside should go
  ReGenSCHDFile();
  EXPECT_EQ(tableBytes(), before);
  EXPECT_FALSE(run().success);
  // The summary carries the description of the failed move, here a permission error.
  EXPECT_EQ(run().summary, "VELKScheduler :  Permission denied");
  EXPECT_TRUE(logHasPrefix(
      " ERR : while renaming VELKScheduler.ini to Old_VELKScheduler.ini Error :--> "));
  EXPECT_FALSE(logHasPrefix("MSG : Successfully renamed "));
  EXPECT_FALSE(logHasPrefix("MSG : Successfully deleted "));
  EXPECT_TRUE(zt::exists(newFile()));  // left for the next renumbering
  // The closing banner is still written after the failed move.
  EXPECT_TRUE(logHas(stars("End Of Renumbering VELKScheduler.ini")));
}

TEST_F(Renumber, FailedCopyOverTheTableFailsTheRun) {
  // Under Wine the read-only table would be replaced and the move would succeed, so the expected
  // failure cannot happen there.
  if (runningUnderWine())
    GTEST_SKIP() << "Wine replaces a read-only file by a rename; Windows and posix refuse";
  const std::string before = sectionText("1", kA) + sectionText("3", kB);
  givenTable(before);
  // The table is made read-only so the second move, New over the table, is refused.
  makeReadOnly(table());
  ReGenSCHDFile();
  // Write permission is given back before the table is read and checked, and whatever the result.
  makeWritable(table());
  EXPECT_EQ(tableBytes(), before);
  EXPECT_FALSE(run().success);
  EXPECT_EQ(run().summary, "VELKScheduler :  Permission denied");
  const std::string cfg = install_ + "configuration\\";
  // The move aside to Old succeeded and only then was the move of New into place attempted.
  expectLogInOrder(
      {"MSG : Successfully renamed " + cfg + "VELKScheduler.ini to" + cfg + "Old_VELKScheduler.ini",
       "MSG : Renaming " + install_ + "Configuration\\New_VELKScheduler.inito" + install_ +
           "Configuration\\VELKScheduler.ini"});
  EXPECT_TRUE(logHasPrefix(
      " ERR : while renaming New_VELKScheduler.ini to VELKScheduler.ini Error :--> "));
  // Both side files are left after the failure, Old holding the moved-aside table and New the
  // renumbered content.
  EXPECT_TRUE(zt::exists(oldFile()));
  EXPECT_TRUE(zt::exists(newFile()));
  // Old may carry the read-only mode of the table it came from, so it is made writable again so
  // that removing it later is not refused.
  if (zt::exists(oldFile())) makeWritable(oldFile());
}

// A leftover side file that cannot be removed takes the error path: the
// table returns to the run's backup.
TEST_F(Renumber, ErrorPathRestoresTheBackup) {
  // The table holds an extra section 4 that the backup lacks, so restoring from the backup can be
  // told apart from leaving the table as it was.
  zt::writeFile(table(), sectionText("1", kA) + sectionText("4", kNew));
  zt::writeFile(backup(), sectionText("1", kA));
  // New is a folder with a file inside, so the leftover-file deletion fails and the procedure
  // takes its error path.
  zt::makeDirs(newFile());
  zt::writeFile(newFile() + "\\inside.txt", "x");
  ReGenSCHDFile();
  // After the restore the table holds only section 1, the backup's content.
  EXPECT_EQ(tableBytes(), sectionText("1", kA));
  EXPECT_FALSE(run().success);
  EXPECT_TRUE(logHasPrefix("ERR : Error in ReGenSCHDFile() "));
  // This procedure logs "copying" in lower case, unlike the adder and deleter, which log
  // "Copying".
  expectLogInOrder({"MSG : copying Bkp_VELKScheduler.ini to VELKScheduler.ini", "",
                    stars("End Of Renumbering VELKScheduler.ini")});
  // The first 17 characters are the prefix "VELKScheduler : " plus one space; the description
  // after them depends on the platform's error, so only its presence is checked.
  EXPECT_EQ(run().summary.compare(0, 17, "VELKScheduler :  "), 0);
  EXPECT_GT(run().summary.size(), 17u);
}

}  // namespace
}  // namespace zuvoze::merger::testing
