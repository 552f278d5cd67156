// The recorder run in-process with the management service, the version call
// and the message box replaced and the registry calls watched (and, for the
// failure cases, failed): what ends up in SOFTWARE\VelkVersion, how often each
// value is written, and the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "osstamp/run.h"
#include "zuvoze/platform/clock.h"
#include "zuvoze/platform/files.h"
#include "zuvoze/platform/msgbox.h"
#include "zuvoze/platform/osquery.h"
#include "zuvoze/platform/osversion.h"
#include "zuvoze/platform/registry.h"
#include "zuvoze/platform/system.h"
#include "zuvoze/testsupport.h"

namespace {

namespace plat = zuvoze::plat;
namespace os = zuvoze::osstamp;
using zuvoze::testing::TempDir;
using zuvoze::testing::TestRegistry;

// The stamp every log line must carry under the clock fixed in SetUp, in the 12-hour form: the
// clock's hour 14 appears as 02 with PM.
const char* const kStamp = "03/07/26 02:05:09 PM";
// The separator line, which carries no stamp; logMessages passes it through as it is.
const char* const kEquals = "====================================================================";
const char* const kKey = "SOFTWARE\\VelkVersion";

// How the faked management service answers: with an error number and text, or with a list of
// instances that may be empty.
enum class Query { Unavailable, Instances };

// One scenario of the main test: what the faked service and version call answer, and what the
// registry, the message box and the log must show afterwards.
struct Case {
  const char* name;
  Query query;
  std::vector<plat::OsInstance> instances;
  // When set, the faked version call returns a nonzero code and leaves major and minor unfilled.
  bool versionFails;
  uint32_t major, minor;
  const char* version;  // expected strVersion
  const char* osName;   // expected strOSName
  // 1 when the service alone fills the texts; 2 when the fallback runs, which writes once by
  // itself before Main's own pass, so it also fixes versionCalls and opens.
  int writes;           // how often each value is written
  bool messageBox;
  std::vector<std::string> log;  // expected messages, each with its own TAB
};

// The messages of one successful registry pass: the open of SOFTWARE returns 0, the subkey is
// made, both values are set.
std::vector<std::string> registryEntries() {
  return {"\tMSG : lngRetVal :0", "\tMSG : Registry Folder Created -VelkVersion ",
          "\tMSG : Registry Key  strVersion Created Sucessfully",
          "\tMSG : Registry Key  strOSName Created Sucessfully"};
}

// Concatenates the message lists in the order given.
std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

const std::vector<std::string> kStart = {"\tMSG : Application Strated...", kEquals,
                                         "\tMSG : Calling Function fncGetWMIVersion "};
const std::vector<std::string> kStop = {"\tMSG :Application Stopped !!!  "};
// The error number and its description follow this prefix directly, with no separator, as
// kUnavailableEntry shows.
const char* const kWmiError = "\tERR: Error In Function fncGetWMIVersion :";
// Kept signed because the log prints the number through std::to_string of a signed value.
const int32_t kUnavailable = static_cast<int32_t>(0x80070422u);
const char* const kUnavailableText = "The service cannot be started";

// The log after the service query fails: the error entry, the fallback call with its messages, and
// the registry pass that the fallback makes itself; the caller adds Main's own pass after it.
std::vector<std::string> fallback(const std::string& error, std::vector<std::string> api) {
  return join({{error, "\tMSG : Calling fncGetAPIVersion Function "}, api,
               {"\tMSG : Calling fncCreateRegistry Function "}, registryEntries()});
}

// The fallback's messages when the version call succeeds; a failing call logs only "ret& : 0", as
// the case with the failing version call shows.
std::vector<std::string> apiAnswer(const std::string& version, const std::string& osName) {
  return {"\tMSG: ret& : 1", "\tMSG: strVersion In fncGetAPIVersion Function :" + version,
          "\tMSG: strOSName In fncGetAPIVersion Function :" + osName};
}

const std::string kUnavailableEntry =
    std::string(kWmiError) + std::to_string(kUnavailable) + kUnavailableText;

class Recorder : public ::testing::Test {
 protected:
  void SetUp() override {
    // Closes any log and empties both texts left by an earlier test.
    os::resetState();
    // HKLM\SOFTWARE always exists on Windows; a fresh posix store needs it made.
    plat::RegKey k = 0;
    ASSERT_EQ(plat::regCreateKey(plat::hklm(), "SOFTWARE", plat::RegView::Default, &k), 0u);
    plat::regCloseKey(k);
    // The log goes into the temporary folder; logPath builds the same name from the program name
    // and the log suffix.
    plat::setProgramFolderForTest(dir.path());
    // Fixes the clock so every stamped line begins with kStamp.
    plat::setClockForTest([] {
      plat::LocalTime t;
      t.year = 2026, t.month = 3, t.day = 7, t.hour = 14, t.minute = 5, t.second = 9;
      return t;
    });
    // Records each message box text instead of showing it, and checks that the title is the
    // program name.
    plat::setMessageBoxForTest([this](const std::string& text, const std::string& title) {
      boxes.push_back(text);
      EXPECT_EQ(title, plat::programName());
    });
  }
  // Removes every hook so later tests see the real calls.
  void TearDown() override {
    os::resetState();
    plat::setRegistryHookForTest(nullptr);
    plat::setProgramFolderForTest("");
    plat::setOsQueryForTest(nullptr);
    plat::setOsVersionForTest(nullptr);
    plat::setMessageBoxForTest(nullptr);
    plat::setClockForTest(nullptr);
  }

