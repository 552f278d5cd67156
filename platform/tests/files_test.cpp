// File and folder operations: replacing, moving, deleting, appending, reading
// lines, short paths and the log stream, with the codes of their failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>
#include <chrono>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#include <sddl.h>
#else
#include <sys/stat.h>
#endif

#include "zuvoze/platform/errors.h"
#include "zuvoze/platform/files.h"
#include "zuvoze/testsupport.h"

namespace zt = zuvoze::testing;
using namespace zuvoze::plat;
using zt::TempDir;

namespace {

// On posix the Windows-style path is mapped with hostPath before chmod, and mode 0444 removes
// every write bit. A failed ASSERT here returns only from this helper, not from the calling test.
void makeReadOnly(const std::string& path) {
#ifdef _WIN32
  ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
#else
  ASSERT_EQ(0, chmod(hostPath(path).c_str(), 0444));
#endif
}

TEST(Files, ExistsTellsFilesFromFolders) {
  TempDir dir;
  zt::writeFile(dir.sub("f.txt"), "x");
  EXPECT_TRUE(fileExists(dir.sub("f.txt")));
  EXPECT_FALSE(folderExists(dir.sub("f.txt")));
  EXPECT_TRUE(folderExists(dir.path()));
  EXPECT_FALSE(fileExists(dir.path()));
  EXPECT_FALSE(fileExists(dir.sub("missing.txt")));
  EXPECT_FALSE(folderExists(dir.sub("missing")));

  EXPECT_EQ(kOk, createFolder(dir.sub("New")));
  EXPECT_TRUE(folderExists(dir.sub("New")));
  // A second create of the same folder is an error (kErrAlreadyExists), not a silent success.
  EXPECT_EQ(kErrAlreadyExists, createFolder(dir.sub("New")));
  // The backslash separates folders on every platform, so "No" is a missing parent. createFolder
  // makes no intermediate folders, and lastError then holds the same code.
  EXPECT_EQ(kErrPathNotFound, createFolder(dir.sub("No\\Parent")));
  EXPECT_EQ(kErrPathNotFound, lastError());
}

TEST(Files, CopyReplacesTheTargetAndLeavesNoScratchFile) {
  TempDir dir;
  std::string from = dir.sub("VELKMobile.ini");
  std::string to = dir.sub("Bkp_VELKMobile.ini");
  // The explicit length of 14 keeps the embedded NUL and the "tail" after it. Without a length,
  // construction would stop at the NUL. The lone "\n" checks that no line ends are translated.
  std::string bytes("[A]\r\nk=v\n\0tail", 14);
  zt::writeFile(from, bytes);
  // The target starts out longer than the source, so an equal readFile afterwards shows that the
  // copy truncated the target rather than overwriting only its start.
  zt::writeFile(to, "older and longer content");
  ASSERT_EQ(kOk, copyFile(from, to));
  EXPECT_EQ(bytes, zt::readFile(to));
  EXPECT_EQ(bytes, zt::readFile(from));
  ASSERT_EQ(kOk, copyFile(from, dir.sub("Fresh.ini")));  // a new target
  EXPECT_EQ(bytes, zt::readFile(dir.sub("Fresh.ini")));
  // listDir returns names in sorted order. Exactly these three names show that neither the
  // replacing copy nor the fresh copy left a scratch file behind.
  EXPECT_EQ((std::vector<std::string>{"Bkp_VELKMobile.ini", "Fresh.ini", "VELKMobile.ini"}),
            zt::listDir(dir.path()));

  // Failures leave the target as it was.
  EXPECT_EQ(kErrFileNotFound, copyFile(dir.sub("missing.ini"), to));
  EXPECT_EQ(kErrFileNotFound, lastError());
  EXPECT_EQ(bytes, zt::readFile(to));
  // A missing folder in the target path gives kErrPathNotFound, which is a different code from the
  // kErrFileNotFound of a missing source.
  EXPECT_EQ(kErrPathNotFound, copyFile(from, dir.sub("NoFolder\\x.ini")));
  // Still three entries, so neither failed copy created anything.
  EXPECT_EQ(3u, zt::listDir(dir.path()).size());
}

TEST(Files, MoveRefusesAnExistingTarget) {
  TempDir dir;
  zt::writeFile(dir.sub("a.txt"), "a");
  zt::writeFile(dir.sub("b.txt"), "b");
  // moveFile never overwrites. The reads that follow show both files kept their contents.
  EXPECT_EQ(kErrAlreadyExists, moveFile(dir.sub("a.txt"), dir.sub("b.txt")));
  EXPECT_EQ(kErrAlreadyExists, lastError());
  EXPECT_EQ("a", zt::readFile(dir.sub("a.txt")));
  EXPECT_EQ("b", zt::readFile(dir.sub("b.txt")));

  ASSERT_EQ(kOk, moveFile(dir.sub("a.txt"), dir.sub("c.txt")));
  EXPECT_FALSE(fileExists(dir.sub("a.txt")));
  EXPECT_EQ("a", zt::readFile(dir.sub("c.txt")));
  // After a successful move the source name is gone, so moving it again reports kErrFileNotFound.
  EXPECT_EQ(kErrFileNotFound, moveFile(dir.sub("a.txt"), dir.sub("d.txt")));
}

TEST(Files, ReadOnlyFileIsNotReplacedAndNeedsForceToDelete) {
  TempDir dir;
  std::string f = dir.sub("ro.txt");
  zt::writeFile(f, "keep");
  makeReadOnly(f);
  EXPECT_EQ(kErrAccessDenied, deleteFile(f, false));
  EXPECT_EQ(kErrAccessDenied, lastError());
  EXPECT_EQ("keep", zt::readFile(f));
  // Nor is it replaced.
  zt::writeFile(dir.sub("new.txt"), "new");
  EXPECT_EQ(kErrAccessDenied, copyFile(dir.sub("new.txt"), f));
  EXPECT_EQ(kErrAccessDenied, writeTextFile(f, "new"));
  EXPECT_EQ(kErrAccessDenied, appendTextFile(f, "x", false));
  EXPECT_EQ(kErrAccessDenied, appendTextFile(f, "x", true));
  {
    TextStream s;
    EXPECT_EQ(kErrAccessDenied, s.open(f, TextStream::Mode::Append));
    EXPECT_EQ(kErrAccessDenied, s.open(f, TextStream::Mode::AppendOrCreate));
    // A failed open leaves the stream closed.
    EXPECT_FALSE(s.isOpen());
  }
  EXPECT_EQ("keep", zt::readFile(f));
  EXPECT_FALSE(fileExists(f + "\\"));  // a trailing separator names a folder
  EXPECT_EQ(kOk, deleteFile(f, true));
  EXPECT_FALSE(zt::exists(f));
  // Once the file is gone, deleting it reports kErrFileNotFound whether or not force is given.
  EXPECT_EQ(kErrFileNotFound, deleteFile(f, true));
  EXPECT_EQ(kErrFileNotFound, deleteFile(f, false));

  zt::writeFile(f, "plain");
  EXPECT_EQ(kOk, deleteFile(f, false));
  EXPECT_FALSE(zt::exists(f));
}

TEST(Files, WriteTextFileCreatesAndReplacesWithExactBytes) {
  TempDir dir;
  std::string f = dir.sub("status.txt");
  ASSERT_EQ(kOk, writeTextFile(f, "first version, the longer one\r\n"));
  EXPECT_EQ("first version, the longer one\r\n", zt::readFile(f));
  // The explicit length keeps the bytes after the embedded NUL. The lone "\n" and "\r" show that
  // writeTextFile writes bytes as given and converts no line ends.
  std::string bytes("SUCCESS\nno\rtranslation\0!", 25);
  ASSERT_EQ(kOk, writeTextFile(f, bytes));
  EXPECT_EQ(bytes, zt::readFile(f));
  // Writing empty text still leaves a zero-byte file; it does not delete the file.
  ASSERT_EQ(kOk, writeTextFile(f, ""));
  EXPECT_TRUE(fileExists(f));
  EXPECT_EQ("", zt::readFile(f));
  // Only status.txt is present: three replacements left no scratch file.
  EXPECT_EQ((std::vector<std::string>{"status.txt"}), zt::listDir(dir.path()));
  EXPECT_EQ(kErrPathNotFound, writeTextFile(dir.sub("No\\Folder\\x.txt"), "x"));
}

TEST(Files, AppendCreatesOnlyWhenAsked) {
  TempDir dir;
  std::string f = dir.sub("log.txt");
  // Without the create flag, a missing file is an error and nothing is created.
  EXPECT_EQ(kErrFileNotFound, appendTextFile(f, "lost", false));
  EXPECT_FALSE(zt::exists(f));
  ASSERT_EQ(kOk, appendTextFile(f, "one\r\n", true));
  ASSERT_EQ(kOk, appendTextFile(f, "two", false));
  // With the create flag on an existing file, the text is appended and the file is not truncated.
  ASSERT_EQ(kOk, appendTextFile(f, "\r\nthree", true));
  EXPECT_EQ("one\r\ntwo\r\nthree", zt::readFile(f));
  // The create flag makes the file but not its missing folder.
  EXPECT_EQ(kErrPathNotFound, appendTextFile(dir.sub("No\\log.txt"), "x", true));
}

TEST(Files, ReadLinesEndsLinesAtCrLfLfAndCr) {
  TempDir dir;
  std::string f = dir.sub("lines.txt");
  // Each case pairs raw bytes with the lines expected from them. A line ends at CRLF, at a lone LF
  // or at a lone CR. A final line end adds no empty line, so "a\nb\n" gives two lines. Leading and
  // trailing whitespace is kept.
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"one", {"one"}},
      {"one\r\n", {"one"}},
      {"one\r\ntwo", {"one", "two"}},
      {"a\nb\n", {"a", "b"}},
      {"a\rb\r", {"a", "b"}},
      {"a\r\n\r\nb", {"a", "", "b"}},
      {"a\n\rb", {"a", "", "b"}},  // LF then CR: two ends
      {"\r\n", {""}},
      {"  padded  \t\r\n", {"  padded  \t"}},
  };
  for (const Case& c : cases) {
    zt::writeFile(f, c.bytes);
    // Seeded with "stale" so that an equal result shows readLines replaces the vector's contents
    // rather than appending to them.
    std::vector<std::string> lines{"stale"};
    ASSERT_EQ(kOk, readLines(f, &lines));
    EXPECT_EQ(c.lines, lines) << testing::PrintToString(c.bytes);
  }
  std::vector<std::string> lines;
  EXPECT_EQ(kErrFileNotFound, readLines(dir.sub("missing.txt"), &lines));
  std::string content;
  EXPECT_EQ(kErrFileNotFound, readTextFile(dir.sub("missing.txt"), &content));
  // A missing file and a missing folder give different codes, just as they do for writing.
  EXPECT_EQ(kErrPathNotFound, readTextFile(dir.sub("No\\missing.txt"), &content));
}

