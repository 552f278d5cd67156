// hostidpost: reads the installed LogMeIn host's identifier, compares it with
// the one its caller knew, and posts the install status to the management
// server.
#include "reporters/common/reporters.h"
#include "support/text.h"
#include "zuvoze/platform/errors.h"
#include "zuvoze/platform/files.h"
#include "zuvoze/platform/system.h"

namespace zuvoze::reporters {

namespace {

// Tells the management server whether the host identifier changed. The status is SUCCESS only when
// a NumHostID is found and differs from the one passed as the first comma field of the command
// line, and FAILED otherwise. Main removes the old WebPostStatus.txt, so the file present after
// the run is the one this run's post wrote. subExecute reads the identifier and then calls
// getXMLData, which builds and posts the XML. An abandoned post sets runState().ended, and Main
// then returns 1 without stopping or moving the log.
const char* const kWebSvcKey = "SOFTWARE\\LogMeIn\\V5\\WebSvc";

// Tries the 32-bit view read-only first, then the 64-bit view with full access, and gives "" when
// neither key opens or the value cannot be read; step names the last stage reached for the error
// line.
std::string ReadRegistryRetry(plat::RegKey root, const std::string& keyPath,
                              const std::string& valueName, int16_t kind) {
  int step = 10;
  plat::RegKey key = 0;
  try {
    if (plat::regOpenKey(root, keyPath, plat::RegAccess::Read, plat::RegView::View32, &key) !=
        plat::kOk) {
      step = 20;
      if (plat::regOpenKey(root, keyPath, plat::RegAccess::Full, plat::RegView::View64, &key) !=
          plat::kOk) {
        return "";
      }
    }
    step = 30;
    std::string result;
    // Kinds other than text and DWORD give "" once the key is closed.
    if (kind == plat::kRegSz) {
      result = readStringValueOf(key, valueName);
    } else if (kind == plat::kRegDword) {
      step = 40;
      uint32_t number = 0;
      uint32_t size = sizeof(number);
      uint32_t type = 0;
      if (plat::regGetValue(key, valueName, &type, &number, &size) == plat::kOk) {
        // The DWORD is printed as a signed number, so 0xFFFFFFFF becomes "-1".
        result = std::to_string(static_cast<int32_t>(number));
      }
    }
    step = 50;
    plat::regCloseKey(key);
    return result;
  } catch (...) {
    // key stays 0 until an open succeeds, so only an opened key is closed.
    if (key != 0) plat::regCloseKey(key);
    Failure e = support::failureOf(std::current_exception());
    subWriteErr("ReadRegistryRetry () -" + std::to_string(e.number) + e.description +
                "Error Ln no." + std::to_string(step));
    return "";
  }
}

std::string getXMLData() {
  try {
    std::string address = fncGetURL("wplmiagntinstallstatus") + "tfr_wplmiagntinstallstatus.asp";
    const AgentIdentityRecord& id = AgentIdentity;
    std::string numhostid;
    std::string status;
    // A blank identifier is reported as 0 with status FAILED.
    if (support::trim(id.NumHostID).empty()) {
      subWriteMsg("NumHostID not found in registry.");
      numhostid = "<numhostid>0</numhostid>";
      status = "<status>FAILED</status>";
    } else {
      subWriteMsg("Previous NumHostID[ " + id.PreviousHostID + " ] and Current NumHostID[ " +
                  id.NumHostID + " ] .");
      numhostid = "<numhostid>" + xmlEscape(id.NumHostID) + "</numhostid>";
      // Previous "123" and current "123" give FAILED; with no command line the previous one is
      // empty, so any found identifier gives SUCCESS.
      status = id.NumHostID == id.PreviousHostID ? "<status>FAILED</status>"
                                                 : "<status>SUCCESS</status>";
    }
    std::string xml = xmlDeclaration() + "<wplmiagntinstallstatus><regid>" + xmlEscape(id.REGID) +
                      "</regid><regtype>" + xmlEscape(id.Type) + "</regtype>" + numhostid +
                      "<proxy>NO</proxy>" + status + "</wplmiagntinstallstatus>";
    // runState().ended is now set, and Main checks it after subExecute returns.
    if (!subPostXML(xml, address)) return xml;  // the run has ended
    subWriteMsg("webpost String is :" + xml);
    if (runState().post.success) {
      subWriteMsg("Webpost Return String : " + runState().post.answer);
    } else {
      subWriteErr("Webpost Failed");
    }
    return xml;
  } catch (...) {
    Failure e = support::failureOf(std::current_exception());
    subWriteErr("getXMLData ()-" + std::to_string(e.number) + "-" + e.description);
    return "";
  }
}

void subExecute() {
  try {
    subWriteMsg("Reading the registry for data needed to create xml.");
    if (getOSName() == "2000") {
      if (!fncGetNumHostID2000(kWebSvcKey)) subWriteMsg("NumHostID not found.");
    } else if (!fncGetNumHostID(kWebSvcKey)) {
      // The DWORD fallback runs only when the first reader failed and left NumHostID empty or "0".
      if (AgentIdentity.NumHostID.empty() || AgentIdentity.NumHostID == "0") {
        AgentIdentity.NumHostID =
            ReadRegistryRetry(plat::hklm(), kWebSvcKey, "NumHostID", plat::kRegDword);
      } else {
        subWriteMsg("NumHostID not found.");
      }
    }
    subWriteMsg("Completed reading  the registry.");
  } catch (...) {
    Failure e = support::failureOf(std::current_exception());
    subWriteErr("subExecute () -  " + std::to_string(e.number) + ":" + e.description);
    // An exception while reading skips the post, and Main still ends normally with 0.
    return;
  }
  getXMLData();
}

// The program's exit code: 0 when the run got to its end, 1 when it ended
// early (no run log, no agent registration, an abandoned post, or its failure
// path).
int Main() {
  try {
    if (!fncOpenLog()) return 1;
    subLogStart();
    fncGetRegInfo("SOFTWARE\\ZUVOZE");
    subWriteMsg("ZUVOZE PAth " + AgentIdentity.InstallationPath);
    if (leadingNumber(AgentIdentity.REGID) == 0 &&
        support::trim(AgentIdentity.InstallationPath).empty()) {
      // No agent registration: nothing to report; close and move the log and
      // end the run here.
      subLogStop();
      subMoveLog(AgentIdentity.InstallationPath);
      return 1;
    }
    // If the old status file cannot be deleted, the run ends with 1 before anything is posted.
    subWriteMsg("Deleging WebPostStatus.txt file");
    std::string statusFile = AgentIdentity.InstallationPath + "WebPostStatus.txt";
    if (plat::fileExists(statusFile)) {
      uint32_t rc = plat::deleteFile(statusFile, true);
      if (rc != plat::kOk) return mainFailed(support::systemFailure(rc));
    }
    std::string commandLine = plat::commandLineText();
    if (!commandLine.empty()) {
      AgentIdentity.PreviousHostID = firstField(commandLine);
      subWriteMsg("NumHostID Passed : --> " + AgentIdentity.PreviousHostID);
    }
    subWriteMsg("MSG : Calling subExecute()function");
    subExecute();
    // The abandoned post has already written FAILED; the log stays in the tool's folder.
    if (runState().ended) return 1;
    subLogStop();
    subMoveLog(AgentIdentity.InstallationPath);
    return 0;
  } catch (...) {
    return mainFailed(support::failureOf(std::current_exception()));
  }
}

}  // namespace
}  // namespace zuvoze::reporters

int main(int argc, char** argv) {
  zuvoze::plat::initProcess(argc, argv);
  // HostIdPost lets fncOpenLog create a missing log folder, gives three attempts with one
  // component, and adds the error number and step to the post's error line.
  zuvoze::reporters::initRun(zuvoze::reporters::Tool::HostIdPost);
  return zuvoze::reporters::Main();
}
