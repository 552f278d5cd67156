// The shared modules of the reporters, in process: the agent-key reader and
// the registry readers, the address lookup, the operating-system code and the
// web-post channel with a scripted component.
#include <gtest/gtest.h>

#include <deque>

#include "reporters/common/reporters.h"
#include "reporter_fixture.h"
#include "zuvoze/platform/message.h"
#include "zuvoze/platform/osversion.h"
#include "zuvoze/platform/process.h"
#include "zuvoze/platform/sleep.h"
#include "zuvoze/platform/webpost.h"

namespace zuvoze::testing {
namespace {

using namespace zuvoze::reporters;

// Each test starts as hostidpost with a fresh log; TearDown closes that log and clears every test
// hook, since the web-post and sleep hooks capture a ScriptedComponent that is destroyed with its
// test.
class ModulesTest : public ::testing::Test {
 protected:
  void SetUp() override { start(Tool::HostIdPost); }
  void TearDown() override {
    runState().log.close();
    plat::setSleepForTest(nullptr);
    plat::setWebPostFactoryForTest(nullptr);
    plat::setOsVersionForTest(nullptr);
    plat::setProgramStartForTest(nullptr);
  }
  // initRun switches the tool, and writeFile empties the log before it is reopened for appending,
  // so calling start mid-test leaves only the new run's lines to check.
  void start(Tool tool) {
    initRun(tool);
    logPath_ = tmp_.sub("run.log");
    writeFile(logPath_, "");
    ASSERT_EQ(0u, runState().log.open(logPath_, plat::TextStream::Mode::Append));
  }
  // Lines with the text up to the first TAB cut off, so the comparisons ignore time stamps.
  std::vector<std::string> log() { return logTexts(readFile(logPath_)); }