TEST(Files, ShortPathOfAMissingPathIsEmpty) {
  TempDir dir;
  zt::makeDirs(dir.sub("Program Files Folder"));
  std::string f = dir.sub("Program Files Folder\\A Long File Name.txt");
  zt::writeFile(f, "found");
  // For an existing path the short form is non-empty and reads the same bytes. Any missing part,
  // or an empty input, gives an empty string rather than an error code.
  std::string s = shortPath(f);
  ASSERT_FALSE(s.empty());
  EXPECT_EQ("found", zt::readFile(s));  // names the same file
  EXPECT_FALSE(shortPath(dir.sub("Program Files Folder")).empty());
  EXPECT_EQ("", shortPath(dir.sub("missing.txt")));
  EXPECT_EQ("", shortPath(dir.sub("Missing Folder\\x.txt")));
  EXPECT_EQ("", shortPath(""));
}

// Every change of a file shows in its identity: a rewrite in place of the same
// size a few clock ticks later, an append, a replacement by a copy of the
// same size. A file left alone keeps its identity and, after a while, is
// settled.
TEST(Files, IdentityShowsEveryChange) {
  TempDir dir;
  const std::string f = dir.sub("t.ini");
  FileIdentity a, b;
  // fileIdentity returns false for a missing path, leaving kErrFileNotFound in lastError. It also
  // returns false for a folder.
  EXPECT_FALSE(fileIdentity(f, &a));
  EXPECT_EQ(kErrFileNotFound, lastError());
  EXPECT_FALSE(fileIdentity(dir.path(), &a));

  zt::writeFile(f, "[s]\r\nk=AAAA\r\n");
  ASSERT_TRUE(fileIdentity(f, &a));
  EXPECT_FALSE(a.settled) << "a file changed just now";
  ASSERT_TRUE(fileIdentity(f, &b));
  // Two reads with no change between them compare equal. The size 13 counts the bytes of
  // "[s]\r\nk=AAAA\r\n": 3 + 2 + 6 + 2.
  EXPECT_EQ(a, b);
  EXPECT_EQ(13u, a.size);

  const auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(30)); };
  pause();
  zt::writeFile(f, "[s]\r\nk=BBBB\r\n");
  ASSERT_TRUE(fileIdentity(f, &b));
  EXPECT_NE(a, b) << "rewritten in place, same size";
  a = b;
  pause();
  ASSERT_EQ(kOk, appendTextFile(f, "\r\n", false));
  ASSERT_TRUE(fileIdentity(f, &b));
  EXPECT_NE(a, b) << "appended";
  a = b;
  pause();
  zt::writeFile(dir.sub("other.ini"), "[s]\r\nk=CCCC\r\n\r\n");
  ASSERT_EQ(kOk, copyFile(dir.sub("other.ini"), f));
  ASSERT_TRUE(fileIdentity(f, &b));
  EXPECT_NE(a, b) << "replaced by a copy of the same size";

  // 2200 ms is more than the two seconds after which an untouched file counts as settled, leaving
  // room for the clock's granularity.
  std::this_thread::sleep_for(std::chrono::milliseconds(2200));
  ASSERT_TRUE(fileIdentity(f, &a));
  EXPECT_EQ(a, b);
  EXPECT_TRUE(a.settled) << "a file left alone for two seconds";
}

