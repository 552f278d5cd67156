// The posix registry store: its file format, views, access, damage and
// concurrent writers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "zuvoze/platform/codepage.h"
#include "zuvoze/platform/errors.h"
#include "zuvoze/platform/registry.h"
#include "zuvoze/testsupport.h"

using namespace zuvoze;
using namespace zuvoze::plat;
using zuvoze::testing::readFile;
using zuvoze::testing::TestRegistry;
using zuvoze::testing::writeFile;

namespace {

// Opens the key read-only in the given view, asks for the value's size with a null buffer, then
// reads into a buffer of that size. The key is closed on every path once opened. "<nokey>" and
// "<novalue>" tell a failed open apart from a missing value.
std::string readBytes(const std::string& key, const std::string& name, uint32_t* type,
                      RegView view = RegView::Default) {
  RegKey k = 0;
  if (regOpenKey(hklm(), key, RegAccess::Read, view, &k) != 0) return "<nokey>";
  uint32_t size = 0;
  std::string out = "<novalue>";
  if (regGetValue(k, name, type, nullptr, &size) == 0) {
    std::string buf(size, '\0');
    // Keeps only as many bytes as the second call reports.
    if (regGetValue(k, name, type, &buf[0], &size) == 0) out = buf.substr(0, size);
  }
  regCloseKey(k);
  return out;
}

}  // namespace

TEST(PosixRegistryStore, ValuesRoundTripThroughTheExportFormat) {
  TestRegistry reg;
  reg.setString("SOFTWARE\\ZUVOZE", "InstallationPath", "C:\\Agent \"x\"\\");
  reg.setDword("SOFTWARE\\ZUVOZE", "REGID", 77);
  // The stored bytes are taken as given, embedded NULs included, so these values exercise the hex
  // forms of the format.
  reg.setRaw("SOFTWARE\\ZUVOZE", "Bin", kRegBinary, std::string("\x01\xff", 2));
  reg.setRaw("SOFTWARE\\ZUVOZE", "Cut", kRegSz, std::string("ab\0cd\0", 6));
  reg.setRaw("SOFTWARE\\ZUVOZE", "Exp", kRegExpandSz, std::string("%TEMP%\0", 7));

  std::string text = readFile(reg.storePath());
  // Position 0 means the header is the very first text of the file.
  EXPECT_EQ(0u, text.find("Windows Registry Editor Version 5.00\r\n"));
  // The tools' default view is the 32-bit one, which lives under Wow6432Node.
  EXPECT_NE(std::string::npos, text.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\ZUVOZE]\r\n"));
  // In the quoted form each backslash is doubled and each quote is escaped with a backslash.
  EXPECT_NE(std::string::npos, text.find("\"InstallationPath\"=\"C:\\\\Agent \\\"x\\\"\\\\\"\r\n"));
  // 77 is 0x4d, written as eight hex digits.
  EXPECT_NE(std::string::npos, text.find("\"REGID\"=dword:0000004d\r\n"));
  EXPECT_NE(std::string::npos, text.find("\"Bin\"=hex:01,ff\r\n"));
  // A string value holding NULs inside it cannot be a quoted line, so it is written as hex(1)
  // bytes.
  EXPECT_NE(std::string::npos, text.find("\"Cut\"=hex(1):61,62,00,63,64,00\r\n"));

  uint32_t type = 0;
  // The name is matched regardless of letter case. The result carries the terminating NUL: 13
  // characters plus one NUL give 14 bytes.
  EXPECT_EQ(std::string("C:\\Agent \"x\"\\\0", 14), readBytes("SOFTWARE\\ZUVOZE", "installationpath", &type));
  EXPECT_EQ(kRegSz, type);
  // Key paths also ignore case. The DWORD comes back little-endian: 0x4d, 0, 0, 0.
  EXPECT_EQ(std::string("\x4d\0\0\0", 4), readBytes("software\\zuvoze", "REGID", &type));
  EXPECT_EQ(kRegDword, type);
  EXPECT_EQ(std::string("ab\0cd\0", 6), readBytes("SOFTWARE\\ZUVOZE", "Cut", &type));
  EXPECT_EQ(std::string("%TEMP%\0", 7), readBytes("SOFTWARE\\ZUVOZE", "Exp", &type));
  EXPECT_EQ(kRegExpandSz, type);
}