  TempDir tmp_;
  TestRegistry registry_{{"SOFTWARE\\ZUVOZE", "SOFTWARE\\LogMeIn"}};
  std::string logPath_;
};

// Platform 2 maps major.minor to NT, 2000, XP, 2003 or 2008, and platform 1 maps 4.0, 4.10 and
// 4.90 to 95, 98 and ME; any other triple, such as 2/6.1, 1/4.3 or platform 0, gives the empty
// code.
TEST(OsCode, FollowsThePlatformAndVersion) {
  struct {
    uint32_t platform, major, minor;
    const char* code;
  } cases[] = {{2, 3, 51, "NT"}, {2, 4, 0, "NT"},  {2, 5, 0, "2000"}, {2, 5, 1, "XP"},
               {2, 5, 2, "2003"}, {2, 6, 0, "2008"}, {2, 6, 1, ""},     {2, 10, 0, ""},
               {1, 4, 0, "95"},  {1, 4, 10, "98"},  {1, 4, 90, "ME"},  {1, 4, 3, ""},
               {0, 5, 0, ""}};
  // The streamed triple names the failing row.
  for (const auto& c : cases) {
    EXPECT_EQ(c.code, osCodeFor(c.platform, c.major, c.minor))
        << c.platform << " " << c.major << "." << c.minor;
  }
}

// With the version hook answering 0 and NT 5.0 the name is "2000"; a hook answering 50 gives an
// empty name and one log line, which for hostidpost begins "ERR : getOSName () -50" and carries
// "Error Ln no.10".
TEST_F(ModulesTest, OsNameAndItsErrorLineDifferByTool) {
  plat::setOsVersionForTest([](plat::OsVersion* v) {
    v->platformId = plat::kOsPlatformNT;
    v->major = 5;
    v->minor = 0;
    return 0u;
  });
  EXPECT_EQ("2000", getOSName());
  plat::setOsVersionForTest([](plat::OsVersion*) { return 50u; });
  EXPECT_EQ("", getOSName());
  std::vector<std::string> lines = log();
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ(0u, lines[0].rfind("ERR : getOSName () -50", 0)) << lines[0];
  EXPECT_NE(std::string::npos, lines[0].find("Error Ln no.10"));

  // Grantpost writes the same failure without the "ERR : " prefix, its line holding a TAB then "50
  // ".
  start(Tool::GrantPost);
  EXPECT_EQ("", getOSName());
  std::string raw = readFile(logPath_);
  EXPECT_EQ(std::string::npos, raw.find("ERR : ")) << "grantpost writes its own line: " << raw;
  EXPECT_NE(std::string::npos, raw.find("\t50 ")) << raw;
}

// fncTrimNull stops at the first NUL, xmlEscape replaces the five XML special characters and
// nothing else, leadingNumber skips leading blanks and gives 0 when no digit follows, and
// firstField keeps everything before the first comma, blanks included.
TEST(TextHelpers, TrimNullEscapeAndLeadingNumber) {
  EXPECT_EQ("ab", fncTrimNull(std::string("ab\0cd", 5)));
  EXPECT_EQ("abc", fncTrimNull("abc"));
  EXPECT_EQ("plain value 1-2_3", xmlEscape("plain value 1-2_3"));
  EXPECT_EQ("&amp;&lt;&gt;&quot;&apos;", xmlEscape("&<>\"'"));
  EXPECT_EQ(0, leadingNumber(""));
  EXPECT_EQ(0, leadingNumber("abc"));
  EXPECT_EQ(12, leadingNumber("  12abc"));
  EXPECT_EQ("a", firstField("a,b,c"));
  EXPECT_EQ(" a b", firstField(" a b"));
}

TEST_F(ModulesTest, AgentKeyReaderFillsTheIdentity) {
  struct {
    const char* stored;
    const char* held;
  } paths[] = {{"C:\\Agent", "C:\\Agent\\"},
               {"C:\\Agent\\", "C:\\Agent\\"},
               {"", ""},
               {"C:\\Agent\\  ", "C:\\Agent\\  "},
               {"   ", "   "}};
  for (const auto& p : paths) {
    SCOPED_TRACE(p.stored);
    registry_.setString("SOFTWARE\\ZUVOZE", "InstallationPath", p.stored);
    // Cleared on each row so the previous row's value cannot satisfy the check.
    AgentIdentity = AgentIdentityRecord{};
    EXPECT_TRUE(fncGetRegInfo("SOFTWARE\\ZUVOZE"));
    EXPECT_EQ(p.held, AgentIdentity.InstallationPath);
  }
  // A DWORD REGID is read as its decimal text "77", and a string value stored under "type" with
  // embedded NULs is read up to the first NUL as "T1".
  registry_.setDword("SOFTWARE\\ZUVOZE", "REGID", 77);
  registry_.setRaw("SOFTWARE\\ZUVOZE", "type", plat::kRegSz, std::string("T1\0rest\0", 8));
  // MEMBERID is never set in this test, so its read fails with system message 2; the reader still
  // goes on to SiteId, and grantpost's log holds no "End ZUVOZE Registry" line.
  start(Tool::GrantPost);
  registry_.setString("SOFTWARE\\ZUVOZE", "SiteId", "S9");
  EXPECT_TRUE(fncGetRegInfo("SOFTWARE\\ZUVOZE"));
  EXPECT_EQ("77", AgentIdentity.REGID);
  EXPECT_EQ("T1", AgentIdentity.Type);
  EXPECT_EQ("", AgentIdentity.MEMBERID);
  EXPECT_EQ("S9", AgentIdentity.SiteId) << "values after a missing one are still read";
  std::string raw = readFile(logPath_);
  EXPECT_NE(std::string::npos, raw.find("\tERR : Failed to read Registry key MEMBERID. ERRDesc :: " +
                                        plat::paddedSystemMessage(2) + "\r\n"));
  EXPECT_EQ(std::string::npos, raw.find("End ZUVOZE Registry"));
}

// With the agent key absent the reader returns false, leaves InstallationPath empty and logs the
// opening, the failure with system message 2, and which view it looked in.
TEST_F(ModulesTest, AgentKeyReaderReportsAMissingKey) {
  TestRegistry empty({"SOFTWARE\\ZUVOZE"});
  EXPECT_FALSE(fncGetRegInfo("SOFTWARE\\ZUVOZE"));
  EXPECT_EQ("", AgentIdentity.InstallationPath);
  std::string raw = readFile(logPath_);
  EXPECT_NE(std::string::npos, raw.find("\tMSG : Opening Registry key SOFTWARE\\ZUVOZE\r\n"));
  EXPECT_NE(std::string::npos,
            raw.find("\tERR : Unable to locate VelkMobile registry entries for SOFTWARE\\ZUVOZE. "
                     "ERRDesc : " + plat::paddedSystemMessage(2) + "\r\n"));
  EXPECT_NE(std::string::npos,
            raw.find("\tMSG : Looked for HKEY_LOCAL_MACHINE\\SOFTWARE\\ZUVOZE in the 32-bit "
                     "registry view.\r\n"));
}

// The reader takes the first view in which the key opens: a key present only in the 32-bit view is
// read there, but once the 64-bit key exists without the value, the 32-bit value is not consulted
// and the result is empty.
TEST_F(ModulesTest, ViewProbingReaderUsesTheFirstViewThatOpens) {
  registry_.setString("SOFTWARE\\LogMeIn\\Only32", "V", "from32", plat::RegView::View32);
  EXPECT_EQ("from32", fncReadRegistry(plat::hklm(), "SOFTWARE\\LogMeIn\\Only32", "V", 1));
  registry_.setString("SOFTWARE\\LogMeIn\\Both", "Other", "x", plat::RegView::View64);
  registry_.setString("SOFTWARE\\LogMeIn\\Both", "V", "from32", plat::RegView::View32);
  EXPECT_EQ("", fncReadRegistry(plat::hklm(), "SOFTWARE\\LogMeIn\\Both", "V", 1));
  // Read as type 4, the DWORD 4294967295 comes back as the signed value "-1"; asked as type 7 the
  // same value gives the empty string.
  registry_.setDword("SOFTWARE\\LogMeIn\\Both", "N", 4294967295u, plat::RegView::View64);
  EXPECT_EQ("-1", fncReadRegistry(plat::hklm(), "SOFTWARE\\LogMeIn\\Both", "N", 4));
  EXPECT_EQ("", fncReadRegistry(plat::hklm(), "SOFTWARE\\LogMeIn\\Both", "N", 7));
  registry_.setString("SOFTWARE\\LogMeIn\\Both", "Empty", "", plat::RegView::View64);
  EXPECT_EQ("", fncReadRegistry(plat::hklm(), "SOFTWARE\\LogMeIn\\Both", "Empty", 1));
  EXPECT_EQ("", fncReadRegistry(plat::hklm(), "SOFTWARE\\LogMeIn\\None", "V", 1));
  EXPECT_EQ("", readFile(logPath_)) << "the view-probing reader logs nothing";
}

// Both views are cleared first, so each reader fails: "Registry Not Found" is logged once and the
// "Unable to locate" line twice.
TEST_F(ModulesTest, HostIdentifierReadersPerTool) {
  const std::string key = "SOFTWARE\\LogMeIn\\V5\\WebSvc";
  for (Tool tool : {Tool::HostIdPost, Tool::GrantPost}) {
    SCOPED_TRACE(tool == Tool::HostIdPost ? "hostidpost" : "grantpost");
    plat::regDeleteTree(plat::hklm(), "SOFTWARE\\LogMeIn", plat::RegView::View64);
    plat::regDeleteTree(plat::hklm(), "SOFTWARE\\LogMeIn", plat::RegView::View32);
    start(tool);
    EXPECT_FALSE(fncGetNumHostID2000(key));
    EXPECT_FALSE(fncGetNumHostID(key));
    std::string raw = readFile(logPath_);
    const std::string notFound = "\tMSG : Registry Not Found " + key + "\r\n";
    const std::string unable = "\tERR : Unable to locate registry entries for " + key +
                               ". ERRDesc : " + plat::paddedSystemMessage(2) + "\r\n";
    size_t first = raw.find(unable);
    EXPECT_NE(std::string::npos, raw.find(notFound));
    ASSERT_NE(std::string::npos, first);
    // Searching from just past the first match proves the line appears twice.
    EXPECT_NE(std::string::npos, raw.find(unable, first + 1)) << "both readers report it";
    EXPECT_EQ("", AgentIdentity.NumHostID);

    // Each reader finds the value in the view it opens: hostidpost's older-system
    // reader the process's own (32-bit) view, grantpost's and the full-access
    // reader the 64-bit one.
    const plat::RegView view2000 =
        tool == Tool::HostIdPost ? plat::RegView::View32 : plat::RegView::View64;
    // Written only in the view the older-system reader opens for this tool, so a success shows
    // that reader used that view.
    registry_.setDword(key, "NumHostID", 31337, view2000);
    start(tool);
    EXPECT_TRUE(fncGetNumHostID2000(key));
    EXPECT_EQ("31337", AgentIdentity.NumHostID);
    // For hostidpost this lands in the other view from 31337; for grantpost it overwrites the same
    // value, and the full-access reader returns "abc" either way.
    registry_.setString(key, "NumHostID", "abc", plat::RegView::View64);
    EXPECT_TRUE(fncGetNumHostID(key));
    EXPECT_EQ("abc", AgentIdentity.NumHostID);
    // The two readers log the same three lines, so six are expected in order.
    EXPECT_EQ((std::vector<std::string>{"MSG : Opening Registry key " + key, "MSG : Registry Found " + key,
                                        "MSG : NumHostID :: 31337", "MSG : Opening Registry key " + key,
                                        "MSG : Registry Found " + key, "MSG : NumHostID :: abc"}),
              log());

    // A key that opens without the value still counts as read.
    registry_.setString(key, "Other", "x", plat::RegView::View64);
    // The NumHostID value is deleted while "Other" keeps the key in place, so the open succeeds
    // and only the value read fails.
    plat::RegKey k = 0;
    ASSERT_EQ(0u, plat::regOpenKey(plat::hklm(), key, plat::RegAccess::Full, plat::RegView::View64, &k));
    plat::regDeleteValue(k, "NumHostID");
    plat::regCloseKey(k);
    start(tool);
    EXPECT_TRUE(fncGetNumHostID(key));
    EXPECT_EQ("", AgentIdentity.NumHostID);
    EXPECT_NE(std::string::npos, readFile(logPath_).find("\tERR : Failed to read Registry key NumHostID. ERRDesc :: "));
  }
}

// fncGetURL finds the section case-insensitively, trims blanks and adds a trailing slash only when
// missing; a missing file or a section without URL gives the empty string.
TEST_F(ModulesTest, BaseAddressFromTheConfiguration) {
  std::string inst = tmp_.sub("inst");
  makeDirs(tmp_.sub("inst/Configuration"));
  registry_.setString("SOFTWARE\\ZUVOZE", "InstallationPath", inst);
  EXPECT_EQ("", fncGetURL("wplmiagntinstallstatus")) << "missing file";
  writeFile(tmp_.sub("inst/Configuration/MorvaneDNS.ini"),
            "[wplmiagntinstallstatus]\r\nURL=   https://a.example/x   \r\n"
            "[wplmiinstallpermission]\r\nURL=https://b.example/y/\r\n[other]\r\nHost=h\r\n");
  EXPECT_EQ("https://a.example/x/", fncGetURL("wplmiagntinstallstatus"));
  EXPECT_EQ("https://b.example/y/", fncGetURL("WPLMIINSTALLPERMISSION"));
  EXPECT_EQ("", fncGetURL("other")) << "section without URL";
  // Other keys of the same file are read as stored, with no slash added.
  EXPECT_EQ("h", fncReadINI("other", "Host", tmp_.sub("inst/Configuration/MorvaneDNS.ini")));
}

// A component whose creations and calls answer from scripts.
struct ScriptedComponent {
  std::deque<plat::WebPostError> creations;  // empty: created
  std::deque<std::pair<plat::WebPostError, bool>> calls;  // the last one repeats
  int created = 0;
  int called = 0;
  std::vector<uint32_t> sleeps;