TEST(Files, TextStreamWritesReachTheFileAtOnce) {
  TempDir dir;
  std::string f = dir.sub("run.log");
  TextStream s;
  EXPECT_FALSE(s.isOpen());
  // A write on a stream that was never opened fails. Only "not kOk" is checked, not a particular
  // code.
  EXPECT_NE(kOk, s.write("nowhere"));
  EXPECT_EQ(kErrFileNotFound, s.open(f, TextStream::Mode::Append));
  EXPECT_FALSE(s.isOpen());

  ASSERT_EQ(kOk, s.open(f, TextStream::Mode::AppendOrCreate));
  ASSERT_EQ(kOk, s.writeLine("first"));
  // writeLine ends each line with CRLF, and the text is readable before close, so every write
  // reaches the file without waiting in a buffer.
  EXPECT_EQ("first\r\n", zt::readFile(f));  // while still open
  ASSERT_EQ(kOk, s.write("second"));
  EXPECT_EQ("first\r\nsecond", zt::readFile(f));
  s.close();
  EXPECT_FALSE(s.isOpen());

  ASSERT_EQ(kOk, s.open(f, TextStream::Mode::Append));
  // writeLine("") adds only the CRLF.
  ASSERT_EQ(kOk, s.writeLine(""));
  s.close();
  EXPECT_EQ("first\r\nsecond\r\n", zt::readFile(f));

  ASSERT_EQ(kOk, s.open(f, TextStream::Mode::CreateOverwrite));
  // CreateOverwrite truncates the file when it opens, before anything is written.
  EXPECT_EQ("", zt::readFile(f));
  ASSERT_EQ(kOk, s.writeLine("new"));
  {
    TextStream other;  // a second stream on the same file appends after it
    ASSERT_EQ(kOk, other.open(f, TextStream::Mode::Append));
    ASSERT_EQ(kOk, other.write("more"));
  }
  // The first stream's "new\r\n" was already in the file, and the second stream wrote "more" after
  // it.
  EXPECT_EQ("new\r\nmore", zt::readFile(f));
  EXPECT_EQ(kErrPathNotFound, s.open(dir.sub("No\\run.log"), TextStream::Mode::CreateOverwrite));
  EXPECT_FALSE(s.isOpen());
}