// Covers LF line ends, a comment line, a hex list continued by a trailing backslash, and "@" for
// the default value.
TEST(PosixRegistryStore, ReadsHandWrittenAndUtf16Exports) {
  TestRegistry reg;
  writeFile(reg.storePath(),
            "Windows Registry Editor Version 5.00\n\n; a comment\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\ZUVOZE]\n"
            "\"Long\"=hex:41,42,\\\n  43,00\n@=\"default\"\n");
  uint32_t type = 0;
  // The continuation joins 41,42 with 43,00 into "ABC" plus a NUL.
  EXPECT_EQ(std::string("ABC\0", 4), readBytes("SOFTWARE\\ZUVOZE", "Long", &type));
  EXPECT_EQ(std::string("default\0", 8), readBytes("SOFTWARE\\ZUVOZE", "", &type));

  // UTF-16LE with its FF FE mark: each ASCII character is followed by a zero byte.
  std::string utf16 = "\xff\xfe";
  for (char c : std::string("Windows Registry Editor Version 5.00\r\n\r\n"
                            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\X]\r\n\"A\"=\"b\"\r\n")) {
    utf16 += c;
    utf16 += '\0';
  }
  writeFile(reg.storePath(), utf16);
  // The key lies outside Wow6432Node, so only the 64-bit view finds it.
  EXPECT_EQ(std::string("b\0", 2), readBytes("SOFTWARE\\X", "A", &type, RegView::View64));
}

TEST(PosixRegistryStore, DamagedStoreNamesFileAndLineAndIsNeverOverwritten) {
  TestRegistry reg;
  const std::string damaged =
      "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZUVOZE]\r\n"
      "\"REGID\"=dword:zz\r\n";
  writeFile(reg.storePath(), damaged);
  RegKey k = 0;
  EXPECT_EQ(kErrRegistryCorrupt, regOpenKey(hklm(), "SOFTWARE\\ZUVOZE", RegAccess::Read, RegView::Default, &k));
  EXPECT_NE(std::string::npos, registryStoreError().find(reg.storePath() + ":4:"));
  // A damaged store also refuses to create keys, so it is never rewritten.
  EXPECT_EQ(kErrRegistryCorrupt, regCreateKey(hklm(), "SOFTWARE\\Other", RegView::Default, &k));
  EXPECT_EQ(damaged, readFile(reg.storePath()));

  writeFile(reg.storePath(), "not a registry\r\n");
  EXPECT_EQ(kErrRegistryCorrupt, regOpenKey(hklm(), "SOFTWARE", RegAccess::Read, RegView::Default, &k));
  EXPECT_NE(std::string::npos, registryStoreError().find(":1:"));
}

