// The tables and request files as files: marks, NUL bytes, restores and
// leftovers of killed runs.
#include "merger/tablefiles.h"

#include <cstdint>
#include <vector>

#include "merger/env.h"
#include "merger/errors.h"
#include "merger/recovery.h"
#include "merger/runlog.h"
#include "merger/runstate.h"
#include "zuvoze/platform/files.h"

namespace zuvoze::merger {

namespace {

// The mark as prepareTables strips it and restoreMarks puts it back. startsWithMark compares
// exactly kMark.size() leading bytes, so a file shorter than the mark never matches.
const std::string kMark = "\xEF\xBB\xBF";
// Index 0 is the addition file and index 1 the deletion file. requestCopyOf and copyPathOf take
// the same index, so this order must agree with addSectionCopy and deleteSectionCopy.
const char* const kRequestFiles[2] = {"AddSection.ini", "DeleteSection.ini"};
// The copies made of request files that carry the mark get this prefix in the program folder.
// removeLeftovers looks for exactly these names to clear the copies of a killed run.
const char* const kCopyPrefix = "cfgmerge_";

bool startsWithMark(const std::string& bytes) { return bytes.compare(0, kMark.size(), kMark) == 0; }

std::string folderOf(const std::string& path) {
  // Everything before the last backslash or slash, so "a\b\x" gives "a\b". A path with neither
  // gives an empty string.
  const size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

bool listed(const std::vector<std::string>& names, const std::string& name) {
  // The names are compared without case, the same way leftAsItIs matches table names.
  for (const std::string& n : names)
    if (equalsNoCase(n, name)) return true;
  return false;
}

// The line (counted from 1) on which offset stands; CR LF, LF and CR end lines.
size_t lineOf(const std::string& bytes, size_t offset) {
  size_t line = 1;
  for (size_t i = 0; i < offset; ++i) {
    if (bytes[i] == '\n' || (bytes[i] == '\r' && (i + 1 >= bytes.size() || bytes[i + 1] != '\n')))
      ++line;
  }
  return line;
}

std::string& requestCopyOf(int i) {
  RunState& r = run();
  // This returns a reference into the run state, so prepareTables can record a copy's path and
  // restoreMarks can clear it. An empty string means there is no copy for that request file.
  return i == 0 ? r.addSectionCopy : r.deleteSectionCopy;
}

// Index 0 gives the file cfgmerge_AddSection.ini in the program folder.
std::string copyPathOf(int i) { return programFile(std::string(kCopyPrefix) + kRequestFiles[i]); }

}  // namespace

std::string fileNameOf(const std::string& path) {
  const size_t cut = path.find_last_of("\\/");
  // A path with no separator comes back whole.
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

void removeLeftovers() {
  const std::string& install = run().installationPath;
  // The installation path is kept with a final separator, so dropping its last character names the
  // folder itself. The folder of programFile("x") is the program folder.
  const std::string folders[3] = {install.substr(0, install.size() - 1),
                                  install + "Configuration", folderOf(programFile("x"))};
  for (const std::string& folder : folders) {
    std::vector<std::string> removed;
    // The platform call reports the names it removed, so each removal is logged under its folder.
    plat::removeStaleTemporaryFiles(folder, &removed);
    for (const std::string& name : removed)
      WriteLog("MSG : Removed " + folder + "\\" + name + ", a temporary file of a run that did not complete.");
  }
  for (int i = 0; i < 2; ++i) {
    const std::string copy = copyPathOf(i);
    // A copy is deleted even when read-only. Only a deletion that returns 0 is logged; one that
    // fails does not stop the run.
    if (plat::fileExists(copy) && plat::deleteFile(copy, true) == 0)
      WriteLog("MSG : Removed " + copy + ", a copy of a request file of a run that did not complete.");
  }
}

void prepareTables() {
  RunState& r = run();
  for (int i = 0; i < 2; ++i) {
    const std::string original = programFile(kRequestFiles[i]);
    std::string bytes;
    // A request file that is missing, unreadable or without the mark is left to be read as is.
    if (!plat::fileExists(original) || plat::readTextFile(original, &bytes) != 0 ||
        !startsWithMark(bytes))
      continue;
    const std::string copy = copyPathOf(i);
    WriteLog("MSG : " + original + " starts with a UTF-8 byte-order mark; it is read from " + copy +
             ", a copy without it.");
    uint32_t rc = plat::writeTextFile(copy, bytes.substr(kMark.size()), original);
    // A copy that cannot be written raises the MergeError of the write, before any table is
    // touched.
    if (rc != 0) raiseFileError(rc, copy);
    // restoreMarks deletes the copy recorded here and clears the entry.
    requestCopyOf(i) = copy;
  }
  for (const std::string& relative : recoverableTables()) {
    const std::string path = r.installationPath + relative;
    const std::string name = fileNameOf(relative);
    std::string bytes;
    // A table that is missing or unreadable is skipped here without a note.
    if (!plat::fileExists(path) || plat::readTextFile(path, &bytes) != 0) continue;
    const size_t nul = bytes.find('\0');
    // The NUL check comes before the mark check. A table with both is left as it is and keeps its
    // mark.
    if (nul != std::string::npos) {
      WriteLog("ERR : " + path + " holds a NUL byte on line " + std::to_string(lineOf(bytes, nul)) +
               "; the profile functions would cut or split that line, so the table is left as it is.");
      // The file name is what leftAsItIs matches. The note starts with a space, like the other
      // summary notes.
      r.tablesLeftAsTheyAre.emplace_back(name, " " + name + " holds a NUL byte.");
      continue;
    }
    if (!startsWithMark(bytes)) continue;
    WriteLog("MSG : " + path + " starts with a UTF-8 byte-order mark; it is set aside for the run.");
    // The table is rewritten in place without its first kMark.size() bytes.
    uint32_t rc = plat::writeTextFile(path, bytes.substr(kMark.size()));
    if (rc != 0) {
      WriteLog("ERR : The byte-order mark of " + path +
               " cannot be set aside, so the table is left as it is. Error :--> " + systemReason(rc));
      r.tablesLeftAsTheyAre.emplace_back(name, " " + fileErrorDescription(rc));
      continue;
    }
    // The name is recorded only after the write succeeded. So restoreMarks adds a mark only to
    // tables that lost one, and restoreTable strips the mark only from their backups.
    r.marksSetAside.push_back(name);
  }
}

const std::string* leftAsItIs(const std::string& name) {
  // The returned pointer points into tablesLeftAsTheyAre and stays valid only while that vector is
  // not changed.
  for (const auto& t : run().tablesLeftAsTheyAre)
    if (equalsNoCase(t.first, name)) return &t.second;
  return nullptr;
}

bool markSetAside(const std::string& name) { return listed(run().marksSetAside, name); }

void restoreMarks() {
  RunState& r = run();
  for (int i = 0; i < 2; ++i) {
    std::string& copy = requestCopyOf(i);
    if (copy.empty()) continue;
    // The copy is deleted even when read-only, and the result is not checked. Clearing the path
    // makes a second call skip it.
    plat::deleteFile(copy, true);
    copy.clear();
  }
  for (const std::string& relative : recoverableTables()) {
    const std::string name = fileNameOf(relative);
    if (!listed(r.marksSetAside, name)) continue;
    const std::string path = r.installationPath + relative;
    std::string bytes;
    uint32_t rc = plat::readTextFile(path, &bytes);
    // rc carries a read error or a write error into the same check. The mark is added only when
    // the table lacks it, so a repeated call never doubles it.
    if (rc == 0 && !startsWithMark(bytes)) rc = plat::writeTextFile(path, kMark + bytes);
    if (rc != 0) {
      WriteLog("ERR : The byte-order mark of " + path + " could not be put back. Error :--> " +
               systemReason(rc));
      // A raise skips the clearing below, so marksSetAside still lists the tables.
      raiseFileError(rc, path);
    }
    WriteLog("MSG : The byte-order mark of " + path + " is back in place.");
  }
  r.marksSetAside.clear();
}

void restoreTable(const std::string& backup, const std::string& table) {
  std::string content;
  uint32_t rc = plat::readTextFile(backup, &content);
  if (rc == 0) {
    if (markSetAside(fileNameOf(table)) && startsWithMark(content))
      content.erase(0, kMark.size());
    std::string current;
    // An unreadable table is simply written; an equal one is left untouched.
    if (plat::readTextFile(table, &current) == 0 && current == content) return;
    rc = plat::writeTextFile(table, content, backup);
  }
  // A failed read of the backup or a failed write of the table both reach the error path below
  // with their code.
  if (rc == 0) return;
  const std::string left = table + " is left as it is; its backup is " + backup;
  WriteLog("ERR : " + table + " could not be restored from " + backup + ". " + left +
           ", from which the next run restores it first. Error :--> " + systemReason(rc));
  try {
    raiseFileError(rc, table);
  } catch (MergeError& e) {
    e.description += ". " + left;
    throw;
  }
}

void failAndRestore(const std::exception& e, const std::string& procedure,
                    const std::string& copyingEntry, const std::string& backup,
                    const std::string& table) {
  const Failure f = failureOf(e);
  // The failure is recorded before the restore, so it joins the summary even when restoreTable
  // raises.
  recordFailure(f.description);
  WriteLog("ERR : Error in " + procedure + "() " + std::to_string(f.number) + " " + f.description +
           f.detail);
  WriteLog(copyingEntry);
  restoreTable(backup, table);
}

void clearSideFile(const std::string& path, const std::string& deletedEntry) {
  // An absent side file is not an error and is not logged.
  if (!plat::fileExists(path)) return;
  const uint32_t rc = plat::deleteFile(path, true);
  if (rc != 0) raiseFileError(rc, path);
  WriteLog(deletedEntry);
}

bool swapCopy(const std::string& from, const std::string& to, const std::string& errorEntry) {
  const uint32_t rc = plat::copyFile(from, to);
  if (rc == 0) return true;
  // As with the service errors, the system message is looked up by the code written as decimal
  // text.
  WriteLog(errorEntry + fncFormatMessage(std::to_string(rc)));
  recordFailure(fileErrorDescription(rc));
  return false;
}

void deleteSideFile(const std::string& path, bool readOnlyToo, const std::string& deletedEntry,
                    const std::string& errorEntry) {
  const uint32_t rc = plat::deleteFile(path, readOnlyToo);
  if (rc == 0)
    WriteLog(deletedEntry);
  else
    WriteLog(errorEntry + fncFormatMessage(std::to_string(rc)));
}

}  // namespace zuvoze::merger
