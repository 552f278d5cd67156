// The run log Add_Delete_IniLog.txt: created in the program folder at the
// start, archived into ApplicationLog under a time-stamped name at the end.
#include "merger/runlog.h"

#include "merger/env.h"
#include "merger/runstate.h"
#include "zuvoze/platform/clock.h"
#include "zuvoze/platform/files.h"

namespace zuvoze::merger {

namespace {
const char* const kLogName = "Add_Delete_IniLog.txt";
}  // namespace

uint32_t openRunLog() {
  return run().log.open(programFile(kLogName), plat::TextStream::Mode::CreateOverwrite);
}

void WriteLog(const std::string& message) { run().log.entry(message); }

void writePlain(const std::string& text) { run().log.line(text); }

void writeSeparator() { writePlain("\r\n"); }

void writeBanner(const std::string& title) {
  const std::string stars(40, '*');
  writePlain(stars + title + stars);
}

void MoveLogFile() {
  try {
    WriteLog("MSG : Checking ZUVOZE\\Applicationlog folder exist or not");
    WriteLog("MSG : Moving Add_Delete_IniLog.txt to ZUVOZE\\Applicationlog");
    WriteLog("MSG : Application End.");
    const std::string folder = run().installationPath + "ApplicationLog";
    if (!plat::folderExists(folder)) {
      WriteLog("MSG : ZUVOZE\\ApplicationLog Folder does not exist");
      run().log.close();
      if (!plat::folderExists(folder)) plat::createFolder(folder);
    } else {
      run().log.close();
    }
    const std::string logPath = run().log.path().empty() ? programFile(kLogName) : run().log.path();
    const std::string archive =
        folder + "\\Add_Delete_IniLog_" + plat::fmtYMDHMS(plat::localNow()) + ".txt";
    // A move that fails leaves the log in the program folder.
    plat::moveFile(logPath, archive);
  } catch (...) {
  }
}

}  // namespace zuvoze::merger
