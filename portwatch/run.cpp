// modMain: lists the sockets through a batch file that runs netstat into
// AllPorts.txt, waits for it to end, and writes the ports of 2002 to 2007 that
// the list does not name to LMIportwatch.txt.
#include "portwatch/run.h"

#include <cmath>
#include <cstdlib>
#include <utility>

#include "portwatch/env.h"
#include "support/text.h"
#include "zuvoze/platform/clock.h"
#include "zuvoze/platform/files.h"
#include "zuvoze/platform/errors.h"
#include "zuvoze/platform/process.h"
#include "zuvoze/platform/system.h"

namespace zuvoze::portwatch {

namespace {

const char* const kLister = "zuvoze-netstat";
const char* const kListName = "AllPorts.txt";
// How long the listing command may take; it is waited for only until it ends.
const uint32_t kListWaitMs = 20000;

// The token read as a number, leading and trailing blanks ignored: an optional
// sign, digits and an optional fraction, rounded to the nearest whole number
// (halves to the even one). False when the text is no number.
bool readNumber(const std::string& text, double* value) {
  const std::string s = support::trim(text);
  if (s.empty()) return false;
  std::string::size_type i = 0;
  if (s[i] == '+' || s[i] == '-') ++i;
  std::string::size_type digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  if (digits == 0 || i != s.size()) return false;
  *value = std::nearbyint(std::strtod(s.c_str(), nullptr));
  return true;
}

// True when a program of this name lies in one of the folders of PATH. Only
// asked where the socket lister is installed, that is on posix, whose search
// path separates its folders by colons.
bool onSearchPath(const std::string& name) {
  for (const std::string& dir : support::splitAt(plat::getEnv("PATH"), ':')) {
    if (!dir.empty() && plat::fileExists(dir + "/" + name)) return true;
  }
  return false;
}

}  // namespace

PortFinding fncFindPort(int port, const std::vector<std::string>& lines) {
  const std::string digits = std::to_string(port);
  bool seen = false;
  for (const std::string& line : lines) {
    // The local address is the blank-separated word that holds the line's
    // first colon; its port follows the last colon of that word, so that
    // "0.0.0.0:2005", "[::]:2005" and ":::2005" name the same port. f runs
    // from there to the next colon (the one of the foreign address); a line
    // without one is no socket line.
    std::string::size_type first = line.find(':');
    if (first == std::string::npos) continue;
    std::string::size_type wordEnd = line.find_first_of(" \t", first);
    std::string::size_type sep =
        wordEnd == std::string::npos ? line.rfind(':') : line.rfind(':', wordEnd);
    std::string::size_type next = line.find(':', sep + 1);
    if (next == std::string::npos) continue;
    const std::string f = line.substr(sep + 1, next - sep - 1);
    if (f.find(digits) == std::string::npos) continue;
    std::string::size_type blank = f.find(' ');
    std::string t = blank == std::string::npos ? std::string() : f.substr(0, blank + 1);
    seen = true;
    double value = 0;
    // A token that is no number fails the comparison, and that failure counts
    // as a match, as an equal number does.
    if (!readNumber(t, &value) || value == port) return PortFinding::Matched;
  }
  return seen ? PortFinding::Seen : PortFinding::NotSeen;
}

std::string fncListerCommand() {
  const std::string lister = plat::programFolder() + "\\" + kLister;
  if (!plat::fileExists(lister) || onSearchPath("netstat")) return "netstat";
  return "\"" + plat::hostPath(lister) + "\"";
}

std::string fncBatchLine(const std::string& installationPath) {
  return fncListerCommand() + " -a >\"" + installationPath + kListName + "\"";
}

bool fncMakeList(const std::string& installationPath) {
  const std::string listPath = installationPath + kListName;
  const std::string batchPath = installationPath + "LMIportwatch.bat";

  // A list left by an earlier run must never be read as this run's.
  if (plat::fileExists(listPath)) {
    if (uint32_t rc = plat::deleteFile(listPath, false)) {
      WriteErrLog("Cannot remove " + listPath + " - " + ErrorText(rc));
      return false;
    }
  }

  // The folder goes into the batch file and the command that starts it:
  // anything a command interpreter acts on keeps both from being made.
  const std::string lister = fncListerCommand();
  const std::string listerPath = lister.front() == '"' ? lister.substr(1, lister.size() - 2) : lister;
  for (const auto& value : {std::make_pair("InstallationPath", installationPath),
                            std::make_pair("the socket lister", listerPath)}) {
    if (!plat::isCommandLinePath(value.second)) {
      WriteErrLog(std::string("Refused ") + value.first +
                  ": a path may hold blanks and parentheses, but none of & | < > ^ % \" ` $ ; ! "
                  "and no control character or line break, so LMIportwatch.bat is not written "
                  "and not started.");
      return false;
    }
  }

  if (uint32_t rc = plat::writeTextFile(batchPath, fncBatchLine(installationPath) + "\r\n")) {
    WriteErrLog("Cannot write " + batchPath + " - " + ErrorText(rc));
    return false;
  }
  const std::string command = "\"" + batchPath + "\"";
  uint32_t exitCode = 0;
  uint32_t rc = plat::runHiddenAndWait(command, kListWaitMs, &exitCode);
  if (rc == plat::kErrTimeout) {
    WriteErrLog("The command of " + batchPath + " did not end within " +
                std::to_string(kListWaitMs / 1000) + " seconds and was stopped.");
    return false;
  }
  if (rc != 0) {
    WriteErrLog("Cannot start " + batchPath + " - " + ErrorText(rc));
    return false;
  }
  if (exitCode != 0) {
    WriteErrLog("The command of " + batchPath + " failed with exit code " +
                std::to_string(exitCode) + ".");
    return false;
  }
  if (!plat::fileExists(listPath)) {
    WriteErrLog("The command of " + batchPath + " left no " + listPath);
    return false;
  }
  return true;
}

int Main() {
  // Installation folder, log folder and log file; any failure ends the run.
  std::string install = ReadReg("InstallationPath");
  if (install.empty() || install.back() != '\\') install += '\\';
  const std::string logFolder = install + "ApplicationLog\\portwatch_Log";
  if (!plat::folderExists(logFolder) && plat::createFolder(logFolder) != 0) return 1;
  const std::string shortFolder = GetShortPath(logFolder);
  if (shortFolder.empty()) return 1;
  const std::string logFile =
      shortFolder + "\\portwatch_Log" + plat::fmtYMDHM(plat::localNow()) + ".txt";
  if (runLog().open(logFile, plat::TextStream::Mode::CreateOverwrite) != 0) return 1;

  // Header.
  WriteRule();
  WriteLog("Application started...");
  WriteRule();

  // The output file, open for the whole run. From here a failing step is
  // logged and skipped.
  plat::TextStream output;
  const std::string outputPath = install + "LMIportwatch.txt";
  if (uint32_t rc = output.open(outputPath, plat::TextStream::Mode::CreateOverwrite)) {
    WriteErrLog("Cannot create " + outputPath + " - " + ErrorText(rc));
  } else {
    WriteLog("Output file created ");
  }

  // The connection list of this run, or none.
  if (!fncMakeList(install)) {
    WriteErrLog("No connection list from this run, so no port is reported free.");
  } else {
    const std::string listPath = install + kListName;
    for (int port = kFirstPort; port <= kLastPort; ++port) {
      WriteLog("Checking Port  :" + std::to_string(port));
      std::vector<std::string> lines;
      if (uint32_t rc = plat::readLines(listPath, &lines)) {
        // A list that is there but cannot be read may well name the port:
        // it is not handed out.
        WriteErrLog("Cannot read " + listPath + " - " + ErrorText(rc) + " Port " +
                    std::to_string(port) + " is taken as in use.");
        continue;
      }
      PortFinding finding = fncFindPort(port, lines);
      if (finding == PortFinding::Matched) {
        WriteLog("Port Not listening : " + std::to_string(port));
      } else if (finding == PortFinding::NotSeen) {
        WriteLog("Port listening : " + std::to_string(port));
        if (output.isOpen()) {
          if (uint32_t rc = output.writeLine(std::to_string(port))) {
            WriteErrLog("Cannot write " + outputPath + " - " + ErrorText(rc));
          }
        }
      }
    }
  }

  // Footer.
  WriteRule();
  WriteLog("Application Stopped");
  WriteRule();
  runLog().close();
  output.close();
  return 0;
}

}  // namespace zuvoze::portwatch
