// Reading one request item of the change-request files.
#include "merger/requests.h"

#include <vector>

#include "merger/env.h"
#include "merger/errors.h"
#include "merger/numconv.h"
#include "merger/runstate.h"
#include "zuvoze/platform/profile.h"

namespace zuvoze::merger {

namespace {

// Letter case counts and a name shorter than four characters never matches: "a.exe" passes, while
// "a.EXE" and "exe" fail.
bool endsWithExe(const std::string& name) {
  return name.size() >= 4 && name.compare(name.size() - 4, 4, ".exe") == 0;
}

// A raw profile read into a buffer of the given size, cut at its first NUL.
std::string readRaw(const char* section, const char* key, const char* def, uint32_t size,
                    const std::string& file) {
  // The buffer starts all NUL, so cutting at the first NUL drops the unused tail. A value longer
  // than size - 1 characters comes back cut short.
  std::string buf(size, '\0');
  plat::getPrivateProfileString(section, key, def, &buf[0], size, file);
  return fncTrimNull(buf);
}

// A raw profile read of the whole value, however long (the buffer grows while
// the value fills it), cut at its first NUL.
std::string readWhole(const char* section, const char* key, const char* def,
                      const std::string& file) {
  uint32_t size = 256;
  std::string buf;
  for (;;) {
    buf.assign(size, '\0');
    uint32_t n = plat::getPrivateProfileString(section, key, def, &buf[0], size, file);
    // A count at least two below the buffer size means the value fit. Otherwise the buffer grows
    // fourfold. For example, a 300-character value reads 255 at size 256, then 300 at size 1024
    // and stops. At 64 MiB the loop stops even if the value is still cut.
    if (n + 2 < size || size >= (64u << 20)) break;
    size *= 4;
  }
  return fncTrimNull(buf);
}

// The key names of a section (the whole listing).
std::vector<std::string> keyNames(const std::string& section, const std::string& file) {
  uint32_t size = 5000;
  std::string buf;
  uint32_t count = 0;
  for (;;) {
    buf.assign(size, '\0');
    count = plat::getPrivateProfileString(section.c_str(), nullptr, "", &buf[0], size, file);
    // A key listing that fills the buffer comes back with a count of size - 2, so only that exact
    // count doubles the buffer. Any other count is the whole listing.
    if (count + 2 != size || size >= (64u << 20)) break;
    size *= 2;
  }
  // The clamp keeps substr within the buffer, whatever count the read returned.
  if (count > size) count = size;
  return splitNames(buf.substr(0, count));
}

}  // namespace

std::string addSectionFile() {
  const std::string& copy = run().addSectionCopy;
  // An empty copy path means the request file is read in place from the program folder.
  return copy.empty() ? programFile("AddSection.ini") : copy;
}
std::string deleteSectionFile() {
  const std::string& copy = run().deleteSectionCopy;
  return copy.empty() ? programFile("DeleteSection.ini") : copy;
}

const std::string& requestSection(const std::vector<std::string>& sections, int k) {
  // The check comes before indexing, so a count section that promises more items than the file has
  // raises instead of reading past the list. With three sections, k = 3 raises.
  if (k < 0 || static_cast<size_t>(k) >= sections.size()) raise(kErrSubscript);
  return sections[static_cast<size_t>(k)];
}

SchedulerRequest readSchedulerRequest(const std::string& file, const std::string& section,
                                      bool forAddition) {
  SchedulerRequest r;
  r.executableName = fncReadINI(section, "ExecutableName", file);
  r.interval = fncReadINI(section, "Interval", file);
  if (forAddition && r.interval.empty()) r.interval = "0";
  r.parameter = fncReadINI(section, "Parameter", file);
  r.startTime = fncReadINI(section, "StartTime", file);
  r.endTime = fncReadINI(section, "EndTime", file);
  r.weekDays = fncReadINI(section, "WeekDays", file);
  return r;
}

bool isValidSchedulerRequest(const SchedulerRequest& r) {
  return !r.startTime.empty() && !r.executableName.empty() && !r.endTime.empty() &&
         !r.weekDays.empty() && endsWithExe(r.executableName);
}

ProcessRequest readProcessRequest(const std::string& file, const std::string& section,
                                  bool forAddition) {
  ProcessRequest r;
  r.applicationName = fncReadINI(section, "ApplicationName", file);
  if (forAddition) r.description = fncReadINI(section, "Description", file);
  r.processName = fncReadINI(section, "ProcessName", file);
  r.parameter = fncReadINI(section, "Parameter", file);
  r.days = fncReadINI(section, "Days", file);
  r.type = fncReadINI(section, "Type", file);
  if (forAddition) r.minAge = fncReadINI(section, "MinAge", file);
  r.expectedTime = fncReadINI(section, "ExpectedTime", file);
  return r;
}

bool isValidProcessRequest(const ProcessRequest& r) {
  return !r.days.empty() && !r.type.empty() && !r.applicationName.empty() &&
         !r.processName.empty() && !r.expectedTime.empty() && endsWithExe(r.processName);
}

FireRequest readFireRequest(const std::string& file, int i) {
  const std::string n = std::to_string(i);
  const std::string exeKey = "Exe" + n, toKey = "Exe" + n + "TO", pmKey = "Exe" + n + "PM";
  FireRequest r;
  r.exe = readWhole("DCConnURL", exeKey.c_str(), "Default", file);
  r.to = readWhole("DCConnURL", toKey.c_str(), "Default", file);
  r.pm = readWhole("DCConnURL", pmKey.c_str(), "Default", file);
  // Each read gives "Default" for a missing key, so the values cannot tell absence from a literal
  // "Default". Only the key listing can, compared without letter case. For i = 2, that means Exe2,
  // Exe2TO and Exe2PM.
  bool any = false;
  for (const std::string& k : keyNames("DCConnURL", file))
    if (equalsNoCase(k, exeKey) || equalsNoCase(k, toKey) || equalsNoCase(k, pmKey)) any = true;
  r.allMissing = !any;
  return r;
}

int readFireRequestCount(const std::string& file) {
  // The fixed 1000-character buffer and the empty default make a missing Exe2Fire count as 0.
  return toCountLenient(readRaw("DCConnURL", "Exe2Fire", "", 1000, file));
}

}  // namespace zuvoze::merger