TEST(PosixRegistryStore, ViewsAccessAndCodes) {
  TestRegistry reg;
  reg.setString("SOFTWARE\\ZUVOZE", "TYPE", "32bit", RegView::View32);
  EXPECT_NE(std::string::npos,
            readFile(reg.storePath()).find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\ZUVOZE]"));
  uint32_t type = 0;
  // A value written through the 32-bit view is invisible to the 64-bit view under the plain path.
  EXPECT_EQ("<nokey>", readBytes("SOFTWARE\\ZUVOZE", "TYPE", &type, RegView::View64));
  EXPECT_EQ(std::string("32bit\0", 6), readBytes("SOFTWARE\\Wow6432Node\\ZUVOZE", "TYPE", &type));
  // The default view is the 32-bit one: the agent's key is found there.
  EXPECT_EQ(std::string("32bit\0", 6), readBytes("SOFTWARE\\ZUVOZE", "TYPE", &type));

  RegKey k = 0;
  // RegView::Both is refused when opening a key.
  EXPECT_EQ(kErrInvalidParameter, regOpenKey(hklm(), "SOFTWARE", RegAccess::Read, RegView::Both, &k));
  ASSERT_EQ(kOk, regOpenKey(hklm(), "SOFTWARE\\ZUVOZE", RegAccess::Read, RegView::View32, &k));
  char small[3];
  uint32_t size = sizeof small;
  // The buffer holds 3 bytes but "32bit" plus NUL needs 6. The call fails with more-data and
  // reports the needed size.
  EXPECT_EQ(kErrMoreData, regGetValue(k, "TYPE", &type, small, &size));
  EXPECT_EQ(6u, size);
  EXPECT_EQ(kErrFileNotFound, regQueryValue(k, "Missing", &type, &size));
  EXPECT_EQ(kErrAccessDenied, regSetString(k, "TYPE", "x"));  // opened for reading
  regCloseKey(k);

  // Only a non-root user is stopped by a read-only store: the Full open is denied while a Read
  // open still succeeds.
  if (geteuid() != 0) {  // root may write anything
    chmod(reg.storePath().c_str(), 0444);
    EXPECT_EQ(kErrAccessDenied, regOpenKey(hklm(), "SOFTWARE\\ZUVOZE", RegAccess::Full, RegView::View32, &k));
    EXPECT_EQ(kOk, regOpenKey(hklm(), "SOFTWARE\\ZUVOZE", RegAccess::Read, RegView::View32, &k));
    regCloseKey(k);
  }
}