  void install() {
    plat::setWebPostFactoryForTest([this](const std::string& progId,
                                          std::unique_ptr<plat::WebPostObject>* out) {
      EXPECT_EQ("Quillon.WebPost", progId);
      if (!creations.empty()) {
        plat::WebPostError e = creations.front();
        creations.pop_front();
        // A queued error that tests false lets the creation go ahead and counts toward created.
        if (e) return e;
      }
      ++created;
      out->reset(new Object(this));
      return plat::WebPostError{};
    });
    plat::setSleepForTest([this](uint32_t ms) { sleeps.push_back(ms); });
  }

  struct Object : plat::WebPostObject {
    explicit Object(ScriptedComponent* o) : owner(o) {}
    // The channel must pass flag false and empty arg4 and arg5; the answer carries the call's
    // number, so a test can tell which call's answer was kept.
    plat::WebPostError postXMLString(plat::PostXMLArgs& a, bool* result) override {
      ++owner->called;
      EXPECT_FALSE(a.flag);
      EXPECT_EQ("", a.arg4);
      EXPECT_EQ("", a.arg5);
      auto step = owner->calls.front();
      if (owner->calls.size() > 1) owner->calls.pop_front();
      a.answer = "answer " + std::to_string(owner->called);
      a.second = "second";
      a.third = "third";
      *result = step.second;
      return step.first;
    }
    ScriptedComponent* owner;
  };
};

// Hostidpost keeps one component across its attempts while grantpost creates one per attempt; a
// wait of 10000 ms follows each failed call, the last included, so hostidpost's three failing
// calls give three waits and grantpost's five give five.
TEST_F(ModulesTest, ChannelRetriesWithTenSecondWaitsPerTool) {
  struct {
    Tool tool;
    std::vector<bool> results;
    int calls, creations;
    size_t waits;
    const char* status;
  } cases[] = {
      {Tool::HostIdPost, {false, true}, 2, 1, 1, "SUCCESS\r\n"},
      {Tool::GrantPost, {false, true}, 2, 2, 1, "SUCCESS\r\n"},
      {Tool::HostIdPost, {false}, 3, 1, 3, "FAILED\r\n"},
      {Tool::GrantPost, {false}, 5, 5, 5, "FAILED\r\n"},
  };
  AgentIdentity.InstallationPath = tmp_.path() + "\\";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool == Tool::HostIdPost ? "hostidpost" : "grantpost");
    start(c.tool);
    AgentIdentity.InstallationPath = tmp_.path() + "\\";
    ScriptedComponent comp;
    for (bool r : c.results) comp.calls.push_back({plat::WebPostError{}, r});
    comp.install();
    // The run goes on after a failed post; post.success and post.answer hold the last call's
    // result and answer, and WebPostStatus.txt in the installation folder holds SUCCESS or FAILED
    // with CRLF.
    EXPECT_TRUE(subPostXML("<x/>", "http://h/p")) << "a failed post is no reason to end the run";
    EXPECT_FALSE(runState().ended);
    EXPECT_EQ(c.calls, comp.called);
    EXPECT_EQ(c.creations, comp.created);
    EXPECT_EQ(std::vector<uint32_t>(c.waits, 10000), comp.sleeps);
    EXPECT_EQ(c.results.back(), runState().post.success);
    EXPECT_EQ("answer " + std::to_string(c.calls), runState().post.answer);
    EXPECT_EQ(c.status, readFile(tmp_.sub("WebPostStatus.txt")));
  }
}