  std::string logPath() const { return dir.path() + "\\" + plat::programName() + "_Log.txt"; }

  // The log's lines, each checked for the stamp and the TAB; the equals line is plain.
  std::vector<std::string> logMessages() {
    // Reads the log twice: as lines for the messages, and raw to check the line ends, which
    // readLines does not show.
    std::vector<std::string> lines, messages;
    EXPECT_EQ(plat::readLines(logPath(), &lines), 0u);
    std::string raw;
    EXPECT_EQ(plat::readTextFile(logPath(), &raw), 0u);
    // The file must end with CR LF, so the last line is terminated like the others.
    EXPECT_TRUE(raw.size() >= 2 && raw.compare(raw.size() - 2, 2, "\r\n") == 0) << "CR LF line ends";
    for (const std::string& l : lines) {
      if (l == kEquals) {
        messages.push_back(l);
        continue;
      }
      const std::string prefix = std::string(kStamp) + "\t";
      EXPECT_EQ(l.compare(0, prefix.size(), prefix), 0) << l;
      // A line shorter than the stamp yields an empty message, so the comparison fails instead of
      // substr throwing.
      messages.push_back(l.substr(l.size() < prefix.size() ? l.size() : prefix.size()));
    }
    return messages;
  }

  // Counts the registry calls from here on: the writes of each value, the
  // keys opened or created, the keys closed; fail(operation, name) answers
  // each call (0: it is made).
  void watchRegistry(std::function<uint32_t(const std::string&, const std::string&)> fail = nullptr) {
    // Clears the counts so they cover only the calls that follow.
    writes.clear();
    opens = closes = 0;
    plat::setRegistryHookForTest([this, fail](const char* op, plat::RegKey key, const std::string& name) {
      const std::string operation = op;
      // Without fail every call is answered 0 and goes on to the real store.
      const uint32_t rc = fail ? fail(operation, name) : 0u;
      // Sets are counted whether or not they fail, closes always, and opens or creates only when
      // they succeed, so closes == opens means each key actually opened is closed exactly once.
      if (operation == "set") {
        ++writes[name];
      } else if (operation == "close") {
        // A key of 0 is what regOpenKey and regCreateKey hand back when the hook fails them.
        EXPECT_NE(key, 0u) << "a key that was never opened is closed";
        ++closes;
      } else if (rc == 0) {
        ++opens;
      }
      return rc;
    });
  }

