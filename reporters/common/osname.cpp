// getOSName: the operating-system code from the version information.
#include "reporters/common/reporters.h"
#include "support/runlog.h"
#include "zuvoze/platform/osversion.h"

namespace zuvoze::reporters {

std::string getOSName() {
  // step records how far the call got, and is given in hostidpost's error entry. It is 10 before
  // the version is known and 20 once osCodeFor runs.
  int step = 10;
  Failure failure;
  try {
    plat::OsVersion info;
    const uint32_t rc = plat::getOsVersion(&info);
    if (rc == 0) {
      step = 20;
      return osCodeFor(info.platformId, info.major, info.minor);
    }
    // A non-zero code from the version query becomes the failure that is logged. The call then
    // returns "".
    failure = support::systemFailure(rc);
  } catch (...) {
    failure = support::failureOf(std::current_exception());
  }
  if (runState().tool == Tool::HostIdPost) {
    subWriteErr("getOSName () -" + std::to_string(failure.number) + failure.description +
                "Error Ln no." + std::to_string(step));
  } else {
    // grantpost's entry carries the default date and time and no kind.
    writeRawLogLine(support::stampNow(support::Stamp::Default) + "\t" +
                    std::to_string(failure.number) + " " + failure.description);
  }
  return "";
}

// Platform 2 is mapped by major and minor version. For example, 5.1 gives "XP", and 6.1 gives "".
// Platform 1 is mapped by minor version alone: 0, 10 and 90. Unknown combinations give "".
std::string osCodeFor(uint32_t platformId, uint32_t major, uint32_t minor) {
  if (platformId == 2) {
    if (major == 3 || major == 4) return "NT";
    if (major == 5 && minor == 0) return "2000";
    if (major == 5 && minor == 1) return "XP";
    if (major == 5 && minor == 2) return "2003";
    if (major == 6 && minor == 0) return "2008";
    return "";
  }
  if (platformId == 1) {
    if (minor == 0) return "95";
    if (minor == 10) return "98";
    if (minor == 90) return "ME";
  }
  return "";
}

}  // namespace zuvoze::reporters
