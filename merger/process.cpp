// The process table VELKDefaultExe.ini: lookup, adding, deletion and
// renumbering. Every value goes through the INI access of env.h (trimmed; read
// from the file unless the run knows it, inimemory.h); the table is changed
// only through the profile writes, appends of blank lines and whole-file copies.
#include "merger/process.h"

#include <cstdint>
#include <exception>
#include <vector>

#include "merger/env.h"
#include "merger/errors.h"
#include "merger/inimemory.h"
#include "merger/numconv.h"
#include "merger/requests.h"
#include "merger/runlog.h"
#include "merger/runstate.h"
#include "merger/tablefiles.h"
#include "zuvoze/platform/errors.h"
#include "zuvoze/platform/files.h"
#include "zuvoze/platform/profile.h"

namespace zuvoze::merger {

namespace {

const char* const kTableName = "VELKDefaultExe.ini";
const char* const kAddBanner = "Adding new processes.";
const char* const kAddEndBanner = "end of Adding new processes.";
const char* const kDeleteBanner = "Deleting processes from VELKDefaultExe.ini";
const char* const kDeleteEndBanner = "End Of Deleting processes from VELKDefaultExe.ini";
const char* const kRenumberEndBanner = "End Of Renumbering VELKDefaultExe.ini";
// What is appended to a table before a new section: a line whose text is
// CR LF, i.e. two empty lines.
const char* const kBlankLines = "\r\n\r\n";

std::string num(int value) { return std::to_string(value); }

bool endsWithExe(const std::string& name) {
  return name.size() >= 4 && name.compare(name.size() - 4, 4, ".exe") == 0;
}

// What makes a request invalid, one entry each. The adder and the deleter
// name a blank ApplicationName differently; the deleter never gets here with
// a blank ProcessName (it passes over such a request first).
void logInvalidRequest(const ProcessRequest& r, const char* blankApplicationEntry) {
  if (r.applicationName.empty()) WriteLog(blankApplicationEntry);
  if (r.processName.empty()) WriteLog("MSG : ProcessName is blank. jump to next section");
  if (!endsWithExe(r.processName))
    WriteLog("MSG : " + r.processName + " is not valid executable name. jump to next section");
  if (r.days.empty()) WriteLog("MSG : Days is blank. jump to next section");
  if (r.type.empty()) WriteLog("MSG : Type is blank. jump to next section");
  if (r.expectedTime.empty()) WriteLog("MSG : ExpectedTime is blank. jump to next section");
}

void writeKey(const std::string& section, const char* key, const std::string& value,
              const std::string& file) {
  if (!writeINIString(section.c_str(), key, value.c_str(), file))
    raiseFileError(plat::lastError(), file);
}

void appendBlankLines(const std::string& file, bool create) {
  uint32_t rc = appendINIText(file, kBlankLines, create);
  if (rc != plat::kOk) raiseFileError(rc, file);
}

// Copies the run's backup over the table. A failure here is not this
// procedure's to handle: it reaches the run driver (restoreTable).
void restoreBackup() { restoreTable(processBackupFile(), processTableFile()); }

// The error path of the three procedures (tablefiles.h).
void failAndRestore(const std::exception& e, const char* procedure, const char* copyingEntry) {
  merger::failAndRestore(e, procedure, copyingEntry, processBackupFile(), processTableFile());
}

// ---- adding -------------------------------------------------------------

// The name of the next temporary section: the counter plus 1, passing over a
// number that already names a section of the table (a temporary section left
// by an earlier run whose renumbering did not complete), so that a new process
// never lands in another one's section.
Count nextTemporarySection(const std::string& table) {
  Count n = addCount(run().tempSectionCounter, 1);
  const SectionPass names(table);
  while (names.lists(num(n))) n = addCount(n, 1);
  return n;
}

// The ten keys of a process section, in their order.
const char* const kProcessKeys[10] = {"ApplicationName", "Description", "ProcessName", "Parameter",
                                      "WorkingDir",      "Days",        "Type",        "MinAge",
                                      "ExpectedTime",    "Display"};

// Writes a new section with the ten keys in one profile call: the same lines
// at the end of the file as ten single writes give, with one rewrite of the
// file instead of ten, and never a section with only some of its keys.
void writeProcessSection(const std::string& section, const std::string (&values)[10],
                         const std::string& file) {
  std::string lines;
  for (int i = 0; i < 10; ++i) {
    lines += kProcessKeys[i];
    lines += '=';
    lines += values[i];
    lines += '\0';
  }
  lines += '\0';
  if (!writeINISection(section.c_str(), lines.data(), file))
    raiseFileError(plat::lastError(), file);
}

void writeTemporarySection(const ProcessRequest& r, const std::string& table) {
  RunState& st = run();
  appendBlankLines(table, false);
  const Count n = nextTemporarySection(table);
  const std::string s = num(n);
  WriteLog("MSG : Adding :--> Process" + s + " ApplicationName[ " + r.applicationName + " ]");
  WriteLog("MSG : Adding :--> " + s + " Description[ " + r.description + " ].");
  WriteLog("MSG : Adding :-->" + s + " ProcessName[ " + r.processName + " ].");
  WriteLog("MSG : Adding :-->" + s + " Parameter[ " + r.parameter + " ].");
  WriteLog("MSG : Adding :-->" + s + " WorkingDir[  ].");
  WriteLog("MSG : Adding :-->" + s + " Days[ " + r.days + " ].");
  WriteLog("MSG : Adding :-->" + s + " Type[ " + r.type + " ].");
  WriteLog("MSG : Adding :-->" + s + " MinAge[ " + r.minAge + " ].");
  WriteLog("MSG : Adding :-->" + s + " ExpectedTime[ " + r.expectedTime + " ].");
  WriteLog("MSG : Adding :-->" + s + " Display[ Yes ].");
  const std::string values[10] = {r.applicationName, r.description, r.processName, r.parameter, "",
                                  r.days, r.type, r.minAge, r.expectedTime, "Yes"};
  writeProcessSection(s, values, table);
  st.tempSectionCounter = n;
  st.processAdded = addCount(st.processAdded, 1);
}

void addBody(const std::string& requestFile) {
  const std::string table = processTableFile();
  const std::vector<std::string> tableSections = sectionNames(table);
  if (tableSections.empty()) WriteLog("MSG : VELKDefaultExe.ini is blank.");
  WriteLog("MSG : Total process in " + run().installationPath + kTableName + " is " +
           num(static_cast<int>(tableSections.size()) - 1));

  const std::vector<std::string> req = sectionNames(requestFile);
  if (req.empty()) {
    WriteLog("MSG : AddSection.ini is blank. Application end.");
    return;
  }
  const Count a = toCount(fncReadINI(req[0], "VELKScheduler", requestFile));
  const Count c = toCount(fncReadINI(req[0], "VELKDefaultExe", requestFile));
  if (c == 0) {
    WriteLog("MSG : Process count in AddSection.ini = 0. ");
    return;
  }
  WriteLog("MSG : Total [" + num(c) + "] process found in AddSection.ini");

  const Count first = addCount(a, 1);
  const Count last = addCount(a, c);
  for (int i = first; i <= last; ++i) {
    const ProcessRequest r = readProcessRequest(requestFile, requestSection(req, i), true);
    WriteLog("MSG : Checking " + r.applicationName + " process exists or not");
    if (!isValidProcessRequest(r)) {
      logInvalidRequest(r, "MSG : strFilename is blank. jump to next section");
      continue;
    }
    const std::string answer =
        chkDefaultExeSection(r.applicationName, r.processName, r.parameter, r.days);
    if (upper(splitAt(answer, ',')[0]) != "FALSE") {
      WriteLog("MSG : " + r.applicationName + " process exists.");
      continue;
    }
    WriteLog("MSG : " + r.applicationName + " process does not exists.");
    writeTemporarySection(r, table);
  }
}

// ---- deletion -----------------------------------------------------------

// Returns the title of the closing banner.
const char* deleteBody(const std::string& requestFile) {
  if (!plat::fileExists(requestFile)) {
    WriteLog("MSG : DeleteSection.ini file not found");
    return kDeleteBanner;
  }
  const std::string table = processTableFile();
  const std::vector<std::string> tableSections = sectionNames(table);
  // The classic upper bound of the split listing, less one: n sections give
  // n - 1, an empty listing -2.
  const int shown = tableSections.empty() ? -2 : static_cast<int>(tableSections.size()) - 1;
  WriteLog("MSG : Total sections in " + run().installationPath + kTableName + " is " + num(shown));

  const std::vector<std::string> req = sectionNames(requestFile);
  const std::string& countSection = requestSection(req, 0);
  const Count a = toCount(fncReadINI(countSection, "VELKScheduler", requestFile));
  const Count c = toCount(fncReadINI(countSection, "VELKDefaultExe", requestFile));
  if (c == 0) {
    WriteLog("MSG : Count of Delete Section = 0.");
    return kDeleteEndBanner;
  }
  WriteLog("MSG : Total Process[" + num(c) + "] found in DeleteSection.ini");

  // Every section after the scheduler requests, whatever the count says.
  const int q = static_cast<int>(req.size());
  for (int i = addCount(a, 1); i <= q - 1; ++i) {
    const ProcessRequest r = readProcessRequest(requestFile, requestSection(req, i), false);
    if (r.processName.empty()) continue;
    WriteLog("MSG : Checking Process " + r.processName + " exists or not.");
    if (!isValidProcessRequest(r)) {
      logInvalidRequest(r, "MSG : ApplicationName is blank. jump to next section");
      continue;
    }
    const std::string answer =
        chkDefaultExeSection(r.applicationName, r.processName, r.parameter, r.days);
    const size_t comma = answer.find(',');
    if (comma == std::string::npos || answer.compare(0, comma, "TRUE") != 0) {
      WriteLog("MSG : " + r.processName + " does not exist.");
      continue;
    }
    // Everything after the first comma is the section name (a name may hold a
    // comma itself).
    const std::string section = answer.substr(comma + 1);
    WriteLog("MSG : " + r.processName + " exists.");
    WriteLog("MSG : Deleting Process [" + section + "]");
    if (!writeINIString(section.c_str(), nullptr, nullptr, table))
      raiseFileError(plat::lastError(), table);
    run().processDeleted = addCount(run().processDeleted, 1);
  }
  return kDeleteEndBanner;
}

// ---- renumbering --------------------------------------------------------

// Builds the new table and swaps it in; false when a copy of the swap failed.
bool renumberBody() {
  const std::string& p = run().installationPath;
  const std::string table = processTableFile();
  const std::string newFile = processNewFile();
  const std::string oldFile = processOldFile();

  WriteLog("MSG : Checking whether New_VELKDefaultExe.ini exists or not.");
  clearSideFile(newFile, "MSG : Successfully deleted " + p + "New_VELKDefaultExe.ini");
  clearSideFile(oldFile, "MSG : Successfully deleted " + p + "Old_VELKDefaultExe.ini");

  const std::vector<std::string> sections = sectionNames(table);
  // The new file has the table's access from the start: it will hold the
  // same content.
  const uint32_t created = plat::writeTextFile(newFile, "", table);
  if (created != plat::kOk) raiseFileError(created, newFile);
  writeKey("Settings", "ProcessCount", "", newFile);
  appendBlankLines(newFile, true);

  const std::string count = fncReadINI("Settings", "ProcessCount", table);
  if (!count.empty()) (void)toCount(count);

  int k = 1;
  for (const std::string& s : sections) {
    const std::string app = fncReadINI(s, "ApplicationName", table);
    if (app.empty()) continue;
    const std::string n = num(k);
    std::string v[10];
    v[0] = app;
    WriteLog("MSG : ReNumbering :-->" + n + " Application[ " + v[0] + " ].");
    v[1] = fncReadINI(s, "Description", table);
    WriteLog("MSG : ReNumbering :-->" + n + " Description [ " + v[1] + " ].");
    v[2] = fncReadINI(s, "ProcessName", table);
    WriteLog("MSG : ReNumbering :-->" + n + " ProcessName[ " + v[2] + " ].");
    v[3] = fncReadINI(s, "Parameter", table);
    WriteLog("MSG : ReNumbering :-->" + n + " Parameter[ " + v[3] + " ].");
    WriteLog("MSG : ReNumbering :-->" + n + " WorkingDir[ ].");
    v[5] = fncReadINI(s, "Days", table);
    WriteLog("MSG : ReNumbering :-->" + n + " Days[ " + v[5] + " ].");
    v[6] = fncReadINI(s, "Type", table);
    WriteLog("MSG : ReNumbering :-->" + n + " Type[ " + v[6] + " ].");
    v[7] = fncReadINI(s, "MinAge", table);
    WriteLog("MSG : ReNumbering :-->" + n + " MinAge[ " + v[7] + " ].");
    v[8] = fncReadINI(s, "ExpectedTime", table);
    WriteLog("MSG : ReNumbering :-->" + n + " ExpectedTime [ " + v[8] + " ].");
    v[9] = "Yes";
    WriteLog("MSG : ReNumbering :-->" + n + " Display [ Yes ].");
    writeProcessSection("Process" + n, v, newFile);
    appendBlankLines(newFile, true);
    ++k;
  }
  writeKey("Settings", "ProcessCount", num(k - 1), newFile);

  WriteLog("MSG : Renaming " + p + "VELKDefaultExe.ini" + "to" + p + "Old_VELKDefaultExe.ini");
  if (!swapCopy(table, oldFile,
                " ERR : while renaming VELKDefaultExe.ini to Old_VELKDefaultExe.ini Error :--> "))
    return false;
  WriteLog("MSG : Successfully renamed " + p + "VELKDefaultExe.ini to" + p +
           "Old_VELKDefaultExe.ini");
  WriteLog("MSG : Renaming " + p + "New_VELKDefaultExe.ini" + "to" + p + "VELKDefaultExe.ini");
  if (!swapCopy(newFile, table,
                " ERR : while renaming New_VELKDefaultExe.ini to VELKDefaultExe.ini Error :--> "))
    return false;
  WriteLog("MSG : Successfully renamed " + p + "New_VELKDefaultExe.ini to" + p +
           "VELKDefaultExe.ini");

  deleteSideFile(oldFile, false, "MSG : Successfully deleted " + p + "Old_VELKDefaultExe.ini",
                 " ERR : while deleting " + p + "Old_VELKDefaultExe.ini  Error :--> ");
  deleteSideFile(newFile, false, "MSG : Successfully deleted " + p + "New_VELKDefaultExe.ini ",
                 " ERR : while deleting " + p + "New_VELKDefaultExe.ini  Error :--> ");
  return true;
}

}  // namespace

std::string processTableFile() { return run().installationPath + kTableName; }
std::string processBackupFile() { return run().installationPath + "Bkp_VELKDefaultExe.ini"; }
std::string processNewFile() { return run().installationPath + "New_VELKDefaultExe.ini"; }
std::string processOldFile() { return run().installationPath + "Old_VELKDefaultExe.ini"; }

std::string chkDefaultExeSection(const std::string& applicationName,
                                 const std::string& processName, const std::string& parameter,
                                 const std::string& days) {
  std::string answer = "FALSE,-1";
  std::string current;
  try {
    // Values the run has read or written before are not read again.
    SectionPass pass(processTableFile(), {"ApplicationName", "ProcessName", "Parameter", "Days"});
    for (size_t i = 1; i < pass.size(); ++i) {
      current = pass.name(i);
      // The identity values are read one after the other and the first that
      // differs settles it: the rest would not change the answer.
      if (equalsNoCase(pass.value(i, 0), applicationName) &&
          equalsNoCase(pass.value(i, 1), processName) &&
          equalsNoCase(pass.value(i, 2), parameter) && equalsNoCase(pass.value(i, 3), days))
        return "TRUE," + current;
      if (i == pass.size() - 1) answer = "FALSE," + current;
    }
  } catch (const std::exception& e) {
    Failure f = failureOf(e);
    WriteLog("Err : Err Number :--> " + num(f.number) + " Err Description :--> " + f.description);
    return "True," + current;
  }
  return answer;
}

void addDefaultExeSectionFrom(const std::string& requestFile) {
  writeBanner(kAddBanner);
  writeSeparator();
  try {
    addBody(requestFile);
  } catch (const std::exception& e) {
    failAndRestore(e, "addDefaultExeSection",
                   "MSG : copying Bkp_VELKDefaultExe.ini to VELKDefaultExe.ini");
  }
  writeSeparator();
  writeBanner(kAddEndBanner);
}

void deleteDefaultExeSectionFrom(const std::string& requestFile) {
  writeBanner(kDeleteBanner);
  writeSeparator();
  const char* closing = kDeleteEndBanner;
  try {
    closing = deleteBody(requestFile);
  } catch (const std::exception& e) {
    failAndRestore(e, "DeleteDefaultExeSection",
                   "MSG : Copying Bkp_VELKDefaultExe.ini to VELKDefaultExe.ini");
  }
  writeSeparator();
  writeBanner(closing);
}

void addDefaultExeSection() { addDefaultExeSectionFrom(addSectionFile()); }
void DeleteDefaultExeSection() { deleteDefaultExeSectionFrom(deleteSectionFile()); }

void ReGenDefaultExeFile() {
  bool swapped = false;
  try {
    swapped = renumberBody();
  } catch (const std::exception& e) {
    failAndRestore(e, "ReGenDefaultExeFile",
                   "MSG : Copying Bkp_VELKDefaultExe.ini to VELKDefaultExe.ini");
    writeSeparator();
    writeBanner(kRenumberEndBanner);
    return;
  }
  if (!swapped) {
    // The table would keep this run's temporary sections and a count that no
    // later run settles (it finds its processes there and changes nothing):
    // it goes back to its backup, as on the error path.
    WriteLog("MSG : Copying Bkp_VELKDefaultExe.ini to VELKDefaultExe.ini");
    restoreBackup();
  }
}

}  // namespace zuvoze::merger