TEST_F(ModulesTest, ChannelRegistersTheComponentABoundedNumberOfTimes) {
  AgentIdentity.InstallationPath = tmp_.sub("Agent Home") + "\\";
  makeDirs(tmp_.sub("Agent Home"));
  // The registrations are recorded instead of started.
  std::vector<std::string> started;
  // A null exit-code pointer shows the channel starts regsvr32 without waiting on it.
  plat::setProgramStartForTest([&started](const std::string& command, uint32_t timeoutMs,
                                          uint32_t* exitCode) {
    EXPECT_EQ(nullptr, exitCode) << "a registration is not waited for";
    started.push_back(command);
    return 0u;
  });
  {
    ScriptedComponent comp;
    // Two failed creations cost two registrations, each followed by one kWebPostRegisterWaitMs
    // wait, before the third creation succeeds.
    comp.creations = {{plat::kWebPostCannotCreate, "cannot create"},
                      {plat::kWebPostLibNotRegistered, "not registered"}};
    comp.calls = {{plat::WebPostError{}, true}};
    comp.install();
    subPostXML("<x/>", "http://h/p");
    EXPECT_TRUE(runState().post.success);
    EXPECT_EQ(1, comp.created);
    EXPECT_EQ((std::vector<uint32_t>{kWebPostRegisterWaitMs, kWebPostRegisterWaitMs}), comp.sleeps);
  }
  {
    // The type library is missing at the call: registered, and the call repeated.
    ScriptedComponent comp;
    comp.calls = {{{plat::kWebPostLibNotRegistered, "not registered"}, false},
                  {plat::WebPostError{}, true}};
    comp.install();
    subPostXML("<x/>", "http://h/p");
    EXPECT_TRUE(runState().post.success);
    EXPECT_EQ(2, comp.called);
  }
  {
    ScriptedComponent comp;
    // Ten queued failures outnumber the registrations allowed, so the channel gives up after
    // kWebPostRegistrations of them, having created nothing, and writes FAILED.
    for (int i = 0; i < 10; ++i) comp.creations.push_back({plat::kWebPostCannotCreate, "no"});
    comp.install();
    EXPECT_TRUE(subPostXML("<x/>", "http://h/p")) << "giving up ends the post, not the run";
    EXPECT_FALSE(runState().post.success);
    EXPECT_EQ(0, comp.created);
    EXPECT_EQ(std::vector<uint32_t>(kWebPostRegistrations, kWebPostRegisterWaitMs), comp.sleeps);
    EXPECT_EQ("FAILED\r\n", readFile(tmp_.sub("Agent Home/WebPostStatus.txt")));
    std::vector<std::string> lines = log();
    EXPECT_EQ("ERR : Unable to create the web-post component Quillon.WebPost after 3 registrations",
              lines.back());
  }
  plat::setProgramStartForTest(nullptr);
  // 2 + 1 + 3 registrations, each with the quoted path as one argument.
  EXPECT_EQ(std::vector<std::string>(6, "regsvr32 -s \"" + tmp_.sub("Agent Home") + "\\Quillon.dll\""),
            started);
}