// What a killed replacement leaves is removed once its process is gone; the
// temporary files of a process that runs, and every other file, stay.
TEST(Files, StaleTemporaryFilesAreRemoved) {
  TempDir dir;
  const unsigned long gone = 0x7ffffff0UL;  // no process has this id
  // The temporary name is built from the table's name, a process id and a counter. The stale one
  // uses an id no process has; the live one uses this test's own id.
  const std::string stale = zt::temporaryFileName("VELKScheduler.ini", gone, 3);
  const std::string live = zt::temporaryFileName("VELKScheduler.ini", zt::currentProcessId(), 7);
  // The table itself and a plain ".tmp" file must both survive: only names of the temporary form
  // whose process is gone are removed.
  const std::vector<std::string> kept = {"VELKScheduler.ini", "notes.tmp", live};
  for (const std::string& name : kept) zt::writeFile(dir.sub(name), "x");
  zt::writeFile(dir.sub(stale), "half a table");
  std::vector<std::string> removed;
  removeStaleTemporaryFiles(dir.path(), &removed);
  EXPECT_EQ(std::vector<std::string>{stale}, removed);
  std::vector<std::string> left = kept;
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, zt::listDir(dir.path()));
  removeStaleTemporaryFiles(dir.sub("missing"), &removed);  // a missing folder: nothing
  EXPECT_EQ(1u, removed.size());
}

