// modVersion: the entry procedure, the three steps and the log.
#include "osstamp/run.h"

#include <exception>
#include <string>
#include <vector>

#include "support/failure.h"
#include "support/text.h"
#include "zuvoze/platform/msgbox.h"
#include "zuvoze/platform/osquery.h"
#include "zuvoze/platform/osversion.h"
#include "zuvoze/platform/registry.h"
#include "zuvoze/platform/system.h"

namespace zuvoze::osstamp {

namespace {

using support::Failure;

// Written as a plain line, without an entry's prefix, right after the start entry.
const char* const kEqualsLine =
    "====================================================================";

// The failure a registry call's code stands for; a store that cannot be
// parsed is named with its file and line.
Failure registryFailure(uint32_t rc) {
  // A non-empty reason means the registry store could not be parsed, and the description names it;
  // any other code gets the system's text for that code.
  const std::string reason = plat::registryFailureReason(rc);
  return {static_cast<int32_t>(rc),
          reason.empty() ? support::systemText(rc) : "The registry store cannot be parsed: " + reason};
}

// One error entry: the text, the error number and its description, no separators.
void logError(const std::string& entry, const Failure& f) {
  // The three parts are joined with nothing between them: the WMI entry with number 9 and
  // "Subscript out of range" ends in ":9Subscript out of range".
  subWriteLog(entry + std::to_string(f.number) + f.description);
}

}  // namespace

// One state, held in a function-local static, is shared by every step of the run; resetState
// empties its log and both values so that a later Main starts from nothing.
VersionState& state() {
  static VersionState s;
  return s;
}

void resetState() {
  VersionState& s = state();
  s.log.forget();
  s.strVersion.clear();
  s.strOSName.clear();
}

void subOpenLog() {
  VersionState& s = state();
  // If there is no short form, the full folder is used; a separator is added only when the folder
  // does not already end in one, so "C:\Prog" becomes "C:\Prog\" followed by the program name and
  // kLogSuffix.
  std::string folder = plat::shortPath(plat::programFolder());
  if (folder.empty()) folder = plat::programFolder();
  if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') folder += '\\';
  // A log that cannot be created leaves the stream closed: every write is then
  // skipped and the run still records the values.
  s.log.open(folder + plat::programName() + kLogSuffix, plat::TextStream::Mode::CreateOverwrite);
}

void subWriteLog(const std::string& text) { state().log.entry(text); }

std::string fncOSNameOfVersion(const std::string& version) {
  // Only these five versions have a name; any other, such as "6.1", gives an empty string, and the
  // caller then keeps the name it already had.
  if (version == "4.0") return "Microsoft Windows NT";
  if (version == "5.0") return "Microsoft Windows 2000";
  if (version == "5.1") return "Microsoft Windows XP";
  if (version == "5.2") return "Microsoft Windows 2003";
  if (version == "6.0") return "Microsoft Windows Vista";
  return std::string();
}

bool fncGetWMIVersion() {
  const char* const kWmiError = "\tERR: Error In Function fncGetWMIVersion :";
  VersionState& s = state();
  try {
    std::vector<plat::OsInstance> instances;
    plat::OsQueryError e = plat::queryOperatingSystems(&instances);
    if (e) {
      logError(kWmiError, {e.number, e.description});
      return false;
    }
    // Each instance overwrites both values, so the last one wins. An empty list leaves them as
    // they were and still answers true.
    for (const plat::OsInstance& os : instances) {
      s.strOSName = os.caption;
      subWriteLog("\tMSG : strOSName :" + s.strOSName);
      std::vector<std::string> parts = support::splitAt(os.version, '.');
      // A version without a dot, such as "10", ends the step with error 9 and false; the name of
      // that instance is already stored by then.
      if (parts.size() < 2) {
        logError(kWmiError, {9, "Subscript out of range"});
        return false;
      }
      // Only the first two parts are kept: "6.1.7601" becomes "6.1".
      s.strVersion = parts[0] + "." + parts[1];
      subWriteLog("\tMSG : strVersion :" + s.strVersion);
    }
    return true;
  } catch (const std::exception& ex) {
    logError(kWmiError, support::failureOf(ex));
  }
  return false;
}

void fncGetAPIVersion() {
  VersionState& s = state();
  try {
    plat::OsVersion v;
    // The version call answers non-zero on success.
    const int ret = plat::getOsVersion(&v) == 0 ? 1 : 0;
    subWriteLog("\tMSG: ret& : " + std::to_string(ret));
    // On failure the user sees a message box, and strVersion and strOSName keep their earlier
    // values.
    if (ret == 0) {
      plat::showMessageBox("Error Getting Version Information", plat::programName());
      return;
    }
    s.strVersion = std::to_string(v.major) + "." + std::to_string(v.minor);
    subWriteLog("\tMSG: strVersion In fncGetAPIVersion Function :" + s.strVersion);
    std::string name = fncOSNameOfVersion(s.strVersion);
    if (!name.empty()) s.strOSName = name;
    subWriteLog("\tMSG: strOSName In fncGetAPIVersion Function :" + s.strOSName);
  } catch (const std::exception& ex) {
    logError("\tERR: Error In fncGetAPIVersion Function :", support::failureOf(ex));
  }
}

void fncCreateRegistry() {
  VersionState& s = state();
  const char* const kError = "\tERR: Error In fncCreateRegistry Function :";
  plat::RegKey software = 0;
  plat::RegKey version = 0;
  // These flags record which keys were opened, so that the closing after the try still runs when
  // an exception is thrown.
  bool softwareOpen = false;
  bool versionOpen = false;
  try {
    uint32_t rc = plat::regOpenKey(plat::hklm(), kSoftwareKey, plat::RegAccess::Full,
                                   plat::RegView::Default, &software);
    softwareOpen = rc == 0;
    subWriteLog("\tMSG : lngRetVal :" + std::to_string(rc));
    // An error entry is written here only for a store that cannot be parsed; any other non-zero
    // code shows only as lngRetVal, and the key is not created.
    if (!plat::registryFailureReason(rc).empty()) logError(kError, registryFailure(rc));
    if (rc == 0) {
      rc = plat::regCreateKey(software, kVersionKey, plat::RegView::Default, &version);
      versionOpen = rc == 0;
      // A failed step gets the error entry, not a success entry.
      if (rc == 0) {
        subWriteLog("\tMSG : Registry Folder Created -VelkVersion ");
        rc = plat::regSetString(version, kVersionValue, s.strVersion);
        if (rc == 0) {
          subWriteLog("\tMSG : Registry Key  strVersion Created Sucessfully");
        } else {
          logError(kError, registryFailure(rc));
        }
        // The name is written even when writing the version failed; each value gets its own entry.
        rc = plat::regSetString(version, kOSNameValue, s.strOSName);
        if (rc == 0) {
          subWriteLog("\tMSG : Registry Key  strOSName Created Sucessfully");
        } else {
          logError(kError, registryFailure(rc));
        }
      } else {
        logError(kError, registryFailure(rc));
      }
    }
  } catch (const std::exception& ex) {
    logError(kError, support::failureOf(ex));
  }
  // Each key that was opened is closed once.
  if (versionOpen) plat::regCloseKey(version);
  if (softwareOpen) plat::regCloseKey(software);
}

int Main() {
  VersionState& s = state();
  try {
    subOpenLog();
    subWriteLog("\tMSG : Application Strated...");
    s.log.line(kEqualsLine);
    subWriteLog("\tMSG : Calling Function fncGetWMIVersion ");
    // When the WMI step fails, the registry is written here from the API values and then written
    // again below. The answer is always 0, and failures show only in the log.
    if (!fncGetWMIVersion()) {
      subWriteLog("\tMSG : Calling fncGetAPIVersion Function ");
      fncGetAPIVersion();
      subWriteLog("\tMSG : Calling fncCreateRegistry Function ");
      fncCreateRegistry();
    }
    // The two values are joined with no separator, as in "6.1Microsoft Windows 7".
    subWriteLog("\tMSG :  " + s.strVersion + s.strOSName);
    fncCreateRegistry();
    subWriteLog("\tMSG :Application Stopped !!!  ");
  } catch (const std::exception& ex) {
    logError("\tERR :  Erroa In Sub Main : ", support::failureOf(ex));
  }
  // The log is closed after the try, so it is also closed when an exception was caught.
  s.log.close();
  return 0;
}

}  // namespace zuvoze::osstamp
