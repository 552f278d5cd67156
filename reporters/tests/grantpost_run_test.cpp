// grantpost run end to end: the permission message with its time element, the
// answer kept in grantpost.txt, the retries and the runs that end early.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "reporter_fixture.h"
#include "selfsigned_server.h"

namespace zuvoze::testing {
namespace {

// Registry path of the key whose NumHostID value fills the numhostid element; tests that want an
// identifier write it with kHostIdView, and tests that leave it unset get the "not found" path.
const char* const kWebSvc = "SOFTWARE\\LogMeIn\\V5\\WebSvc";

// Fixture for grantpost runs: it builds the expected request and page address from the far end's
// base URL, and it makes the time element comparable, because that element depends on the clock at
// the moment of the run.
class GrantPostRun : public ReporterRun {
 protected:
  // Every request must reach this page under the far end's base URL; it is compared exactly with
  // the address the far end recorded.
  std::string address() const { return farEnd_.baseUrl() + "/tfr_wplmiinstallpermission.asp"; }
  // Builds the expected request from the fixture's default identity values, so only the host
  // identifier and the time vary; passing "T" as time matches what withoutTime leaves in a
  // received message.
  static std::string message(const std::string& numhostid, const std::string& time) {
    return xmlDeclaration() + "<wplmiinstallpermission><regid>4711</regid><memberid>m-77</memberid><siteid>site-9"
           "</siteid><regtype>2</regtype><numhostid>" + numhostid + "</numhostid><mndtime>" + time +
           "</mndtime></wplmiinstallpermission>";
  }
  // Natively the clock of the run is fixed with libfaketime.
  std::vector<std::pair<std::string, std::string>> fixedClock() const {
#ifdef _WIN32
    // With no clock override the run uses the real time, so withoutTime can check only the shape
    // of the value.
    return {};
#else
    // Preloading libfaketime with TZ set to UTC makes the tool's local time equal the fixed
    // instant, so the time element and the log file name can be compared exactly.
    return {{"LD_PRELOAD", "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1"},
            {"FAKETIME", "@2026-02-01 09:05:03"}, {"TZ", "UTC"}, {"FAKETIME_DONT_RESET", "1"}};
#endif
  }
  // The message as received, with its time checked (exactly where the clock is
  // fixed) and replaced by "T".
  std::string withoutTime(const std::string& xml) {
    std::smatch m;
    // The capture group holds the raw text between the mndtime tags, which is checked before it is
    // replaced.
    std::regex time("<mndtime>([^<]*)</mndtime>");
    // Without a time element the XML comes back unchanged, so the caller's equality check fails
    // and prints the whole received text.
    if (!std::regex_search(xml, m, time)) return xml;
#ifdef _WIN32
    // Accepts one or two digits for month, day, hour, minute and second and four for the year, so
    // values with or without leading zeros both pass.
    EXPECT_TRUE(std::regex_match(m[1].str(), std::regex("[0-9]{1,2}/[0-9]{1,2}/[0-9]{4} [0-9]{1,2}:[0-9]{1,2}:[0-9]{1,2}")))
        << m[1].str();
#else
    // Under the fixed clock every field must appear without leading zeros, in month/day/year order
    // followed by the time.
    EXPECT_EQ("2/1/2026 9:5:3", m[1].str());
#endif
    // The replacement applies to every time element found, and the captured value has already been
    // checked above.
    return std::regex_replace(xml, time, "<mndtime>T</mndtime>");
  }
};

TEST_F(GrantPostRun, PostsThePermissionRequestAndKeepsTheAnswerExactly) {
  registry_.setString(kWebSvc, "NumHostID", "987", kHostIdView);
  // The answer mixes CR LF with a bare LF and has no final line break, so grantpost.txt must hold
  // it byte for byte, with no line-ending conversion and no added newline.
  const std::string answer = "<permission>YES</permission>\r\nline two\nlast line";
  farEnd_.script({{true, answer}});
  // Only "42", the part before the comma, appears in the log, while the message carries the
  // registry's 987 rather than the passed value.
  run("grantpost", "42,rest", fixedClock());
  std::vector<Received> got = farEnd_.received();
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(message("987", "T"), withoutTime(got[0].xml));
  EXPECT_EQ(address(), got[0].address);
  EXPECT_EQ(answer, readFile(instFile("grantpost.txt")));
  EXPECT_EQ("SUCCESS\r\n", readFile(instFile("WebPostStatus.txt")));

  std::string name;
  // movedLog returns the log's content and stores its file name in name.
  std::string log = movedLog("grantpost", &name);
#ifndef _WIN32
  // The name is the tool, an underscore and the fixed clock as MMDDYYYYHHMMSS; only the native
  // build fixes the clock, so only it can compare the name.
  EXPECT_EQ("grantpost_02012026090503.txt", name);
#endif
  std::vector<std::string> texts = logTexts(log);
  const std::vector<std::string> head = {
      std::string(80, '*'),
      "MSG : Application started...",
      "MSG : Opening Registry key SOFTWARE\\ZUVOZE",
      "MSG : InstallationPath :: " + inst_,
      "MSG : REGID :: 4711",
      "MSG : RegType :: 2",
      "MSG : MEMBERID :: m-77",
      "MSG : SITEID :: site-9",
      "MSG : NumHostID Passed : --> 42",
      "MSG : Reading the registry for NumhostId",
      "MSG : Opening Registry key SOFTWARE\\LogMeIn\\V5\\WebSvc",
      "MSG : Registry Found SOFTWARE\\LogMeIn\\V5\\WebSvc",
      "MSG : NumHostID :: 987",
      "MSG : Completed reading  the registry.",
      "MSG : Webpost URL : " + address(),
  };
  // At least one line must follow the head so that texts[head.size()] exists for the request line.
  ASSERT_GE(texts.size(), head.size() + 1);
  EXPECT_EQ(head, std::vector<std::string>(texts.begin(), texts.begin() + head.size()));
  // The line right after the head is the logged request; it carries the time, so it goes through
  // withoutTime before comparison.
  EXPECT_EQ("MSG : Webpost String : " + message("987", "T"), withoutTime(texts[head.size()]));
  // These lines are searched in the raw log, with the tab after the stamp and the closing CR LF,
  // because the answer's own line breaks would split its line into pieces in logTexts.
  EXPECT_NE(std::string::npos, log.find("\tMSG : webposted successfully\r\n"));
  EXPECT_NE(std::string::npos, log.find("\tMSG : Webpost Return String : " + answer + "\r\n"));
  EXPECT_NE(std::string::npos, log.find("\tMSG : Creating OUTPUT file grantpost.txt\r\n"));
  EXPECT_NE(std::string::npos,
            log.find("\tMSG : Successfully created OUTPUT file grantpost.txt at location : " +
                     instPathHeld() + "\r\n"));
  // The run closes its log with a dashes line, the stop line and another dashes line, so the last
  // three texts must be exactly these.
  std::vector<std::string> tail(texts.end() - 3, texts.end());
  EXPECT_EQ((std::vector<std::string>{std::string(80, '-'), "MSG : Application stopped",
                                      std::string(80, '-')}),
            tail);
}

TEST_F(GrantPostRun, WithoutIdentifierSendsAnEmptyElement) {
  // No NumHostID is set in this test, so the WebSvc key is missing and the identifier is empty.
  farEnd_.script({{true, "ok"}});
  run("grantpost", "", fixedClock());
  ASSERT_EQ(1u, farEnd_.received().size());
  EXPECT_EQ(message("", "T"), withoutTime(farEnd_.received()[0].xml));
  std::vector<std::string> texts = logTexts(movedLog("grantpost"));
  // A missing key is logged once as "not found", and the numhostid element is sent empty rather
  // than left out.
  EXPECT_EQ(1, std::count(texts.begin(), texts.end(), "MSG : NumHostID not found."));
  // rfind with position 0 tests for a prefix: no log line may start with "NumHostID Passed".
  EXPECT_EQ(texts.end(), std::find_if(texts.begin(), texts.end(), [](const std::string& t) {
              return t.rfind("MSG : NumHostID Passed", 0) == 0;
            })) << "an empty command line is not logged";
  EXPECT_EQ(1, std::count(texts.begin(), texts.end(), "MSG : Registry Not Found " + std::string(kWebSvc)));
}

TEST_F(GrantPostRun, EscapesTheIdentityValuesInTheMessage) {
  registry_.setString("SOFTWARE\\ZUVOZE", "REGID", "47&<11>");
  registry_.setString("SOFTWARE\\ZUVOZE", "MEMBERID", "m\"1'");
  registry_.setString("SOFTWARE\\ZUVOZE", "SiteId", "a&b");
  registry_.setString("SOFTWARE\\ZUVOZE", "Type", "<t>");
  registry_.setString(kWebSvc, "NumHostID", "x>y", kHostIdView);
  farEnd_.script({{true, ""}});
  run("grantpost", "", fixedClock());
  ASSERT_EQ(1u, farEnd_.received().size());
  // The characters &, <, >, " and ' become &amp;, &lt;, &gt;, &quot; and &apos;; the registry
  // values REGID, MEMBERID, SiteId and Type fill regid, memberid, siteid and regtype in that
  // order.
  EXPECT_EQ(xmlDeclaration() +
                "<wplmiinstallpermission><regid>47&amp;&lt;11&gt;</regid><memberid>m&quot;1&apos;"
                "</memberid><siteid>a&amp;b</siteid><regtype>&lt;t&gt;</regtype><numhostid>x&gt;y"
                "</numhostid><mndtime>T</mndtime></wplmiinstallpermission>",
            withoutTime(farEnd_.received()[0].xml));
}

// Identity values with control characters and letters beyond ASCII (bytes of
// the code page) still make a message that an XML parser reads, with every
// character it can hold intact: line breaks and tabs as they were, the code
// page's letters as themselves, the control characters XML cannot hold as '?'.
TEST_F(GrantPostRun, AMessageWithControlCharactersAndAccentsIsWellFormed) {
  // The byte 0x01 cannot appear in XML, so the message carries '?' in its place.
  registry_.setString("SOFTWARE\\ZUVOZE", "REGID", "4711\x01");
  // The code-page bytes 0xE9 and 0x80 leave as numeric references to their Unicode code points,
  // &#233; and &#8364;, so the message stays readable whatever encoding the parser assumes.
  registry_.setString("SOFTWARE\\ZUVOZE", "MEMBERID", "Ren\xe9" "e \x80 5");
  // Tab, CR and LF are sent as &#9;, &#13; and &#10;, so a parser returns them unchanged instead
  // of normalising the line break; the byte 0x1B becomes '?'.
  registry_.setString("SOFTWARE\\ZUVOZE", "SiteId", "a\tb\r\nc\x1b");
  // The byte 0x81 comes out as &#129;, a reference with the same number as the byte, while 0xC9,
  // 0xE9 and 0x96 map to their code-page characters.
  registry_.setString("SOFTWARE\\ZUVOZE", "Type", "\xc9t\xe9 \x96 \x81");
  farEnd_.script({{true, "ok"}});
  run("grantpost", "", fixedClock());
  ASSERT_EQ(1u, farEnd_.received().size());
  const std::string xml = farEnd_.received()[0].xml;
  EXPECT_EQ(xmlDeclaration() +
                "<wplmiinstallpermission><regid>4711?</regid><memberid>Ren&#233;e &#8364; 5</memberid>"
                "<siteid>a&#9;b&#13;&#10;c?</siteid><regtype>&#201;t&#233; &#8211; &#129;</regtype>"
                "<numhostid></numhostid><mndtime>T</mndtime></wplmiinstallpermission>",
            withoutTime(xml));
#ifdef ZUVOZE_TEST_XML_PARSER
  // The request's content type names the code page its bytes are encoded in.
  EXPECT_EQ("text/xml; charset=windows-1252", farEnd_.received()[0].contentType);
  // parsedElements returns each element as name=value in UTF-8, which shows the references decoded
  // back to the original characters; mndtime keeps its real value here because withoutTime is not
  // applied.
  EXPECT_EQ((std::vector<std::string>{"root=wplmiinstallpermission", "regid=4711?",
                                      "memberid=Ren\xc3\xa9" "e \xe2\x82\xac 5", "siteid=a\tb\r\nc?",
                                      "regtype=\xc3\x89t\xc3\xa9 \xe2\x80\x93 \xc2\x81",
                                      "numhostid=", "mndtime=2/1/2026 9:5:3"}),
            parsedElements(xml));
#endif
}

TEST_F(GrantPostRun, AnEmptyAnswerLeavesTheOlderFile) {
  writeFile(instFile("grantpost.txt"), "older answer");
  farEnd_.script({{true, ""}});
  // No fixed clock is needed, because this test never compares the message.
  run("grantpost", "");
  EXPECT_EQ(1u, farEnd_.received().size());
  // A successful post with an empty answer leaves grantpost.txt untouched, yet the status file
  // still reports SUCCESS.
  EXPECT_EQ("older answer", readFile(instFile("grantpost.txt")));
  EXPECT_EQ("SUCCESS\r\n", readFile(instFile("WebPostStatus.txt")));
}

TEST_F(GrantPostRun, FiveFailedAttemptsStillKeepTheAnswer) {
  writeFile(instFile("grantpost.txt"), "older answer");
  // The single failing reply answers every attempt, which gives five requests in total.
  farEnd_.script({{false, "try later"}});
  // The run still exits with 0, because a failed post does not end it early.
  EXPECT_EQ(0, run("grantpost", "").exitCode) << "a failed post is a run that got to its end";
  EXPECT_EQ(5u, farEnd_.received().size());
  EXPECT_EQ("FAILED\r\n", readFile(instFile("WebPostStatus.txt")));
  // The answer of the last failed attempt replaces the older file.
  EXPECT_EQ("try later", readFile(instFile("grantpost.txt")));
  std::vector<std::string> texts = logTexts(movedLog("grantpost"));
  // Each of the five attempts logs one try line, but the failure itself is logged only once, after
  // the last attempt.
  EXPECT_EQ(5, std::count(texts.begin(), texts.end(), "MSG : Trying to web post string"));
  EXPECT_EQ(1, std::count(texts.begin(), texts.end(), "ERR : Webpost Failed"));
  EXPECT_EQ(0, std::count(texts.begin(), texts.end(), "MSG : webposted successfully"));
}

TEST_F(GrantPostRun, SucceedsOnTheSecondAttempt) {
  // Retrying stops at the first success, so only two requests arrive and the second answer is
  // kept.
  farEnd_.script({{false, "busy"}, {true, "granted"}});
  run("grantpost", "");
  EXPECT_EQ(2u, farEnd_.received().size());
  EXPECT_EQ("granted", readFile(instFile("grantpost.txt")));
  EXPECT_EQ("SUCCESS\r\n", readFile(instFile("WebPostStatus.txt")));
}

TEST_F(GrantPostRun, WithoutApplicationLogFolderEndsSilently) {
  std::string bare = tmp_.sub("bare");
  farEnd_.script({{true, "granted"}});
  // Running the tool from bare, a folder with no ApplicationLog, ends the run with exit code 1
  // before anything is posted.
  EXPECT_EQ(1, run("grantpost", "", {}, "", bare).exitCode);
  EXPECT_TRUE(farEnd_.received().empty());
  // bare still holds only the executable, so the run created no log folder or log file there.
  EXPECT_EQ(std::vector<std::string>{exeName("grantpost")}, listDir(bare));
  EXPECT_FALSE(exists(instFile("WebPostStatus.txt")));
  EXPECT_FALSE(exists(instFile("grantpost.txt")));
  // No log reaches the installation folder's ApplicationLog either.
  EXPECT_EQ(std::vector<std::string>{}, listDir(inst_ + sep() + "ApplicationLog"));
}

TEST_F(GrantPostRun, WithoutAgentRegistrationPostsNothing) {
  TestRegistry empty({"SOFTWARE\\ZUVOZE"});
  std::string cwd = tmp_.sub("cwd");
  // Without a registration there is no installation path, so the log ends up in ApplicationLog
  // under the current folder, which this test creates first.
  makeDirs(cwd + sep() + "ApplicationLog");
  farEnd_.script({{true, "granted"}});
  run("grantpost", "", {}, cwd);
  EXPECT_TRUE(farEnd_.received().empty());
  EXPECT_FALSE(exists(cwd + sep() + "WebPostStatus.txt"));
  EXPECT_FALSE(exists(cwd + sep() + "grantpost.txt"));
  std::vector<std::string> logs = listDir(cwd + sep() + "ApplicationLog");
  ASSERT_EQ(1u, logs.size());
  std::vector<std::string> texts = logTexts(readFile(cwd + sep() + "ApplicationLog" + sep() + logs[0]));
  ASSERT_FALSE(texts.empty());
  // The log is still closed with its final dashes line.
  EXPECT_EQ(std::string(80, '-'), texts.back());
}

#ifndef _WIN32
// A registry store that cannot be parsed is named in the run log with its file
// and line; without the identity nothing is posted.
TEST_F(GrantPostRun, ADamagedRegistryStoreIsNamedInTheLog) {
  const std::string damaged = "Windows Registry Editor Version 5.00\r\n\r\n"
                              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZUVOZE]\r\n\"REGID\"=hex:4\r\n";
  writeFile(registry_.storePath(), damaged);
  // Without an installation path the log goes to the current folder.
  std::string cwd = tmp_.sub("cwd");
  makeDirs(cwd + sep() + "ApplicationLog");
  farEnd_.script({{true, "granted"}});
  run("grantpost", "", {}, cwd);
  EXPECT_TRUE(farEnd_.received().empty());
  std::vector<std::string> logs = listDir(cwd + sep() + "ApplicationLog");
  ASSERT_EQ(1u, logs.size());
  std::vector<std::string> texts = logTexts(readFile(cwd + sep() + "ApplicationLog" + sep() + logs[0]));
  EXPECT_EQ(1, std::count(texts.begin(), texts.end(),
                          "ERR : Unable to read the registry store. ERRDesc : " + registry_.storePath() +
                              ":4: malformed hex data"));
  // The run reads the store but leaves the damaged file exactly as it was.
  EXPECT_EQ(damaged, readFile(registry_.storePath()));
}
#endif

TEST_F(GrantPostRun, AnOutputFileThatCannotBeWrittenEndsTheRunWithItsError) {
  makeDirs(instFile("grantpost.txt"));  // a folder in the way of the file
  farEnd_.script({{true, "granted"}});
  // Failing to create the output file ends the run with exit code 1.
  EXPECT_EQ(1, run("grantpost", "").exitCode);
  EXPECT_EQ(1u, farEnd_.received().size());
  // The status file is written before the output file, so it already says SUCCESS when the output
  // fails.
  EXPECT_EQ("SUCCESS\r\n", readFile(instFile("WebPostStatus.txt")));
  // The log is neither closed nor moved, so the installation folder's ApplicationLog stays empty
  // and the log remains in the program folder.
  EXPECT_EQ(std::vector<std::string>{}, listDir(inst_ + sep() + "ApplicationLog"));
  std::vector<std::string> logs = listDir(prog_ + sep() + "ApplicationLog");
  ASSERT_EQ(1u, logs.size()) << "the log is neither closed nor moved";
  std::vector<std::string> texts = logTexts(readFile(prog_ + sep() + "ApplicationLog" + sep() + logs[0]));
  ASSERT_FALSE(texts.empty());
  // A prefix check: the last line is the error caught in Main, followed by a system text that
  // differs per platform.
  EXPECT_EQ(0u, texts.back().rfind("ERR : Main ()- 5-", 0)) << texts.back();
  // The error directly follows the line announcing the output file.
  EXPECT_EQ("MSG : Creating OUTPUT file grantpost.txt", texts[texts.size() - 2]);
}

#ifndef _WIN32
// A server that accepts and never answers costs one attempt of at most the
// total time-out (shortened to 3 s here); the next attempt goes through.
TEST_F(GrantPostRun, AServerThatNeverAnswersEndsTheAttemptInTime) {
  // The first reply accepts the connection and never answers; the second grants.
  farEnd_.script({Reply::hanging(), {true, "granted"}});
  RunResult r = run("grantpost", "", {{"ZUVOZE_WEBPOST_TIMEOUT_SCALE", "10"}});
  // The harness did not have to kill the run, so the hanging attempt ended within its own
  // time-out.
  EXPECT_FALSE(r.timedOut);
  // Both attempts reached the far end, so the hang cost exactly one attempt.
  EXPECT_EQ(2u, farEnd_.received().size());
  EXPECT_EQ("granted", readFile(instFile("grantpost.txt")));
}

// A server whose certificate does not verify is connected to on every
// attempt but receives no data at all; the run says FAILED.
TEST_F(GrantPostRun, SendsNothingToAServerWhoseCertificateDoesNotVerify) {
  SelfSignedServer tls(tmp_);
  setBaseUrl(tls.baseUrl());
  run("grantpost", "");
  // There are five connections, one per attempt, and none of them carries request data.
  expectConnectionsWithoutData(tls, 5);
  EXPECT_EQ("FAILED\r\n", readFile(instFile("WebPostStatus.txt")));
  // No answer was ever received, so no output file is created.
  EXPECT_FALSE(exists(instFile("grantpost.txt")));
  std::vector<std::string> texts = logTexts(movedLog("grantpost"));
  EXPECT_EQ(5, std::count(texts.begin(), texts.end(), "MSG : Trying to web post string"));
  EXPECT_EQ(1, std::count(texts.begin(), texts.end(), "ERR : Webpost Failed"));
}
#else
TEST_F(GrantPostRun, AnyOtherComponentErrorEndsTheRunWithoutOutput) {
  farEnd_.script({Reply::raising("80004005 Unspecified")});
  // An error raised by the component, unlike a failed post, stops the run after one request, with
  // exit code 1 and no retries.
  EXPECT_EQ(1, run("grantpost", "").exitCode);
  EXPECT_EQ(1u, farEnd_.received().size());
  EXPECT_EQ("FAILED\r\n", readFile(instFile("WebPostStatus.txt")));
  EXPECT_FALSE(exists(instFile("grantpost.txt")));
  // The log stays unclosed in the program folder's ApplicationLog.
  std::vector<std::string> logs = listDir(prog_ + sep() + "ApplicationLog");
  ASSERT_EQ(1u, logs.size());
  std::vector<std::string> texts = logTexts(readFile(prog_ + sep() + "ApplicationLog" + sep() + logs[0]));
  ASSERT_FALSE(texts.empty());
  // The last log line holds the error text built from the stub's outputs.
  EXPECT_EQ("MSG : error in webpost : stub third output: stub second output", texts.back());
}
#endif

}  // namespace
}  // namespace zuvoze::testing