#ifdef _WIN32
// The first GetFileSecurityA call passes no buffer and only reports the size needed. The second
// call fills the buffer. The list is turned into SDDL text so that lists can be compared as
// strings. Any failure gives "<unreadable>".
std::string accessList(const std::string& path) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  DWORD need = 0;
  GetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &need);
  std::vector<char> buf(need);
  if (need == 0 || !GetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, buf.data(), need, &need))
    return "<unreadable>";
  sd = buf.data();
  LPSTR text = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorA(sd, SDDL_REVISION_1,
                                                             DACL_SECURITY_INFORMATION, &text, nullptr))
    return "<unreadable>";
  std::string out = text;
  LocalFree(text);
  return out;
}

// Returns the process user's SID as text, which restrict puts into its access list.
std::string currentUserSid() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  char buf[256];
  DWORD n = 0;
  GetTokenInformation(token, TokenUser, buf, sizeof buf, &n);
  CloseHandle(token);
  LPSTR sid = nullptr;
  ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buf)->User.Sid, &sid);
  std::string out = sid;
  LocalFree(sid);
  return out;
}

// Sets the file's access list from SDDL text that contains the current user's SID. The converted
// descriptor is freed with LocalFree after it is applied.
void restrict(const std::string& path) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  const std::string text = "D:P(A;;FA;;;SY)(A;;FA;;;" + currentUserSid() + ")";
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(text.c_str(), SDDL_REVISION_1,
                                                                    &sd, nullptr));
  ASSERT_TRUE(SetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, sd));
  LocalFree(sd);
}