// Four forked children each add 25 values through the same store. Every value must survive, and
// the rewrites must keep the file's 0600 mode.
TEST(PosixRegistryStore, ConcurrentWritersLoseNothingAndKeepPermissions) {
  TestRegistry reg;
  reg.setString("SOFTWARE\\ZUVOZE", "seed", "1");
  chmod(reg.storePath().c_str(), 0600);
  const int kChildren = 4, kValues = 25;
  for (int c = 0; c < kChildren; ++c) {
    if (fork() == 0) {
      for (int i = 0; i < kValues; ++i)
        reg.setString("SOFTWARE\\ZUVOZE", "v" + std::to_string(c) + "_" + std::to_string(i), "x");
      _exit(0);
    }
  }
  for (int c = 0; c < kChildren; ++c) {
    int status = 0;
    // Waits for any child, once per child forked.
    wait(&status);
  }
  for (int c = 0; c < kChildren; ++c)
    for (int i = 0; i < kValues; ++i)
      EXPECT_EQ("x", reg.getString("SOFTWARE\\ZUVOZE", "v" + std::to_string(c) + "_" + std::to_string(i)));
  struct stat st;
  ASSERT_EQ(0, stat(reg.storePath().c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
}

// Without a store file, SOFTWARE can still be opened and a subkey created under it.
TEST(PosixRegistryStore, SoftwareExistsInAFreshStore) {
  TestRegistry reg;  // no store file yet
  RegKey software = 0, sub = 0;
  ASSERT_EQ(kOk, regOpenKey(hklm(), "SOFTWARE", RegAccess::Full, RegView::Default, &software));
  ASSERT_EQ(kOk, regCreateKey(software, "VelkVersion", RegView::Default, &sub));
  EXPECT_EQ(kOk, regSetString(sub, "strVersion", "6.1"));
  regCloseKey(sub);
  regCloseKey(software);
  EXPECT_EQ("6.1", reg.getString("SOFTWARE\\VelkVersion", "strVersion"));
  // A key removed while open reports that it was deleted.
  ASSERT_EQ(kOk, regOpenKey(hklm(), "SOFTWARE\\VelkVersion", RegAccess::Full, RegView::Default, &sub));
  ASSERT_EQ(kOk, regDeleteTree(hklm(), "SOFTWARE\\VelkVersion", RegView::Default));
  // The handle stays open after its tree is deleted; writes through it report the key as deleted.
  EXPECT_EQ(kErrKeyDeleted, regSetString(sub, "x", "y"));
  regCloseKey(sub);
  // A path with a leading backslash is refused as a bad pathname.
  EXPECT_EQ(kErrBadPathname, regOpenKey(hklm(), "\\SOFTWARE", RegAccess::Read, RegView::Default, &sub));
}

namespace {

// Text in a store's encoding, with its byte-order mark.
std::string utf16Store(const std::string& utf8) {
  // Converts to UTF-16 code units and writes each one low byte first, after the FF FE mark.
  std::u16string wide;
  EXPECT_TRUE(fromUtf8(utf8, &wide));
  std::string out = "\xff\xfe";
  for (char16_t c : wide) {
    out += static_cast<char>(c & 0xff);
    out += static_cast<char>(c >> 8);
  }
  return out;
}
// Plain UTF-8 with the EF BB BF mark in front.
std::string utf8Store(const std::string& utf8) { return "\xef\xbb\xbf" + utf8; }
// A store in the single-byte code page, with no mark.
std::string ansiStore(const std::string& utf8) {
  std::u16string wide;
  EXPECT_TRUE(fromUtf8(utf8, &wide));
  return toAnsi(wide);
}

}  // namespace

// A store keeps its encoding and every text it holds through a write of the
// ANSI calls: the UTF-16 of regedit's exports, UTF-8 with its mark, and the
// single-byte code page. The ANSI calls see the text in Windows-1252, with
// '?' for what it cannot represent.
TEST(PosixRegistryStore, KeepsItsEncodingAndEveryTextItHolds) {
  // value is stored in each encoding; ansiValue is what the ANSI read returns. For example ë reads
  // as 0xEB, the euro sign as 0x80, and Ł and ź as '?'. The single-byte case leaves out the
  // letters that its code page cannot hold.
  struct Case {
    const char* name;
    std::string (*encode)(const std::string&);
    std::string value;      // UTF-8, as the store holds it
    std::string ansiValue;  // what the ANSI calls read
  } cases[] = {
      {"Utf16", utf16Store, "Zo\xc3\xab \xe2\x80\x93 5\xe2\x82\xac \xc5\x81\xc3\xb3" "d\xc5\xba",
       "Zo\xeb \x96 5\x80 ?\xf3" "d?"},
      {"Utf8", utf8Store, "Zo\xc3\xab \xe2\x80\x93 5\xe2\x82\xac \xc5\x81\xc3\xb3" "d\xc5\xba",
       "Zo\xeb \x96 5\x80 ?\xf3" "d?"},
      {"SingleByte", ansiStore, "Zo\xc3\xab \xe2\x80\x93 5\xe2\x82\xac", "Zo\xeb \x96 5\x80"},
  };
  // The agent key where the tools' (32-bit) default view finds it.
  const std::string head =
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\ZUVOZE]\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestRegistry reg;
    // The value name "Größe" is given in UTF-8, then encoded together with the head.
    const std::string line = "\"Gr\xc3\xb6\xc3\x9f" "e\"=\"" + c.value + "\"\r\n";
    writeFile(reg.storePath(), c.encode(head + line));
    uint32_t type = 0;
    // The name is looked up in ANSI upper case: Ö is 0xD6 and ß is 0xDF. The result is the ANSI
    // value plus a NUL.
    EXPECT_EQ(c.ansiValue + std::string(1, '\0'), readBytes("SOFTWARE\\ZUVOZE", "GR\xd6\xdf" "E", &type));

    // Name and value are given as ANSI bytes: é is 0xE9 and 0x80 is the euro sign. They appear in
    // the store as UTF-8 before it is encoded.
    reg.setString("SOFTWARE\\ZUVOZE", "Caf\xe9", "cr\xe8me \x80");
    const std::string after = readFile(reg.storePath());
    // Byte for byte: the old line as it was, the new one, and the parent keys
    // that the creation of the key writes, all in the store's encoding.
    EXPECT_EQ(c.encode(head + line + "\"Caf\xc3\xa9\"=\"cr\xc3\xa8me \xe2\x82\xac\"\r\n" +
                       "\r\n[HKEY_LOCAL_MACHINE]\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE]\r\n"
                       "\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node]\r\n"),
              after);
  }
}

