// osstamp run as a program from a folder of its own: the values it records
// are what this machine's management service answers (the same query made
// here), and its log lies next to it, overwritten by the next run.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "zuvoze/platform/codepage.h"
#include "zuvoze/platform/files.h"
#include "zuvoze/platform/osquery.h"
#include "zuvoze/testsupport.h"

namespace {

namespace plat = zuvoze::plat;
using zuvoze::testing::TempDir;
using zuvoze::testing::TestRegistry;

const char* const kKey = "SOFTWARE\\VelkVersion";

class OsstampProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::RegKey k = 0;
    ASSERT_EQ(plat::regCreateKey(plat::hklm(), "SOFTWARE", plat::RegView::Default, &k), 0u);
    plat::regCloseKey(k);
#ifdef _WIN32
    exe = dir.path() + "\\osstamp.exe";
#else
    exe = dir.path() + "/osstamp";
#endif
    ASSERT_EQ(plat::copyFile(zuvoze::testing::builtProgram("osstamp"), exe), 0u);
    log = dir.path() + "\\osstamp_Log.txt";

    // What the program should find: the last instance's caption and the first
    // two parts of its version.
    std::vector<plat::OsInstance> instances;
    plat::OsQueryError e = plat::queryOperatingSystems(&instances);
    ASSERT_FALSE(e) << e.number << " " << e.description;
    ASSERT_FALSE(instances.empty());
    caption = instances.back().caption;
    const std::string& v = instances.back().version;
    std::string::size_type dot = v.find('.');
    ASSERT_NE(dot, std::string::npos) << v;
    version = v.substr(0, v.find('.', dot + 1));
  }

  void run() {
    zuvoze::testing::RunResult r = zuvoze::testing::runProgram(exe, "", {}, 60000);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0);
  }

  TempDir dir;
  TestRegistry reg{{kKey}};
  std::string exe, log, caption, version;
};

TEST_F(OsstampProgram, RecordsNameAndVersionAndLogsTheRun) {
  run();
  EXPECT_EQ(reg.getString(kKey, "strVersion"), version);
  EXPECT_EQ(reg.getString(kKey, "strOSName"), caption);

  std::vector<std::string> lines;
  ASSERT_EQ(plat::readLines(log, &lines), 0u);
  const std::vector<std::string> expected = {
      "\tMSG : Application Strated...",
      "====================================================================",
      "\tMSG : Calling Function fncGetWMIVersion ",
      "\tMSG : strOSName :" + caption,
      "\tMSG : strVersion :" + version,
      "\tMSG :  " + version + caption,
      "\tMSG : lngRetVal :0",
      "\tMSG : Registry Folder Created -VelkVersion ",
      "\tMSG : Registry Key  strVersion Created Sucessfully",
      "\tMSG : Registry Key  strOSName Created Sucessfully",
      "\tMSG :Application Stopped !!!  ",
  };
  ASSERT_EQ(lines.size(), expected.size());
  const std::regex stamp("(0[1-9]|1[0-2])/(0[1-9]|[12][0-9]|3[01])/[0-9]{2} "
                         "(0[1-9]|1[0-2]):[0-5][0-9]:[0-5][0-9] (AM|PM)\t");
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i == 1) {
      EXPECT_EQ(lines[i], expected[i]);
      continue;
    }
    ASSERT_GE(lines[i].size(), 21u) << lines[i];
    EXPECT_TRUE(std::regex_match(lines[i].substr(0, 21), stamp)) << lines[i];
    EXPECT_EQ(lines[i].substr(21), expected[i]);
  }

  // A second run starts a new log.
  zuvoze::testing::writeFile(plat::hostPath(log), "old run\r\n");
  run();
  ASSERT_EQ(plat::readLines(log, &lines), 0u);
  ASSERT_EQ(lines.size(), expected.size());
  EXPECT_EQ(lines.front().substr(21), expected.front());
}

// A folder in the log's place: the run cannot log but still records the values.
TEST_F(OsstampProgram, RecordsWithoutALog) {
  ASSERT_EQ(plat::createFolder(log), 0u);
  run();
  EXPECT_TRUE(plat::folderExists(log));
  EXPECT_EQ(reg.getString(kKey, "strVersion"), version);
  EXPECT_EQ(reg.getString(kKey, "strOSName"), caption);
}

#ifndef _WIN32
// The store in UTF-16 (as regedit exports it), holding text that the code page
// cannot represent: after osstamp wrote into it, it is still UTF-16 and that
// text is intact.
TEST_F(OsstampProgram, KeepsAUtf16StoreAndTheTextInIt) {
  const std::string owner = "\"Owner\"=\"Zo\xc3\xab \xe2\x80\x93 5\xe2\x82\xac \xc5\x81\xc3\xb3" "d\xc5\xba\"\r\n";
  std::u16string wide;
  ASSERT_TRUE(plat::fromUtf8("Windows Registry Editor Version 5.00\r\n\r\n"
                             "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\ZUVOZE]\r\n" + owner,
                             &wide));
  std::string utf16 = "\xff\xfe";
  for (char16_t c : wide) utf16 += {static_cast<char>(c & 0xff), static_cast<char>(c >> 8)};
  zuvoze::testing::writeFile(reg.storePath(), utf16);
  run();
  EXPECT_EQ(reg.getString(kKey, "strVersion"), version);
  const std::string raw = zuvoze::testing::readFile(reg.storePath());
  ASSERT_GE(raw.size(), 2u);
  EXPECT_EQ(raw.substr(0, 2), "\xff\xfe");
  std::u16string back;
  for (size_t i = 2; i + 1 < raw.size(); i += 2)
    back += static_cast<char16_t>(static_cast<unsigned char>(raw[i]) | (static_cast<unsigned char>(raw[i + 1]) << 8));
  const std::string text = plat::toUtf8(back);
  EXPECT_NE(text.find(owner), std::string::npos) << text;
  EXPECT_NE(text.find("\"strVersion\"=\"" + version + "\"\r\n"), std::string::npos) << text;
}

// A store that cannot be parsed is named in the log with its file and line,
// and left as it is.
TEST_F(OsstampProgram, ADamagedStoreIsNamedInTheLog) {
  const std::string damaged = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE]\r\n"
                              "\"Broken\"=dword:zz\r\n";
  zuvoze::testing::writeFile(reg.storePath(), damaged);
  run();
  EXPECT_NE(zuvoze::testing::readFile(log).find(
                "\tERR: Error In fncCreateRegistry Function :1015The registry store cannot be parsed: " +
                reg.storePath() + ":4: malformed dword data\r\n"),
            std::string::npos)
      << zuvoze::testing::readFile(log);
  EXPECT_EQ(zuvoze::testing::readFile(reg.storePath()), damaged);
}
#endif

}  // namespace