// A replaced file keeps its access list and attributes; a new copy takes its
// source's access list but not the read-only attribute. (Wine keeps no access
// list of its own: it turns one into the Unix mode bits and back, so an
// access list that gives Everyone nothing is what it can show.)
TEST(Files, ReplacedFilesKeepTheirAccessListAndAttributes) {
  TempDir dir;
  const std::string table = dir.sub("VELKMobile.ini");
  const std::string source = dir.sub("New_VELKMobile.ini");
  zt::writeFile(table, "[DCConnURL]\r\nControllerPSitePwd=old\r\n");
  zt::writeFile(source, "[DCConnURL]\r\nControllerPSitePwd=new\r\n");
  restrict(table);
  ASSERT_TRUE(SetFileAttributesA(table.c_str(), FILE_ATTRIBUTE_HIDDEN));
  const std::string restricted = accessList(table);
  ASSERT_EQ(std::string::npos, restricted.find(";;;WD)")) << restricted;
  const std::string open = accessList(source);
  // The two lists must differ, or the later equality checks could not tell which file's list a
  // result came from.
  ASSERT_NE(restricted, open);

  // Each file keeps its own: the open one stays open, the restricted one
  // stays restricted.
  ASSERT_EQ(kOk, writeTextFile(source, "[DCConnURL]\r\nControllerPSitePwd=new\r\n"));
  // Rewriting the source in place keeps its own open list.
  EXPECT_EQ(open, accessList(source));
  ASSERT_EQ(kOk, copyFile(source, table));
  // Copying over the table keeps the table's restricted list, not the source's.
  EXPECT_EQ(restricted, accessList(table));
  ASSERT_EQ(kOk, writeTextFile(table, "[DCConnURL]\r\nControllerPSitePwd=newer\r\n"));
  EXPECT_EQ(restricted, accessList(table));
  // The hidden attribute survives both the copy and the rewrite.
  EXPECT_NE(0u, GetFileAttributesA(table.c_str()) & FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ("[DCConnURL]\r\nControllerPSitePwd=newer\r\n", zt::readFile(table));

  // New files: a backup of the table, a side file made like it, a copy of a
  // read-only file.
  ASSERT_EQ(kOk, copyFile(table, dir.sub("Bkp_VELKMobile.ini")));
  EXPECT_EQ(restricted, accessList(dir.sub("Bkp_VELKMobile.ini")));
  // The third argument names a model file. The new, empty side file takes that file's access list,
  // here the table's restricted one.
  ASSERT_EQ(kOk, writeTextFile(dir.sub("Old_VELKMobile.ini"), "", table));
  EXPECT_EQ(restricted, accessList(dir.sub("Old_VELKMobile.ini")));
  ASSERT_TRUE(SetFileAttributesA(source.c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_EQ(kOk, copyFile(source, dir.sub("copy.ini")));
  // The new copy drops the source's read-only attribute but still takes the source's open access
  // list.
  EXPECT_EQ(0u, GetFileAttributesA(dir.sub("copy.ini").c_str()) & FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(open, accessList(dir.sub("copy.ini")));
  SetFileAttributesA(source.c_str(), FILE_ATTRIBUTE_NORMAL);
  SetFileAttributesA(table.c_str(), FILE_ATTRIBUTE_NORMAL);
  // Exactly five names: none of the replacements left a scratch file behind.
  EXPECT_EQ((std::vector<std::string>{"Bkp_VELKMobile.ini", "New_VELKMobile.ini",
                                      "Old_VELKMobile.ini", "VELKMobile.ini", "copy.ini"}),
            zt::listDir(dir.path()));
}
#endif

}  // namespace
