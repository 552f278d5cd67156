// grantpost: asks the management server for the LogMeIn installation
// permission of this machine and keeps the server's answer in grantpost.txt.
#include "reporters/common/reporters.h"
#include "support/text.h"
#include "zuvoze/platform/clock.h"
#include "zuvoze/platform/errors.h"
#include "zuvoze/platform/files.h"
#include "zuvoze/platform/system.h"

namespace zuvoze::reporters {

namespace {

// Asks the management server, with one XML post, for this machine's install permission and keeps
// the server's answer in grantpost.txt in the installation folder. Main opens the run log, reads
// the agent's registration into AgentIdentity, takes the caller's host identifier from the command
// line, reads the current NumHostID, then builds and posts the XML through subPostXML.
// AgentIdentity and runState() carry the data between these steps. On each normal end, subLogStop
// writes the closing lines and closes the log before subMoveLog copies it into the installation
// folder.
const char* const kWebSvcKey = "SOFTWARE\\LogMeIn\\V5\\WebSvc";

void subExecute() {
  try {
    subWriteMsg("Reading the registry for NumhostId");
    // The result is only logged; the post goes ahead without a NumHostID.
    bool found = getOSName() == "2000" ? fncGetNumHostID2000(kWebSvcKey)
                                       : fncGetNumHostID(kWebSvcKey);
    if (!found) subWriteMsg("NumHostID not found.");
    subWriteMsg("Completed reading  the registry.");
  } catch (...) {
    Failure e = support::failureOf(std::current_exception());
    subWriteErr("subExecute () -  " + std::to_string(e.number) + ":" + e.description);
  }
}

std::string fncGetPermissionXML() {
  try {
    // The time is produced locally, so it is not escaped like the registry values.
    std::string time = plat::fmtPlainStamp(plat::localNow());
    const AgentIdentityRecord& id = AgentIdentity;
    return xmlDeclaration() + "<wplmiinstallpermission><regid>" + xmlEscape(id.REGID) + "</regid><memberid>" +
           xmlEscape(id.MEMBERID) + "</memberid><siteid>" + xmlEscape(id.SiteId) +
           "</siteid><regtype>" + xmlEscape(id.Type) + "</regtype><numhostid>" +
           xmlEscape(id.NumHostID) + "</numhostid><mndtime>" + time +
           "</mndtime></wplmiinstallpermission>";
  } catch (...) {
    Failure e = support::failureOf(std::current_exception());
    subWriteErr("Main ()- " + std::to_string(e.number) + "-" + e.description);
    return "";
  }
}

// The program's exit code: 0 when the run got to its end, 1 when it ended
// early (no run log, no agent registration, an abandoned post, or its failure
// path).
int Main() {
  try {
    // Without a run log nothing else is done, not even a log line.
    if (!fncOpenLog()) return 1;
    subLogStart();
    fncGetRegInfo("SOFTWARE\\ZUVOZE");
    // leadingNumber gives 0 for an empty or non-numeric REGID ("" or "abc"), so the run ends here
    // only when both fields are missing; REGID "12" with an empty path goes on.
    if (leadingNumber(AgentIdentity.REGID) == 0 &&
        support::trim(AgentIdentity.InstallationPath).empty()) {
      // No agent registration: nothing to ask for; close and move the log and
      // end the run here.
      subLogStop();
      subMoveLog(AgentIdentity.InstallationPath);
      return 1;
    }
    std::string commandLine = plat::commandLineText();
    if (!commandLine.empty()) {
      // A command line "12345,x" gives "12345".
      AgentIdentity.PreviousHostID = firstField(commandLine);
      subWriteMsg("NumHostID Passed : --> " + AgentIdentity.PreviousHostID);
    }
    subExecute();
    std::string xml = fncGetPermissionXML();
    std::string address =
        fncGetURL("wplmiinstallpermission") + "tfr_wplmiinstallpermission.asp";
    subWriteMsg("Webpost URL : " + address);
    subWriteMsg("Webpost String : " + xml);
    // False means the post was abandoned: the status file already says FAILED, and the log is left
    // in the tool's folder, neither stopped nor moved.
    if (!subPostXML(xml, address)) return 1;
    const PostOutcome& post = runState().post;
    if (post.success) {
      subWriteMsg("webposted successfully");
      subWriteMsg("Webpost Return String : " + post.answer);
    } else {
      subWriteErr("Webpost Failed");
    }
    // The answer is copied from the component even when the post failed, so a non-empty answer
    // from a failed post is kept too.
    if (!post.answer.empty()) {
      subWriteMsg("Creating OUTPUT file grantpost.txt");
      std::string output = AgentIdentity.InstallationPath + "grantpost.txt";
      // If removing the old file or writing the new one fails, mainFailed logs the error and
      // returns 1, and the log is not moved.
      uint32_t rc = plat::fileExists(output) ? plat::deleteFile(output, true) : plat::kOk;
      if (rc == plat::kOk) rc = plat::writeTextFile(output, post.answer);
      if (rc != plat::kOk) return mainFailed(support::systemFailure(rc));
      subWriteMsg("Successfully created OUTPUT file grantpost.txt at location : " +
                  AgentIdentity.InstallationPath);
    }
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
  // GrantPost gives five attempts with a fresh component each, and fncOpenLog does not create a
  // missing log folder for this tool.
  zuvoze::reporters::initRun(zuvoze::reporters::Tool::GrantPost);
  return zuvoze::reporters::Main();
}