// Error 6 is neither of the registration cases, so the post fails, runState().ended is set and the
// status is FAILED; hostidpost's line adds the number, description and "line no .70", while
// grantpost's holds only the component's third and second outputs.
TEST_F(ModulesTest, AnyOtherErrorEndsTheRunWithFailedStatus) {
  for (Tool tool : {Tool::HostIdPost, Tool::GrantPost}) {
    start(tool);
    AgentIdentity.InstallationPath = tmp_.path() + "\\";
    ScriptedComponent comp;
    comp.calls = {{{6, "Overflow"}, false}};
    comp.install();
    EXPECT_FALSE(subPostXML("<x/>", "http://h/p"));
    EXPECT_TRUE(runState().ended);
    EXPECT_EQ("FAILED\r\n", readFile(tmp_.sub("WebPostStatus.txt")));
    std::vector<std::string> lines = log();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(tool == Tool::HostIdPost
                  ? "MSG : error in webpost : third: second Err.num 6 ERR DESC Overflow line no .70"
                  : "MSG : error in webpost : third: second",
              lines.back());
  }
}

// With the installation folder missing the status file cannot be created, so subPostXML fails and
// ends the run without creating the folder; the empty texts around the colon in the log line show
// no call filled the third and second outputs.
TEST_F(ModulesTest, AStatusFileThatCannotBeCreatedEndsThePostBeforeAnyCall) {
  AgentIdentity.InstallationPath = tmp_.sub("missing") + "\\";
  ScriptedComponent comp;
  comp.calls = {{plat::WebPostError{}, true}};
  comp.install();
  EXPECT_FALSE(subPostXML("<x/>", "http://h/p"));
  EXPECT_TRUE(runState().ended);
  EXPECT_FALSE(exists(tmp_.sub("missing")));
  std::vector<std::string> lines = log();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(0u, lines.back().rfind("MSG : error in webpost : :  Err.num 3 ERR DESC ", 0)) << lines.back();
  EXPECT_NE(std::string::npos, lines.back().find(" line no .20"));
}

}  // namespace
}  // namespace zuvoze::testing
