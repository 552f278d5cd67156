// The one record of a cfgmerge run, shared by the driver and every table
// procedure. Everything starts empty, zero or false.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "merger/numconv.h"
#include "support/runlog.h"

namespace zuvoze::merger {

struct RunState {
  std::string installationPath;   // trimmed, always ends with a backslash
  std::string regid;
  std::string agentType;
  std::string nextNumberCounter;  // Exe2Fire of VELKMobile.ini as read at start
  bool success = false;
  std::string summary;            // the run summary text (Desc of the status file)
  Count scheduleAdded = 0, scheduleDeleted = 0;
  Count processAdded = 0, processDeleted = 0;
  Count fireAdded = 0, fireDeleted = 0;
  bool schedulerChanged = false;
  Count tempSectionCounter = 0;
  // Tables the run leaves as they are (file name and summary note), tables
  // whose UTF-8 mark is set aside for the run (file names), and the copies
  // without a mark from which the request files are read (empty: the files
  // themselves). See tablefiles.h.
  std::vector<std::pair<std::string, std::string>> tablesLeftAsTheyAre;
  std::vector<std::string> marksSetAside;
  std::string addSectionCopy, deleteSectionCopy;
  // The run log, open from the start of the run to MoveLogFile; its entries
  // carry the system's default date and time.
  support::RunLog log{support::Stamp::Default};
};

RunState& run();        // the process-wide run state
void resetRunState();   // back to the start values (tests); closes the log

// A table procedure's failure: success flag to failed, " " and the description
// appended to the run summary text.
void recordFailure(const std::string& description);

}  // namespace zuvoze::merger