// Names that no line of the format can carry are refused with 87; quotes and
// backslashes in names are escaped, and the store stays readable.
TEST(PosixRegistryStore, NamesTheFormatCannotHoldAreRefused) {
  TestRegistry reg;
  RegKey k = 0;
  ASSERT_EQ(kOk, regCreateKey(hklm(), "SOFTWARE\\ZUVOZE", RegView::Default, &k));
  // No line can carry a CR or an LF inside a name, whether it names a value or a subkey.
  for (const char* name : {"a\r\nb", "line\nbreak", "cr\r"}) {
    EXPECT_EQ(kErrInvalidParameter, regSetString(k, name, "x"));
    RegKey sub = 0;
    EXPECT_EQ(kErrInvalidParameter, regCreateKey(k, name, RegView::Default, &sub));
  }
  EXPECT_EQ(kOk, regSetString(k, "quote\"back\\slash", "v"));
  regCloseKey(k);
  EXPECT_NE(std::string::npos, readFile(reg.storePath()).find("\"quote\\\"back\\\\slash\"=\"v\"\r\n"));
  // The escaped name reads back, ignoring letter case.
  EXPECT_EQ("v", reg.getString("SOFTWARE\\ZUVOZE", "QUOTE\"BACK\\SLASH"));
}

// A store that cannot be decoded is named with file and line, and never written.
TEST(PosixRegistryStore, UndecodableStoresNameFileAndLine) {
  TestRegistry reg;
  const std::string head = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\X]\r\n";
  std::string loneSurrogate = utf16Store(head + "\"A\"=\"b\"\r\n");
  loneSurrogate.insert(loneSurrogate.size() - 8, std::string("\x00\xd8", 2));
  struct Case {
    const char* name;
    std::string bytes;
    const char* where;
  } cases[] = {
      {"OddUtf16", utf16Store(head) + "x", ":1: "},
      {"LoneSurrogate", loneSurrogate, ":4: "},
      {"BadUtf8", utf8Store(head) + "\"A\"=\"\xff\"\r\n", ":4: "},
      {"BigEndian", "\xfe\xff", ":1: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(reg.storePath(), c.bytes);
    RegKey k = 0;
    EXPECT_EQ(kErrRegistryCorrupt, regOpenKey(hklm(), "SOFTWARE\\X", RegAccess::Read, RegView::Default, &k));
    EXPECT_NE(std::string::npos, registryStoreError().find(reg.storePath() + c.where)) << registryStoreError();
    // The failure reason for the corrupt code begins with the same file, line and blank as the
    // store error: ":1:" plus " " rebuilds where.
    EXPECT_EQ(reg.storePath() + std::string(c.where).substr(0, std::string(c.where).size() - 1) + " ",
              registryFailureReason(kErrRegistryCorrupt).substr(0, reg.storePath().size() + std::string(c.where).size()));
    EXPECT_EQ(kErrRegistryCorrupt, regCreateKey(hklm(), "SOFTWARE\\Y", RegView::Default, &k));
    // Every refused open or create leaves the bytes untouched.
    EXPECT_EQ(c.bytes, readFile(reg.storePath()));
  }
  // Codes other than the corrupt-store one carry no reason text.
  EXPECT_EQ("", registryFailureReason(kErrFileNotFound));
}
