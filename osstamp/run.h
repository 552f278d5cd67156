// osstamp's one module: finds the operating system's name and version and
// records them under HKEY_LOCAL_MACHINE\SOFTWARE\VelkVersion, with a log of
// its own next to the program.
#pragma once
#include <cstdint>
#include <string>

#include "support/runlog.h"
#include "zuvoze/platform/registry.h"

namespace zuvoze::osstamp {

inline const char* const kSoftwareKey = "SOFTWARE";
inline const char* const kVersionKey = "VelkVersion";
inline const char* const kVersionValue = "strVersion";
inline const char* const kOSNameValue = "strOSName";
inline const char* const kLogSuffix = "_Log.txt";

// The run: the two texts and the log, for the whole run.
struct VersionState {
  std::string strVersion;  // major.minor, e.g. 6.1
  std::string strOSName;   // e.g. Microsoft Windows XP
  support::RunLog log{support::Stamp::Short};  // <program name>_Log.txt, open for the whole run
};
VersionState& state();
void resetState();  // closes the log, empties both texts

// The entry procedure: the whole run. Every failure is logged and the run
// goes on; the exit code is always 0.
int Main();

// Fills both texts from the management service; false when the query failed.
bool fncGetWMIVersion();
// Fills the version text from the version call and the OS name from its table.
void fncGetAPIVersion();
// Stores both texts as strVersion and strOSName.
void fncCreateRegistry();

// The log: opened anew at every start; a line is "MM/DD/YY HH:NN:SS AM/PM",
// a TAB and the text (which brings its own leading TAB). Never fails.
void subOpenLog();
void subWriteLog(const std::string& text);

// The OS name of a version text by the table of known versions; empty for a
// version text that is not in it.
std::string fncOSNameOfVersion(const std::string& version);

}  // namespace zuvoze::osstamp
