// modComm, its log part: the run log, which lives in ApplicationLog of the
// tool's own folder while the run goes on and is moved into ApplicationLog of
// the installation folder at its end, and the short-path routine.
#include "reporters/common/reporters.h"
#include "support/text.h"
#include "zuvoze/platform/clock.h"
#include "zuvoze/platform/errors.h"
#include "zuvoze/platform/files.h"
#include "zuvoze/platform/system.h"

namespace zuvoze::reporters {

namespace {

// A folder as a resolved path, for telling whether two names (one of them
// possibly relative, or short) are the same folder.
std::string folderKey(const std::string& folder) {
  std::string full = plat::fullPath(folder);
  std::string shortForm = plat::shortPath(full);
  if (!shortForm.empty()) full = shortForm;
  while (full.size() > 1 && (full.back() == '\\' || full.back() == '/')) full.pop_back();
  return support::upper(full);
}

std::string folderOf(const std::string& path) {
  size_t sep = path.find_last_of("\\/");
  return sep == std::string::npos ? std::string() : path.substr(0, sep);
}

std::string fileNameOf(const std::string& path) {
  size_t sep = path.find_last_of("\\/");
  return sep == std::string::npos ? path : path.substr(sep + 1);
}

}  // namespace

bool fncOpenLog() {
  RunState& run = runState();
  try {
    std::string folder = GetShortpath(plat::programFolder());
    std::string logFolder = folder + "\\ApplicationLog";
    if (run.tool == Tool::HostIdPost && !plat::folderExists(logFolder) &&
        plat::createFolder(logFolder) != plat::kOk) {
      return false;
    }
    const std::string path =
        logFolder + "\\" + plat::programName() + "_" + plat::fmtMDYHMS(plat::localNow()) + ".txt";
    return run.log.open(path, plat::TextStream::Mode::AppendOrCreate) == plat::kOk;
  } catch (...) {
    return false;
  }
}

void subLogStart() {
  writeRawLogLine(std::string(80, '*'));
  subWriteMsg("Application started...");
}

void subLogStop() {
  writeRawLogLine(std::string(80, '-'));
  subWriteMsg("Application stopped");
  writeRawLogLine(std::string(80, '-'));
  runState().log.close();
}

void subWriteMsg(const std::string& text) { runState().log.entry("MSG : " + text); }
void subWriteErr(const std::string& text) { runState().log.entry("ERR : " + text); }
void writeRawLogLine(const std::string& line) { runState().log.line(line); }

int mainFailed(const Failure& e) {
  subWriteErr("Main ()- " + std::to_string(e.number) + "-" + e.description);
  return 1;
}

void subMoveLog(const std::string& installationPath) {
  RunState& run = runState();
  try {
    const std::string& logPath = run.log.path();
    std::string destFolder = installationPath + "ApplicationLog\\";
    if (!logPath.empty() && plat::fileExists(logPath) &&
        folderKey(folderOf(logPath)) != folderKey(destFolder)) {
      std::string dest = destFolder + fileNameOf(logPath);
      uint32_t rc = plat::kOk;
      if (plat::fileExists(dest)) {
        // A run in the same second already left its log there: this run's
        // lines are added to it, as for runs that share a log file.
        std::string content;
        rc = plat::readTextFile(logPath, &content);
        if (rc == plat::kOk) rc = plat::appendTextFile(dest, content, false);
      } else {
        rc = plat::copyFile(logPath, dest);
      }
      if (rc == plat::kOk) rc = plat::deleteFile(logPath, true);
      if (rc != plat::kOk) subWriteMsg(std::to_string(rc) + " : " + support::systemText(rc));
    }
  } catch (...) {
  }
  run.log.close();
}

std::string GetShortpath(const std::string& path) {
  try {
    std::string shortForm = plat::shortPath(path);
    // A short form that does not fit the 164 characters of the buffer is not
    // given; the path serves unchanged then.
    if (shortForm.size() > 164) return path;
    return shortForm;
  } catch (...) {
    Failure e = support::failureOf(std::current_exception());
    subWriteErr("GetShortpath ()- " + std::to_string(e.number) + "-" + e.description);
    return path;
  }
}

}  // namespace zuvoze::reporters
