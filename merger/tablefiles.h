// The tables and the request files as files: what a run sets aside before the
// table phases and puts back after them, the restore of a table from its
// backup, and the removal of what a killed run left.
//
// The profile functions cannot be trusted with two kinds of content, so the
// run deals with them itself, the same way on every platform:
//  * A UTF-8 byte-order mark at the start of a file hides its first section
//    from the profile functions of Windows (and from the posix engine, which
//    follows them). A table that starts with one loses it for the run and gets
//    it back at the end; a request file that starts with one is read from a
//    copy without it.
//  * A NUL byte inside a table would cut or split the line it stands in. A
//    table that holds one is left as it is: its phase does not run, and an
//    error entry names the file and the line. (So is a table whose mark cannot
//    be set aside.)
#pragma once
#include <exception>
#include <string>

namespace zuvoze::merger {

// Before the backups: removes the temporary files that a killed run left beside
// the tables and in the program folder, and request-file copies of an earlier
// run, logging each.
void removeLeftovers();

// After the run-in-progress marker, before the table phases: checks each table
// for NUL bytes, sets the byte-order marks aside, and copies request files
// that start with one.
void prepareTables();
// The summary note of a table that the run leaves as it is (" VELKMobile.ini
// holds a NUL byte."), by its file name; null for a table the run works on. The
// phase of such a table appends the note and fails the run instead of running.
const std::string* leftAsItIs(const std::string& name);
// Whether the run set aside the mark of the table of that file name.
bool markSetAside(const std::string& name);
// After the table phases: puts the marks back on the tables that had one and
// removes the request-file copies. A mark that cannot be put back raises the
// MergeError of the write (the run then ends on the driver's error path with
// the marker in place, and the next run restores the table from its backup).
void restoreMarks();

// Puts a table back to the content of its backup (less the mark the run set
// aside): nothing is written when the table already holds it. A restore that
// fails logs which table is left as it is and where its backup is, and raises
// a MergeError that says so: no caller handles it, so the run ends on the
// driver's error path with the run-in-progress marker in place, and the next
// run restores the table before anything else.
void restoreTable(const std::string& backup, const std::string& table);

// The error path of a table procedure: the run is failed (the description
// joins the summary), the error is logged under the procedure's name, then
// copyingEntry, and the table is put back from its backup (restoreTable).
void failAndRestore(const std::exception& e, const std::string& procedure,
                    const std::string& copyingEntry, const std::string& backup,
                    const std::string& table);

// The file steps of a renumbering that the three tables share; each table
// logs its own texts around them.
//
// Before the new table is built: deletes a side file that an earlier
// renumbering left (also a read-only one) and logs deletedEntry; a deletion
// that fails raises its MergeError.
void clearSideFile(const std::string& path, const std::string& deletedEntry);
// One copy of the swap; true when it succeeded. A failure logs errorEntry
// followed by the system's padded message and fails the run.
bool swapCopy(const std::string& from, const std::string& to, const std::string& errorEntry);
// After the swap: deletes a side file (readOnlyToo: also a read-only one) and
// logs deletedEntry, or errorEntry followed by the system's padded message. A
// failure does not fail the run.
void deleteSideFile(const std::string& path, bool readOnlyToo, const std::string& deletedEntry,
                    const std::string& errorEntry);

// The last part of a path ("Configuration\VELKScheduler.ini" gives
// "VELKScheduler.ini").
std::string fileNameOf(const std::string& path);

}  // namespace zuvoze::merger
