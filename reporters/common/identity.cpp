// modPIDnZUVOZEReg: the agent-key reader, the registry value reader, the system
// message text and the readers of the LogMeIn host identifier.
#include <cstdlib>
#include <vector>

#include "reporters/common/reporters.h"
#include "support/text.h"
#include "zuvoze/platform/message.h"

namespace zuvoze::reporters {

namespace {

// Only these three types are read as text. Every other type is read by fncGetRegValue as a 32-bit
// number.
bool isStringType(uint32_t type) {
  return type == plat::kRegSz || type == plat::kRegExpandSz || type == plat::kRegMultiSz;
}

// After an entry for a key that would not open: when the cause is a registry
// store that cannot be parsed, the entry that names its file and line.
void subWriteStoreReason(uint32_t rc) {
  // An empty reason means the failure was not an unparsable store, and no entry is written.
  const std::string reason = plat::registryFailureReason(rc);
  if (!reason.empty()) subWriteErr("Unable to read the registry store. ERRDesc : " + reason);
}

// The error path of the key readers, inside their catch: the key closed and
// the error entry (under fncGetRegInfo's name for every reader); false.
bool readerFailed(plat::RegKey key) {
  if (key != 0) plat::regCloseKey(key);
  // The failure is taken from the exception in flight, so this works only when called from inside
  // a catch block.
  Failure e = support::failureOf(std::current_exception());
  subWriteErr("fncGetRegInfo () - ErrDesc :: " + std::to_string(e.number) + " " + e.description);
  return false;
}

struct OpenAttempt {
  plat::RegAccess access;
  plat::RegView view;
};

// The opening attempts of a host-identifier reader; the next one is tried only
// when an opening fails. Returns the code of the last attempt.
uint32_t openWithAttempts(const std::string& keyPath, const std::vector<OpenAttempt>& attempts,
                          plat::RegKey* key) {
  // Starting at "not found" makes an empty attempt list report a missing key.
  uint32_t rc = plat::kErrFileNotFound;
  for (const OpenAttempt& a : attempts) {
    rc = plat::regOpenKey(plat::hklm(), keyPath, a.access, a.view, key);
    if (rc == plat::kOk) return rc;
  }
  return rc;
}

// Only a trimmed, upper-cased path equal to SOFTWARE\LOGMEIN\V5\WEBSVC fills
// AgentIdentity.NumHostID. Any other path that opens is simply closed, and the call returns true.
bool readNumHostID(const std::string& keyPath, const std::vector<OpenAttempt>& attempts) {
  plat::RegKey key = 0;
  try {
    subWriteMsg("Opening Registry key " + keyPath);
    uint32_t rc = openWithAttempts(keyPath, attempts, &key);
    if (rc != plat::kOk) {
      // Resetting the key means that a throw from the logging below leaves readerFailed with no
      // handle to close.
      key = 0;
      if (rc == plat::kErrFileNotFound) {
        subWriteMsg("Registry Not Found " + keyPath);
        subWriteErr("Unable to locate registry entries for " + keyPath + ". ERRDesc : " +
                    fncFormatMessage("2"));
      } else {
        subWriteMsg("Else part Registry Found " + keyPath);
        subWriteErr("Unable to open  registry entries for " + keyPath + ". ERRDesc : " +
                    fncFormatMessage(std::to_string(rc)));
        subWriteStoreReason(rc);
      }
      return false;
    }
    subWriteMsg("Registry Found " + keyPath);
    // The match ignores case and outer spaces, so " software\logmein\v5\websvc" matches too.
    if (support::upper(support::trim(keyPath)) == "SOFTWARE\\LOGMEIN\\V5\\WEBSVC") {
      AgentIdentity.NumHostID = fncGetRegValue(key, "NumHostID");
      subWriteMsg("NumHostID :: " + AgentIdentity.NumHostID);
    }
    plat::regCloseKey(key);
    return true;
  } catch (...) {
    return readerFailed(key);
  }
}

}  // namespace

// Opens the key with read access in the default view. Only a trimmed path equal to
// SOFTWARE\ZUVOZE, compared case-sensitively, fills AgentIdentity. Any other path is only checked
// to open. MEMBERID and SiteId are read only under grantpost.
bool fncGetRegInfo(const std::string& keyPath) {
  plat::RegKey key = 0;
  try {
    subWriteMsg("Opening Registry key " + keyPath);
    uint32_t rc = plat::regOpenKey(plat::hklm(), keyPath, plat::RegAccess::Read,
                                   plat::RegView::Default, &key);
    if (rc != plat::kOk) {
      key = 0;
      if (rc == plat::kErrFileNotFound) {
        subWriteErr("Unable to locate VelkMobile registry entries for " + keyPath +
                    ". ERRDesc : " + fncFormatMessage("2"));
        subWriteMsg("Looked for HKEY_LOCAL_MACHINE\\" + keyPath + " in the " +
                    plat::regViewName(plat::RegView::Default) + ".");
      } else {
        subWriteErr("Unable to open VelkMobile registry entries for " + keyPath +
                    ". ERRDesc : " + fncFormatMessage(std::to_string(rc)));
        subWriteStoreReason(rc);
      }
      return false;
    }
    if (support::trim(keyPath) != "SOFTWARE\\ZUVOZE") {
      plat::regCloseKey(key);
      return true;
    }
    std::string path = fncGetRegValue(key, "InstallationPath");
    subWriteMsg("InstallationPath :: " + path);
    std::string trimmed = support::trim(path);
    // "C:\Zuvoze" becomes "C:\Zuvoze\". An empty path stays empty, which keeps the rule stated on
    // InstallationPath.
    if (!trimmed.empty() && trimmed.back() != '\\') path += "\\";
    AgentIdentity.InstallationPath = path;

    AgentIdentity.REGID = fncGetRegValue(key, "REGID");
    subWriteMsg("REGID :: " + AgentIdentity.REGID);
    AgentIdentity.Type = fncGetRegValue(key, "Type");
    subWriteMsg("RegType :: " + AgentIdentity.Type);
    if (runState().tool == Tool::GrantPost) {
      AgentIdentity.MEMBERID = fncGetRegValue(key, "MEMBERID");
      subWriteMsg("MEMBERID :: " + AgentIdentity.MEMBERID);
      AgentIdentity.SiteId = fncGetRegValue(key, "SiteId");
      subWriteMsg("SITEID :: " + AgentIdentity.SiteId);
    } else {
      subWriteMsg("End ZUVOZE Registry");
    }
    plat::regCloseKey(key);
    return true;
  } catch (...) {
    return readerFailed(key);
  }
}

// The type and size are asked for first. String types are read into a buffer of that size and
// stripped of NULs. Other types are read as a signed 32-bit number. Either failure logs the system
// message and returns "". The two failures differ only in the separator, "::" or "-".
std::string fncGetRegValue(plat::RegKey key, const std::string& name) {
  uint32_t type = 0;
  uint32_t size = 0;
  uint32_t rc = plat::regQueryValue(key, name, &type, &size);
  if (rc != plat::kOk) {
    subWriteErr("Failed to read Registry key " + name + ". ERRDesc :: " +
                fncFormatMessage(std::to_string(rc)));
    return "";
  }
  std::string text;
  if (isStringType(type)) {
    std::string buffer(size, '\0');
    uint32_t got = size;
    // A value of zero size passes no buffer at all.
    rc = plat::regGetValue(key, name, &type, buffer.empty() ? nullptr : &buffer[0], &got);
    if (rc == plat::kOk) text = fncTrimNull(buffer);
  } else {
    uint32_t number = 0;
    uint32_t got = sizeof(number);
    rc = plat::regGetValue(key, name, &type, &number, &got);
    if (rc == plat::kOk) text = fncTrimNull(std::to_string(static_cast<int32_t>(number)));
  }
  if (rc != plat::kOk) {
    subWriteErr("Failed to read Registry key " + name + ". ERRDesc - " +
                fncFormatMessage(std::to_string(rc)));
    return "";
  }
  return text;
}

std::string fncFormatMessage(const std::string& codeText) {
  try {
    // strtoll parses the leading digits, so text with no number gives code 0.
    long long code = std::strtoll(codeText.c_str(), nullptr, 10);
    return plat::paddedSystemMessage(static_cast<uint32_t>(code));
  } catch (...) {
    Failure e = support::failureOf(std::current_exception());
    subWriteErr("fncFormatMessage () - ErrDesc :: " + std::to_string(e.number) + " " +
                e.description);
    return "";
  }
}

std::string fncTrimNull(const std::string& s) { return support::trimNull(s); }

bool fncGetNumHostID(const std::string& keyPath) {
  // A single attempt, with full access and the 64-bit view.
  return readNumHostID(keyPath, {{plat::RegAccess::Full, plat::RegView::View64}});
}

bool fncGetNumHostID2000(const std::string& keyPath) {
  if (runState().tool == Tool::HostIdPost) {
    // Under hostidpost the Both view is tried first and then the default view. Under grantpost the
    // same 64-bit read is simply tried a second time.
    return readNumHostID(keyPath, {{plat::RegAccess::Read, plat::RegView::Both},
                                   {plat::RegAccess::Read, plat::RegView::Default}});
  }
  return readNumHostID(keyPath, {{plat::RegAccess::Read, plat::RegView::View64},
                                 {plat::RegAccess::Read, plat::RegView::View64}});
}

// A first call with size 0 learns the needed size from the "more data" answer. The value is then
// read into a buffer of that size, and the last character, its terminator, is dropped. "abc",
// reported as 4 bytes, returns "abc". A missing value gives "". Any other failure returns the
// buffer as it stands.
std::string readStringValueOf(plat::RegKey key, const std::string& name) {
  // Ask with an empty buffer first; the answer "more data" announces the size.
  char probe = 0;
  uint32_t type = 0;
  uint32_t size = 0;
  std::string buffer;
  uint32_t rc = plat::regGetValue(key, name, &type, &probe, &size);
  if (rc == plat::kErrMoreData) {
    buffer.assign(size, '\0');
    uint32_t got = size;
    rc = plat::regGetValue(key, name, &type, buffer.empty() ? nullptr : &buffer[0], &got);
    // The buffer shrinks when fewer bytes arrive than were announced.
    if (rc == plat::kOk && got < buffer.size()) buffer.resize(got);
  }
  if (rc == plat::kErrFileNotFound) return "";
  if (rc == plat::kOk) return buffer.empty() ? "" : buffer.substr(0, buffer.size() - 1);
  return buffer;
}

}  // namespace zuvoze::reporters