  TempDir dir;
  TestRegistry reg{{kKey}};
  std::vector<std::string> boxes;
  std::map<std::string, int> writes;
  int opens = 0, closes = 0;
};

TEST_F(Recorder, ValuesWritesAndLogOfEachAnswer) {
  // Examples of the cases: "10.0.19045" is cut at its second dot to "10.0"; "7" has no second
  // part, so the service path fails with 9 after logging the caption and the fallback supplies
  // 6.2, keeping the caption because 6.2 is not in the table; an empty version fails the same way
  // and 5.2 replaces the caption from the table; with two instances both are logged and the last
  // one stays.
  const std::vector<Case> cases = {
      {"service answers", Query::Instances, {{"Example OS", "6.3.9600"}}, false, 0, 0, "6.3",
       "Example OS", 1, false,
       join({kStart, {"\tMSG : strOSName :Example OS", "\tMSG : strVersion :6.3"},
             {"\tMSG :  6.3Example OS"}, registryEntries(), kStop})},
      {"ten has two digits before the build", Query::Instances,
       {{"Microsoft Windows 10 Pro", "10.0.19045"}}, false, 0, 0, "10.0",
       "Microsoft Windows 10 Pro", 1, false,
       join({kStart, {"\tMSG : strOSName :Microsoft Windows 10 Pro", "\tMSG : strVersion :10.0"},
             {"\tMSG :  10.0Microsoft Windows 10 Pro"}, registryEntries(), kStop})},
      {"unavailable, XP by the version call", Query::Unavailable, {}, false, 5, 1, "5.1",
       "Microsoft Windows XP", 2, false,
       join({kStart, fallback(kUnavailableEntry, apiAnswer("5.1", "Microsoft Windows XP")),
             {"\tMSG :  5.1Microsoft Windows XP"}, registryEntries(), kStop})},
      {"unavailable, 6.1 is not in the table", Query::Unavailable, {}, false, 6, 1, "6.1", "", 2,
       false,
       join({kStart, fallback(kUnavailableEntry, apiAnswer("6.1", "")), {"\tMSG :  6.1"},
             registryEntries(), kStop})},
      {"no instance", Query::Instances, {}, false, 5, 1, "", "", 1, false,
       join({kStart, {"\tMSG :  "}, registryEntries(), kStop})},
      {"version call fails too", Query::Unavailable, {}, true, 0, 0, "", "", 2, true,
       join({kStart, fallback(kUnavailableEntry, {"\tMSG: ret& : 0"}), {"\tMSG :  "},
             registryEntries(), kStop})},
      {"version without a dot keeps the caption", Query::Instances, {{"Odd OS", "7"}}, false, 6, 2,
       "6.2", "Odd OS", 2, false,
       join({kStart, {"\tMSG : strOSName :Odd OS"},
             fallback(std::string(kWmiError) + "9Subscript out of range", apiAnswer("6.2", "Odd OS")),
             {"\tMSG :  6.2Odd OS"}, registryEntries(), kStop})},
      {"the table replaces a caption", Query::Instances, {{"Odd OS", ""}}, false, 5, 2, "5.2",
       "Microsoft Windows 2003", 2, false,
       join({kStart, {"\tMSG : strOSName :Odd OS"},
             fallback(std::string(kWmiError) + "9Subscript out of range",
                      apiAnswer("5.2", "Microsoft Windows 2003")),
             {"\tMSG :  5.2Microsoft Windows 2003"}, registryEntries(), kStop})},
      {"two instances, the last one stays", Query::Instances,
       {{"First OS", "5.0.2195"}, {"Second OS", "6.0.6002"}}, false, 0, 0, "6.0", "Second OS", 1,
       false,
       join({kStart,
             {"\tMSG : strOSName :First OS", "\tMSG : strVersion :5.0", "\tMSG : strOSName :Second OS",
              "\tMSG : strVersion :6.0"},
             {"\tMSG :  6.0Second OS"}, registryEntries(), kStop})},
  };
  // Each case starts with empty texts and no VelkVersion key, so the values and counts come from
  // this run alone.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boxes.clear();
    os::state().strVersion.clear();
    os::state().strOSName.clear();
    plat::regDeleteTree(plat::hklm(), kKey, plat::RegView::Default);
    // An unavailable service returns the error and leaves out untouched; otherwise it hands back
    // the case's instances.
    plat::setOsQueryForTest([&c](std::vector<plat::OsInstance>* out) {
      plat::OsQueryError e;
      if (c.query == Query::Unavailable) {
        e.number = kUnavailable;
        e.description = kUnavailableText;
      } else {
        *out = c.instances;
      }
      return e;
    });
    int versionCalls = 0;
    // Counts the version calls; on failure it returns 87 without touching v.
    plat::setOsVersionForTest([&c, &versionCalls](plat::OsVersion* v) -> uint32_t {
      ++versionCalls;
      if (c.versionFails) return 87;
      v->major = c.major;
      v->minor = c.minor;
      return 0;
    });

    watchRegistry();
    EXPECT_EQ(os::Main(), 0);
    // Removes the hook before the reads through reg, so those reads are not counted.
    plat::setRegistryHookForTest(nullptr);

    EXPECT_EQ(reg.getString(kKey, "strVersion"), c.version);
    EXPECT_EQ(reg.getString(kKey, "strOSName"), c.osName);
    EXPECT_EQ(writes["strVersion"], c.writes);
    EXPECT_EQ(writes["strOSName"], c.writes);
    // The version call is made only on the fallback path, which is exactly the cases with two
    // writes.
    EXPECT_EQ(versionCalls, c.writes == 2 ? 1 : 0);
    EXPECT_EQ(boxes, c.messageBox ? std::vector<std::string>{"Error Getting Version Information"}
                                  : std::vector<std::string>{});
    EXPECT_EQ(logMessages(), c.log);
    EXPECT_EQ(closes, opens) << "every key opened is closed once";
    // Each registry pass opens SOFTWARE and creates VelkVersion, so there are two successful opens
    // per pass.
    EXPECT_EQ(opens, 2 * c.writes);
  }
}

