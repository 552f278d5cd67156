// File and folder operations (what the tools did through the scripting
// runtime's file-system object and CopyFileA/DeleteFileA).
//
// Every call that can fail returns a Windows error code (0 on success) and sets
// lastError(). Paths are Windows-style text: on posix a backslash is a separator,
// each name is resolved without regard to letter case against what exists, a
// drive prefix "X:" maps to $ZUVOZE_DRIVE_X (default "/"), and a lone backslash
// is the root.
//
// Replacing a file (copy over an existing one, writeTextFile) never leaves a torn
// file: the new content is written to a private temporary file beside the
// target, flushed, and put in the target's place in one step, so the target
// holds the old or the new content at every instant. A replaced file keeps its
// owner and access (posix: owner, group and mode; win32: its security
// descriptor and attributes). A new file made by a copy takes the access of the
// file it comes from, but never its read-only bit. A file that the process may
// not write (read-only, or not writable for this user) is never replaced,
// whatever its folder allows: the call fails with 5 (access denied).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace zuvoze::plat {

bool fileExists(const std::string& path);
bool folderExists(const std::string& path);
// Creates one folder; its parent must exist (3 otherwise, 183 when it exists).
uint32_t createFolder(const std::string& path);
// Copies a file, replacing the target when it exists.
uint32_t copyFile(const std::string& from, const std::string& to);
// Moves a file; fails with 183 when the target exists.
uint32_t moveFile(const std::string& from, const std::string& to);
// Deletes a file; force also deletes a read-only one.
uint32_t deleteFile(const std::string& path, bool force);
// Creates or replaces a file with exactly these bytes (atomically). A new file
// takes the access of the file accessOf names when one is given (a side file
// that will hold a table's content), else the folder's default.
uint32_t writeTextFile(const std::string& path, const std::string& content,
                       const std::string& accessOf = std::string());
// Appends bytes; create says whether a missing file is created (else error 2).
uint32_t appendTextFile(const std::string& path, const std::string& text, bool create);
// Reads a whole file's bytes (a missing file gives 2).
uint32_t readTextFile(const std::string& path, std::string* content);
// Reads a file as lines; CR LF, LF and CR all end a line; the ends are not kept.
uint32_t readLines(const std::string& path, std::vector<std::string>* lines);

// Removes the temporary files that a replacement left in folder when its
// process was killed before it could finish (only those whose process no
// longer runs); their names are appended to removed.
void removeStaleTemporaryFiles(const std::string& folder, std::vector<std::string>* removed);
// What tells one state of a file from another: which file it is (volume and
// file number), its size, and its last-write and change times (in the
// backend's own units; the change time moves on every change of content or
// attributes and cannot be set by a program). Two equal readings mean the
// file was neither replaced nor changed in between, with one exception: a
// change of the same size within the same tick of the file system's clock as
// the file's previous change. settled says that this cannot happen to the
// reading: the file's last change lies far enough back that any later change
// gets a later change time. settled plays no part in ==.
struct FileIdentity {
  uint64_t volume = 0, file = 0, size = 0;
  int64_t written = 0, changed = 0;
  bool settled = false;
  bool operator==(const FileIdentity& o) const {
    return volume == o.volume && file == o.file && size == o.size && written == o.written &&
           changed == o.changed;
  }
  bool operator!=(const FileIdentity& o) const { return !(*this == o); }
};
// The identity of an existing file (not a folder); false with lastError set
// when there is none to be had (2 for a missing file).
bool fileIdentity(const std::string& path, FileIdentity* out);

// GetShortPathNameA: the short form of an existing path; the empty text when the
// path does not exist. On posix the path itself when it exists.
std::string shortPath(const std::string& path);

// GetFullPathNameA: the absolute form of a path, a relative one taken from the
// working folder, with "." and ".." resolved (the path need not exist). On posix
// the result is the mapped host path. Two paths name the same place when their
// full paths are equal without regard to letter case.
std::string fullPath(const std::string& path);

// The path as the host's own calls take it (posix: mapped and case-resolved;
// win32: unchanged). For tests and diagnostics.
std::string hostPath(const std::string& path);

// An open text stream (the run logs). Every write reaches the file at once, so
// a program that is killed leaves every line written so far.
class TextStream {
 public:
  enum class Mode { CreateOverwrite, Append, AppendOrCreate };
  TextStream() = default;
  ~TextStream();
  TextStream(const TextStream&) = delete;
  TextStream& operator=(const TextStream&) = delete;

  uint32_t open(const std::string& path, Mode mode);
  uint32_t write(const std::string& text);
  uint32_t writeLine(const std::string& text);  // text followed by CR LF
  void close();
  bool isOpen() const;

 private:
  std::intptr_t handle_ = -1;
};

}  // namespace zuvoze::plat
