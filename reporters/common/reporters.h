// Shared modules of the two remote-access host reporters, hostidpost and
// grantpost: the agent identity and registry readers (modPIDnZUVOZEReg), the
// address lookup (ModManageMorvaneDNS), the run log, file utilities and the
// web-post channel (modComm). One process-wide run state records which of the
// two tools is running; every difference between them is decided on it.
#pragma once
#include <cstdint>
#include <string>

#include "support/failure.h"
#include "support/runlog.h"
#include "zuvoze/platform/errors.h"
#include "zuvoze/platform/registry.h"

namespace zuvoze::reporters {

enum class Tool { HostIdPost, GrantPost };

// The agent this reporter belongs to; all fields start empty.
struct AgentIdentityRecord {
  std::string InstallationPath;  // ends with a backslash when not empty
  std::string REGID;
  std::string Type;
  std::string MEMBERID;  // grantpost only
  std::string SiteId;    // grantpost only
  std::string NumHostID;
  std::string PreviousHostID;  // first comma-separated field of the command line
};

// What the last call of PostXMLString left.
struct PostOutcome {
  bool success = false;
  std::string answer;  // argument 6: the server's answer
  std::string second;  // argument 7
  std::string third;   // argument 8
};

struct RunState {
  Tool tool = Tool::HostIdPost;
  // The run log; its path is remembered from fncOpenLog for subMoveLog, and
  // writes after it is closed are dropped.
  support::RunLog log{support::Stamp::Short};
  PostOutcome post;
  // The run has ended early (the web-post channel abandoned it): the
  // procedures on the way back to Main return at once, and the program ends
  // with exit code 1, its log left where it is.
  bool ended = false;
};

extern AgentIdentityRecord AgentIdentity;
RunState& runState();
// Sets the tool and empties the identity, the log state and the post outcome.
void initRun(Tool tool);

// An error number and description, as the error entries give them.
using support::Failure;

// The leading-number value of a text.
double leadingNumber(const std::string& s);
// A value (bytes of the code page) as the text of an XML element, whatever the
// web-post component makes of the message on its way: the five special
// characters escaped, every character beyond printable ASCII (TAB, CR and LF
// included) as a numeric character reference, and the characters XML cannot
// hold at all (the other control characters) as '?'.
std::string xmlEscape(const std::string& s);
// The declaration that opens every message: XML 1.0 in the system's code page.
std::string xmlDeclaration();
// The part of a command line up to its first comma (all of it without one).
std::string firstField(const std::string& commandLine);

// ---- modPIDnZUVOZEReg (identity.cpp) ----
bool fncGetRegInfo(const std::string& keyPath);
std::string fncGetRegValue(plat::RegKey key, const std::string& name);
std::string fncFormatMessage(const std::string& codeText);
std::string fncTrimNull(const std::string& s);  // support::trimNull
bool fncGetNumHostID(const std::string& keyPath);
bool fncGetNumHostID2000(const std::string& keyPath);
// The string read shared by fncReadRegistry and ReadRegistryRetry on an open key.
std::string readStringValueOf(plat::RegKey key, const std::string& name);

// ---- ModManageMorvaneDNS (address.cpp) ----
std::string fncReadRegistry(plat::RegKey root, const std::string& keyPath,
                            const std::string& valueName, int16_t kind);
std::string fncGetURL(const std::string& messageName);
std::string fncReadINI(const std::string& section, const std::string& key,
                       const std::string& file);

// ---- modComm (runlog.cpp, webpost.cpp) ----
// Opens the run log in ApplicationLog of the tool's folder (hostidpost makes
// the folder when it is missing); false when it cannot, and the run ends.
bool fncOpenLog();
void subLogStart();
void subLogStop();
void subWriteMsg(const std::string& text);
void subWriteErr(const std::string& text);
void subMoveLog(const std::string& installationPath);
std::string GetShortpath(const std::string& path);
void subRegisterWebPost(const std::string& installationPath);
// Posts the message, with WebPostStatus.txt and the outcome in the run state.
// False when the post abandoned the run (an error the channel does not
// handle: the error line is logged, the status is FAILED and the run state
// says the run has ended).
bool subPostXML(const std::string& xml, const std::string& address);
// Writes a line into the run log as it is, without time stamp or kind.
void writeRawLogLine(const std::string& line);
// Main's failure path: the entry "Main ()- <number>-<description>"; the log is
// left as it is. Returns the exit code of a run that ends there, 1.
int mainFailed(const Failure& e);

// The operating-system code of the version information ("2000", "XP", ...).
std::string getOSName();
// The code for a platform, major and minor version.
std::string osCodeFor(uint32_t platformId, uint32_t major, uint32_t minor);

// Fixed numbers of the web-post channel.
constexpr uint32_t kWebPostRetryWaitMs = 10000;
constexpr int kWebPostRegistrations = 3;        // registrations before giving up
constexpr uint32_t kWebPostRegisterWaitMs = 5000;  // wait after each registration

}  // namespace zuvoze::reporters