// The table matches major.minor as exact text: 6.1 and 10.0 are not in it, and 5.10 does not match
// 5.1, so those rows keep the seeded "Before".
TEST_F(Recorder, VersionTableByExactText) {
  const struct {
    uint32_t major, minor;
    const char* name;
  } rows[] = {{4, 0, "Microsoft Windows NT"},   {5, 0, "Microsoft Windows 2000"},
              {5, 1, "Microsoft Windows XP"},   {5, 2, "Microsoft Windows 2003"},
              {6, 0, "Microsoft Windows Vista"}, {6, 1, "Before"},
              {10, 0, "Before"},                 {5, 10, "Before"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.major) + "." + std::to_string(r.minor));
    os::resetState();
    // Seeded so the test can tell whether the table replaced the name or left it alone.
    os::state().strOSName = "Before";
    plat::setOsVersionForTest([&r](plat::OsVersion* v) -> uint32_t {
      v->major = r.major;
      v->minor = r.minor;
      return 0;
    });
    os::fncGetAPIVersion();
    EXPECT_EQ(os::state().strVersion, std::to_string(r.major) + "." + std::to_string(r.minor));
    EXPECT_EQ(os::state().strOSName, r.name);
  }
}

// Registry steps that fail: what is still attempted, the entries, and that each
// key that was opened is closed once.
TEST_F(Recorder, RegistryFailures) {
  // The error entry for code 5; the system's description follows it and is only checked to be
  // present.
  const char* const kErr = "\tERR: Error In fncCreateRegistry Function :5";
  // Each case fails one step with code 5: opening SOFTWARE stops everything (no opens, no sets);
  // creating the subkey leaves only SOFTWARE open and sets nothing; failing strVersion still sets
  // strOSName, so both sets are attempted.
  const struct {
    const char* name;
    uint32_t openRc, createRc, versionRc;
    int opens, sets;
    std::vector<std::string> entries;
  } cases[] = {
      {"SOFTWARE cannot be opened", 5, 0, 0, 0, 0, {"\tMSG : lngRetVal :5"}},
      {"subkey cannot be created", 0, 5, 0, 1, 0, {"\tMSG : lngRetVal :0", kErr}},
      {"strVersion cannot be set", 0, 0, 5, 2, 2,
       {"\tMSG : lngRetVal :0", "\tMSG : Registry Folder Created -VelkVersion ", kErr,
        "\tMSG : Registry Key  strOSName Created Sucessfully"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    os::resetState();
    // Opened here because fncCreateRegistry is called without Main.
    os::subOpenLog();
    watchRegistry([&c](const std::string& operation, const std::string& name) {
      if (operation == "open") {
        EXPECT_EQ(name, "SOFTWARE");
        return c.openRc;
      }
      if (operation == "create") {
        EXPECT_EQ(name, "VelkVersion");
        return c.createRc;
      }
      // Every other call succeeds.
      return operation == "set" && name == "strVersion" ? c.versionRc : 0u;
    });

    os::fncCreateRegistry();
    plat::setRegistryHookForTest(nullptr);
    // Closes the log held in state() before the file is read back.
    os::state().log.close();

    // Counts attempted sets, the failed one included.
    EXPECT_EQ(writes["strVersion"] + writes["strOSName"], c.sets);
    EXPECT_EQ(opens, c.opens);
    EXPECT_EQ(closes, opens) << "every key opened is closed once";
    std::vector<std::string> messages = logMessages();
    ASSERT_EQ(messages.size(), c.entries.size());
    for (size_t i = 0; i < messages.size(); ++i) {
      // An error entry carries the code and then the system's description.
      EXPECT_EQ(messages[i].compare(0, c.entries[i].size(), c.entries[i]), 0) << messages[i];
      if (c.entries[i] == kErr) {
        EXPECT_GT(messages[i].size(), c.entries[i].size()) << "description follows the code";
      } else {
        EXPECT_EQ(messages[i], c.entries[i]);
      }
    }
  }
}

// Two runs in one process: each start opens the log anew, so the first and last entries belong to
// the second run and only one start entry remains.
TEST_F(Recorder, SecondRunOverwritesTheLog) {
  plat::setOsQueryForTest([](std::vector<plat::OsInstance>* out) {
    out->push_back({"Example OS", "6.3.9600"});
    return plat::OsQueryError{};
  });
  os::Main();
  os::Main();
  std::vector<std::string> messages = logMessages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "\tMSG : Application Strated..."), 1);
  EXPECT_EQ(messages.front(), "\tMSG : Application Strated...");
  EXPECT_EQ(messages.back(), "\tMSG :Application Stopped !!!  ");
}

// A log that cannot be created does not stop the run: the values are recorded.
TEST_F(Recorder, RunsOnWithoutALog) {
  // A folder that does not exist, so the log cannot be created while the run goes on.
  plat::setProgramFolderForTest(dir.path() + "\\missing folder");
  watchRegistry();
  plat::setOsQueryForTest([](std::vector<plat::OsInstance>* out) {
    out->push_back({"Example OS", "6.3.9600"});
    return plat::OsQueryError{};
  });
  os::Main();
  EXPECT_EQ(reg.getString(kKey, "strVersion"), "6.3");
  EXPECT_EQ(reg.getString(kKey, "strOSName"), "Example OS");
  EXPECT_EQ(writes["strVersion"], 1);
  // Nothing was created in the missing folder.
  EXPECT_FALSE(plat::fileExists(dir.path() + "\\missing folder\\" + plat::programName() + "_Log.txt"));
}

}  // namespace
