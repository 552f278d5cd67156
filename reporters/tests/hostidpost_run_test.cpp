// hostidpost run end to end: the install-status message in its three cases as
// the far end receives it, the retries, WebPostStatus.txt and the run log.
#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "reporter_fixture.h"
#include "selfsigned_server.h"
#include "zuvoze/platform/message.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace zuvoze::testing {
namespace {

// Registry path of the key whose NumHostID value is reported and compared with the identifier
// passed on the command line.
const char* const kWebSvc = "SOFTWARE\\LogMeIn\\V5\\WebSvc";

// Fixture for hostidpost runs: it builds the expected status message and page address from the far
// end's base URL.
class HostIdPostRun : public ReporterRun {
 protected:
  std::string address() const { return farEnd_.baseUrl() + "/tfr_wplmiagntinstallstatus.asp"; }
  // Builds the expected message; proxy is NO in every expected message, and status carries the
  // outcome of comparing the registry identifier with the passed one.
  static std::string message(const std::string& regid, const std::string& type,
                             const std::string& numhostid, const std::string& status) {
    return xmlDeclaration() + "<wplmiagntinstallstatus><regid>" + regid + "</regid><regtype>" + type +
           "</regtype><numhostid>" + numhostid + "</numhostid><proxy>NO</proxy><status>" + status +
           "</status></wplmiagntinstallstatus>";
  }
};

// One table row: a trace name, the command line, a registry setup, and the numhostid and status
// the message must carry.
struct MessageCase {
  const char* name;
  const char* args;
  std::function<void(TestRegistry&)> setup;
  const char* numhostid;
  const char* status;
};

TEST_F(HostIdPostRun, ReportsTheInstallStatusOfEachCase) {
  // Status is FAILED when no identifier is found (numhostid becomes "0") or when the registry
  // identifier equals the command line up to its first comma; the comparison respects letter case,
  // so "abc123" against "ABC123" gives SUCCESS.
  const MessageCase cases[] = {
      {"no LogMeIn key", "", [](TestRegistry&) {}, "0", "FAILED"},
      {"identifier of blanks only", "",
       [](TestRegistry& r) { r.setString(kWebSvc, "NumHostID", "   ", kHostIdView); }, "0", "FAILED"},
      {"same identifier, rest after the comma ignored", "123456789,other,x",
       [](TestRegistry& r) { r.setString(kWebSvc, "NumHostID", "123456789", kHostIdView); }, "123456789",
       "FAILED"},
      {"identifier differing in letter case only", "abc123",
       [](TestRegistry& r) { r.setString(kWebSvc, "NumHostID", "ABC123", kHostIdView); }, "ABC123", "SUCCESS"},
      {"empty command line, 32-bit number", "",
       [](TestRegistry& r) { r.setDword(kWebSvc, "NumHostID", 305419896, kHostIdView); }, "305419896",
       "SUCCESS"},
      {"string cut at its NUL", "77",
       [](TestRegistry& r) {
         // The value is nine bytes with a NUL after "881"; reading stops at the first NUL, and 881
         // differs from the passed 77, which gives SUCCESS.
         r.setRaw(kWebSvc, "NumHostID", plat::kRegSz, std::string("881\0tail\0", 9), kHostIdView);
       },
       "881", "SUCCESS"},
      {"only in the 32-bit view: read by the fallback as a signed number", "",
       [](TestRegistry& r) {
         // The value 4294967295 exists only in the 32-bit view; the fallback read takes it as a
         // signed 32-bit number, which gives "-1".
         r.setDword(kWebSvc, "NumHostID", 4294967295u, plat::RegView::View32);
       },
       "-1", "SUCCESS"},
  };
  for (const MessageCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Both registry views are cleared before each case so that a value from an earlier case cannot
    // remain.
    plat::regDeleteTree(plat::hklm(), "SOFTWARE\\LogMeIn", kHostIdView);
    plat::regDeleteTree(plat::hklm(), "SOFTWARE\\LogMeIn", plat::RegView::View32);
    c.setup(registry_);
    farEnd_.script({{true, "OK"}});
    // The far end keeps requests across runs, so each case counts from the size it had before its
    // own run.
    size_t before = farEnd_.received().size();
    run("hostidpost", c.args);
    std::vector<Received> got = farEnd_.received();
    ASSERT_EQ(before + 1, got.size());
    // regid 4711 and regtype 2 come from the fixture's default registration.
    EXPECT_EQ(message("4711", "2", c.numhostid, c.status), got.back().xml);
    EXPECT_EQ(address(), got.back().address);
#ifndef _WIN32
    EXPECT_EQ("text/xml; charset=windows-1252", got.back().contentType);
#endif
    // WebPostStatus.txt reports whether the post went through, so it says SUCCESS even in cases
    // whose message status is FAILED.
    EXPECT_EQ("SUCCESS\r\n", readFile(instFile("WebPostStatus.txt")));
  }
}

TEST_F(HostIdPostRun, WritesTheRunLogLineByLineAndMovesIt) {
  registry_.setString(kWebSvc, "NumHostID", "222", kHostIdView);
  // A stale status file must be deleted and then rewritten by the run.
  writeFile(instFile("WebPostStatus.txt"), "stale");
  farEnd_.script({{true, "Thanks"}});
  // From "111,9" only 111 is used: it appears in the "Passed" line and in the comparison line.
  EXPECT_EQ(0, run("hostidpost", "111,9").exitCode);
  std::string name;
  std::string log = movedLog("hostidpost", &name);
  // The clock is not fixed here, so only the shape of the name is checked: the tool, an underscore
  // and a 14-digit stamp.
  EXPECT_TRUE(std::regex_match(name, std::regex("hostidpost_[0-9]{14}\\.txt"))) << name;
  const std::string xml = message("4711", "2", "222", "SUCCESS");
  const std::string stars(80, '*'), dashes(80, '-');
  // The whole log is compared line by line and verbatim, wording included.
  std::vector<std::string> expected = {
      stars,
      "MSG : Application started...",
      "MSG : Opening Registry key SOFTWARE\\ZUVOZE",
      "MSG : InstallationPath :: " + inst_,
      "MSG : REGID :: 4711",
      "MSG : RegType :: 2",
      "MSG : End ZUVOZE Registry",
      "MSG : ZUVOZE PAth " + instPathHeld(),
      "MSG : Deleging WebPostStatus.txt file",
      "MSG : NumHostID Passed : --> 111",
      "MSG : MSG : Calling subExecute()function",
      "MSG : Reading the registry for data needed to create xml.",
      "MSG : Opening Registry key SOFTWARE\\LogMeIn\\V5\\WebSvc",
      "MSG : Registry Found SOFTWARE\\LogMeIn\\V5\\WebSvc",
      "MSG : NumHostID :: 222",
      "MSG : Completed reading  the registry.",
      "MSG : Previous NumHostID[ 111 ] and Current NumHostID[ 222 ] .",
      "MSG : Trying to web post string",
      "MSG : webpost successfully",
      "MSG : webpost String is :" + xml,
      "MSG : Webpost Return String : Thanks",
      dashes,
      "MSG : Application stopped",
      dashes,
  };
  EXPECT_EQ(expected, logTexts(log));
  // Every line ends with CR LF; a written line starts with the 12-hour stamp.
  EXPECT_EQ(std::string::npos, std::regex_replace(log, std::regex("\r\n"), "").find('\n'));
  // The stamp has two-digit fields and AM or PM, followed by a tab; each split line keeps its
  // trailing CR because the split is on LF only.
  std::regex stamp("[0-9]{2}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} (AM|PM)\tMSG : Application started\\.\\.\\.\r");
  bool found = false;
  for (const std::string& line : support::splitAt(log, '\n')) found = found || std::regex_match(line, stamp);
  EXPECT_TRUE(found) << log;
  EXPECT_EQ("SUCCESS\r\n", readFile(instFile("WebPostStatus.txt")));
}

TEST_F(HostIdPostRun, RetriesUntilTheSecondAttemptSucceeds) {
  registry_.setString(kWebSvc, "NumHostID", "5", kHostIdView);
  // Retrying stops at the first success, so there are two tries and one success line.
  farEnd_.script({{false, "busy"}, {true, "done"}});
  run("hostidpost", "");
  ASSERT_EQ(2u, farEnd_.received().size());
  std::vector<std::string> texts = logTexts(movedLog("hostidpost"));
  EXPECT_EQ(2, std::count(texts.begin(), texts.end(), "MSG : Trying to web post string"));
  EXPECT_EQ(1, std::count(texts.begin(), texts.end(), "MSG : webpost successfully"));
  EXPECT_EQ(1, std::count(texts.begin(), texts.end(), "MSG : Webpost Return String : done"));
  EXPECT_EQ("SUCCESS\r\n", readFile(instFile("WebPostStatus.txt")));
}

TEST_F(HostIdPostRun, GivesUpAfterThreeFailedAttempts) {
  registry_.setString(kWebSvc, "NumHostID", "5", kHostIdView);
  // The failing reply answers every attempt, and hostidpost gives up after three.
  farEnd_.script({{false, "busy"}});
  run("hostidpost", "");
  EXPECT_EQ(3u, farEnd_.received().size());
  std::vector<std::string> texts = logTexts(movedLog("hostidpost"));
  EXPECT_EQ(3, std::count(texts.begin(), texts.end(), "MSG : Trying to web post string"));
  EXPECT_EQ(1, std::count(texts.begin(), texts.end(), "ERR : Webpost Failed"));
  // The request is logged once, not once per attempt; its status is SUCCESS because 5 differs from
  // the empty command line.
  EXPECT_EQ(1, std::count(texts.begin(), texts.end(),
                          "MSG : webpost String is :" + message("4711", "2", "5", "SUCCESS")));
  EXPECT_EQ("FAILED\r\n", readFile(instFile("WebPostStatus.txt")));
}

TEST_F(HostIdPostRun, EscapesTheRegistryValuesInTheMessage) {
  registry_.setString("SOFTWARE\\ZUVOZE", "REGID", "47&<11>");
  registry_.setString("SOFTWARE\\ZUVOZE", "Type", "\"a'");
  registry_.setString(kWebSvc, "NumHostID", "x<y", kHostIdView);
  farEnd_.script({{true, ""}});
  run("hostidpost", "");
  ASSERT_EQ(1u, farEnd_.received().size());
  // The registry's REGID, Type and NumHostID values are escaped, while the fixed NO and SUCCESS
  // pass through unchanged.
  EXPECT_EQ(message("47&amp;&lt;11&gt;", "&quot;a&apos;", "x&lt;y", "SUCCESS"),
            farEnd_.received()[0].xml);
#ifdef ZUVOZE_TEST_XML_PARSER
  // The parser reads the original characters back from the escaped ones.
  EXPECT_EQ((std::vector<std::string>{"root=wplmiagntinstallstatus", "regid=47&<11>", "regtype=\"a'",
                                      "numhostid=x<y", "proxy=NO", "status=SUCCESS"}),
            parsedElements(farEnd_.received()[0].xml));
#endif
}

// A host identifier with a control character and a letter of the code page
// still gives a message an XML parser reads.
TEST_F(HostIdPostRun, AMessageWithControlCharactersAndAccentsIsWellFormed) {
  // The byte 0xE9 leaves as &#233;, and the control byte 0x02 becomes '?'.
  registry_.setString("SOFTWARE\\ZUVOZE", "Type", "caf\xe9\x02");
  // The literal is split so that "3" is not read as part of the hex escape; the byte 0x1F becomes
  // '?'.
  registry_.setString(kWebSvc, "NumHostID", "12\x1f" "3", kHostIdView);
  farEnd_.script({{true, ""}});
  run("hostidpost", "");
  ASSERT_EQ(1u, farEnd_.received().size());
  EXPECT_EQ(message("4711", "caf&#233;?", "12?3", "SUCCESS"), farEnd_.received()[0].xml);
#ifdef ZUVOZE_TEST_XML_PARSER
  EXPECT_EQ((std::vector<std::string>{"root=wplmiagntinstallstatus", "regid=4711", "regtype=caf\xc3\xa9?",
                                      "numhostid=12?3", "proxy=NO", "status=SUCCESS"}),
            parsedElements(farEnd_.received()[0].xml));
#endif
}

TEST_F(HostIdPostRun, CreatesItsLogFolderWhenMissing) {
  std::string bare = tmp_.sub("bare");
  farEnd_.script({{true, "ok"}});
  // The tool runs from bare, which has no ApplicationLog; its log still ends up in the
  // installation folder's ApplicationLog, and none remains under bare.
  run("hostidpost", "", {}, "", bare);
  EXPECT_EQ(std::vector<std::string>{}, listDir(bare + sep() + "ApplicationLog"));
  std::vector<std::string> logs = listDir(inst_ + sep() + "ApplicationLog");
  ASSERT_EQ(1u, logs.size());
  EXPECT_EQ(1u, farEnd_.received().size());
}

TEST_F(HostIdPostRun, WithoutAgentRegistrationClosesTheLogAndPostsNothing) {
  TestRegistry empty({"SOFTWARE\\ZUVOZE"});
  std::string cwd = tmp_.sub("cwd");
  makeDirs(cwd + sep() + "ApplicationLog");
  farEnd_.script({{true, "ok"}});
  // Without a registration the run ends early with exit code 1.
  EXPECT_EQ(1, run("hostidpost", "", {}, cwd).exitCode) << "no registration ends the run early";
  EXPECT_TRUE(farEnd_.received().empty());
  EXPECT_FALSE(exists(cwd + sep() + "WebPostStatus.txt"));
  // No status file is deleted or written anywhere.
  EXPECT_FALSE(exists(instFile("WebPostStatus.txt")));
  // The program folder's ApplicationLog stays empty because the log was moved out of it.
  EXPECT_EQ(std::vector<std::string>{}, listDir(prog_ + sep() + "ApplicationLog"));
  std::vector<std::string> logs = listDir(cwd + sep() + "ApplicationLog");
  ASSERT_EQ(1u, logs.size()) << "the log moves to ApplicationLog of the current folder";
  std::string log = readFile(cwd + sep() + "ApplicationLog" + sep() + logs[0]);
  // ERRDesc is the padded system message that paddedSystemMessage produces, compared exactly,
  // including the closing CR LF.
  EXPECT_NE(std::string::npos,
            log.find("\tERR : Unable to locate VelkMobile registry entries for SOFTWARE\\ZUVOZE. "
                     "ERRDesc : " + plat::paddedSystemMessage(2) + "\r\n"));
  std::vector<std::string> texts = logTexts(log);
  ASSERT_GE(texts.size(), 4u);
  // The path line, with its path empty, comes just before the closing block of dashes, stop line
  // and dashes, so the run closes its log right after logging the path.
  EXPECT_EQ("MSG : ZUVOZE PAth ", texts[texts.size() - 4]);
  EXPECT_EQ("MSG : Application stopped", texts[texts.size() - 2]);
}

TEST_F(HostIdPostRun, RunFromTheInstallationFolderKeepsItsLogThere) {
  farEnd_.script({{true, "ok"}});
  // With the installation folder as the program folder, the log's folder and its destination are
  // the same, so the closed log stays there.
  run("hostidpost", "", {}, "", inst_);
  std::vector<std::string> logs = listDir(inst_ + sep() + "ApplicationLog");
  ASSERT_EQ(1u, logs.size());
  std::vector<std::string> texts = logTexts(readFile(inst_ + sep() + "ApplicationLog" + sep() + logs[0]));
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ("MSG : Application stopped", texts[texts.size() - 2]);
}

// With an empty installation path the log's destination is the relative
// ApplicationLog folder, which for a run from the program folder is the folder
// the log already lies in: both tools leave it there, whole.
TEST_F(ReporterRun, AnEmptyInstallationPathLeavesTheLogWholeWhereItIs) {
  registry_.setString("SOFTWARE\\ZUVOZE", "InstallationPath", "");
  farEnd_.script({{true, "ok"}});
  for (const std::string tool : {"hostidpost", "grantpost"}) {
    SCOPED_TRACE(tool);
    run(tool, "7");
    std::vector<std::string> logs;
    // Both tools' logs share the folder, so only the names with this tool's prefix are counted.
    for (const std::string& name : listDir(prog_ + sep() + "ApplicationLog")) {
      if (name.rfind(tool + "_", 0) == 0) logs.push_back(name);
    }
    ASSERT_EQ(1u, logs.size());
    std::vector<std::string> texts =
        logTexts(readFile(prog_ + sep() + "ApplicationLog" + sep() + logs[0]));
    ASSERT_GE(texts.size(), 4u);
    // texts[1] is the line right after the stars line.
    EXPECT_EQ("MSG : Application started...", texts[1]);
    EXPECT_EQ("MSG : Application stopped", texts[texts.size() - 2]);
  }
}

#ifndef _WIN32
// Natively the clock of both runs is fixed to the same second.
TEST_F(HostIdPostRun, RunsInTheSameSecondShareOneLog) {
  // Both runs get the same fixed second, so they build the same log name.
  const std::vector<std::pair<std::string, std::string>> clock = {
      {"LD_PRELOAD", "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1"},
      {"FAKETIME", "@2026-02-01 09:05:03"}, {"TZ", "UTC"}};
  farEnd_.script({{true, "ok"}});
  run("hostidpost", "first", clock);
  // The second run writes into the file the first one produced, adding to it.
  run("hostidpost", "second", clock);
  std::string name;
  std::vector<std::string> texts = logTexts(movedLog("hostidpost", &name));
  EXPECT_EQ("hostidpost_02012026090503.txt", name);
  // There are two start lines, and each passed identifier is logged once.
  EXPECT_EQ(2, std::count(texts.begin(), texts.end(), "MSG : Application started..."));
  EXPECT_EQ(1, std::count(texts.begin(), texts.end(), "MSG : NumHostID Passed : --> first"));
  EXPECT_EQ(1, std::count(texts.begin(), texts.end(), "MSG : NumHostID Passed : --> second"));
  EXPECT_EQ("MSG : Application stopped", texts[texts.size() - 2]);
}

// A server whose certificate does not verify is connected to on every
// attempt but receives no data at all; the run says FAILED.
TEST_F(HostIdPostRun, SendsNothingToAServerWhoseCertificateDoesNotVerify) {
  registry_.setString(kWebSvc, "NumHostID", "5", kHostIdView);
  SelfSignedServer tls(tmp_);
  setBaseUrl(tls.baseUrl());
  run("hostidpost", "");
  // There are three connections, one per attempt, and none of them carries request data.
  expectConnectionsWithoutData(tls, 3);
  EXPECT_EQ("FAILED\r\n", readFile(instFile("WebPostStatus.txt")));
  std::vector<std::string> texts = logTexts(movedLog("hostidpost"));
  EXPECT_EQ(3, std::count(texts.begin(), texts.end(), "MSG : Trying to web post string"));
  EXPECT_EQ(1, std::count(texts.begin(), texts.end(), "ERR : Webpost Failed"));
}
#endif

#ifdef _WIN32
TEST_F(HostIdPostRun, AnyOtherComponentErrorEndsTheRunAtOnce) {
  registry_.setString(kWebSvc, "NumHostID", "5", kHostIdView);
  // An error raised by the component stops the run after one request, with exit code 1 and no
  // retries.
  farEnd_.script({Reply::raising("800A0006 Overflow")});
  EXPECT_EQ(1, run("hostidpost", "").exitCode);
  EXPECT_EQ(1u, farEnd_.received().size());
  EXPECT_EQ("FAILED\r\n", readFile(instFile("WebPostStatus.txt")));
  EXPECT_EQ(std::vector<std::string>{}, listDir(inst_ + sep() + "ApplicationLog"));
  std::vector<std::string> logs = listDir(prog_ + sep() + "ApplicationLog");
  // The log stays unclosed in the program folder's ApplicationLog.
  ASSERT_EQ(1u, logs.size()) << "the log is neither closed nor moved";
  std::vector<std::string> texts =
      logTexts(readFile(prog_ + sep() + "ApplicationLog" + sep() + logs[0]));
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ("MSG : error in webpost : stub third output: stub second output Err.num 6 ERR DESC "
            "Overflow line no .70",
            texts.back());
}

TEST_F(HostIdPostRun, TheComponentRecordsItsNineArguments) {
  registry_.setString(kWebSvc, "NumHostID", "5", kHostIdView);
  farEnd_.script({{true, "ok"}});
  run("hostidpost", "");
  ASSERT_EQ(1u, farEnd_.received().size());
  // The stub records the nine arguments it received as one raw string, compared exactly: the
  // message, a flag and the page address among them.
  EXPECT_EQ("&" + message("4711", "2", "5", "SUCCESS") + "\t=false\t&" + address() +
                "\t=\t=\t&\t&\t&\t&",
            farEnd_.received()[0].raw);
}

// The component is not registered: the run registers Quillon.dll of the
// installation folder (whose path has a blank) and creates it again.
TEST_F(HostIdPostRun, RegistersTheComponentWhenItCannotBeCreated) {
  registry_.setString(kWebSvc, "NumHostID", "5", kHostIdView);
  farEnd_.script({{true, "ok"}});
  // The stub is unregistered, and then copied into the installation folder under the name the run
  // registers when creation fails.
  FarEnd::registerStub(false);
  ASSERT_EQ(0u, plat::copyFile(FarEnd::stubDll(), instFile("Quillon.dll")));
  run("hostidpost", "", {{"ZUVOZE_SLEEP_SCALE", "40"}});
  EXPECT_EQ(1u, farEnd_.received().size());
  EXPECT_EQ("SUCCESS\r\n", readFile(instFile("WebPostStatus.txt")));
  // Registration is restored so that later tests can create the component.
  FarEnd::registerStub(true);
}

TEST_F(HostIdPostRun, GivesUpWhenRegistrationDoesNotHelp) {
  registry_.setString(kWebSvc, "NumHostID", "5", kHostIdView);
  // Registration is restored right after the run, before any expectation, so that a failing check
  // cannot leave the stub unregistered.
  FarEnd::registerStub(false);
  run("hostidpost", "");
  FarEnd::registerStub(true);
  EXPECT_TRUE(farEnd_.received().empty());
  EXPECT_EQ("FAILED\r\n", readFile(instFile("WebPostStatus.txt")));
  std::vector<std::string> texts = logTexts(movedLog("hostidpost"));
  // After three registrations the run gives up without sending any request and reports FAILED.
  EXPECT_EQ(1, std::count(texts.begin(), texts.end(),
                          "ERR : Unable to create the web-post component Quillon.WebPost after 3 "
                          "registrations"));
  EXPECT_EQ(1, std::count(texts.begin(), texts.end(), "ERR : Webpost Failed"));
}

// An old status file that another process holds open cannot be deleted: the
// run ends there with its error line, posts nothing and leaves its log.
TEST_F(HostIdPostRun, AnOldStatusFileThatCannotBeDeletedEndsTheRun) {
  registry_.setString(kWebSvc, "NumHostID", "5", kHostIdView);
  writeFile(instFile("WebPostStatus.txt"), "stale");
  farEnd_.script({{true, "ok"}});
  // Sharing only reading keeps other opens with delete access from succeeding, so the run cannot
  // delete the file while this handle stays open.
  HANDLE held = CreateFileA(instFile("WebPostStatus.txt").c_str(), GENERIC_READ, FILE_SHARE_READ,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, held);
  run("hostidpost", "");
  // The handle is released once the run has ended.
  CloseHandle(held);
  EXPECT_TRUE(farEnd_.received().empty());
  // The stale content shows the file was neither deleted nor rewritten.
  EXPECT_EQ("stale", readFile(instFile("WebPostStatus.txt")));
  std::vector<std::string> logs = listDir(prog_ + sep() + "ApplicationLog");
  ASSERT_EQ(1u, logs.size()) << "the log is neither closed nor moved";
  std::vector<std::string> texts =
      logTexts(readFile(prog_ + sep() + "ApplicationLog" + sep() + logs[0]));
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ("MSG : Deleging WebPostStatus.txt file", texts[texts.size() - 2]);
  // A prefix check: the last line is the error caught in Main, right after the deleting line.
  EXPECT_EQ(0u, texts.back().rfind("ERR : Main ()- 32-", 0)) << texts.back();
}

// A component created without its type library registered fails when the
// method's name is looked up: that counts as "not registered", not as a
// missing method, so the run registers it again instead of ending at once.
TEST_F(HostIdPostRun, ATypeLibraryMissingAtTheCallLeadsToRegistration) {
  registry_.setString(kWebSvc, "NumHostID", "5", kHostIdView);
  farEnd_.script({{true, "ok"}});
  // The environment value makes the stub fail the lookup of the method's name with this code.
  run("hostidpost", "", {{"QUILLON_STUB_NAMES_ERROR", "8002801D"}});
  // Each registration attempt ends the same way, so no request is ever sent.
  EXPECT_TRUE(farEnd_.received().empty());
  EXPECT_EQ("FAILED\r\n", readFile(instFile("WebPostStatus.txt")));
  std::vector<std::string> texts = logTexts(movedLog("hostidpost"));
  EXPECT_EQ(1, std::count(texts.begin(), texts.end(),
                          "ERR : Unable to create the web-post component Quillon.WebPost after 3 "
                          "registrations"));
  EXPECT_EQ(1, std::count(texts.begin(), texts.end(), "ERR : Webpost Failed"));
}
#endif

}  // namespace
}  // namespace zuvoze::testing
