/*
 * Implements the run log over a platform text stream. open() records the path and then opens the
 * stream. entry() and line() write only while the stream is open, and they swallow any exception
 * the write throws, so logging never stops a run.
 */
#include "support/runlog.h"

#include "zuvoze/platform/clock.h"

namespace zuvoze::support {

std::string stampNow(Stamp form) {
  const plat::LocalTime now = plat::localNow();
  return form == Stamp::Short ? plat::fmtLogStamp(now) : plat::fmtDefaultDateTime(now);
}

uint32_t RunLog::open(const std::string& path, plat::TextStream::Mode mode) {
  path_ = path;
  // The path is stored before opening so that path() reports it even when this open fails.
  return stream_.open(path, mode);
}

void RunLog::close() { stream_.close(); }

void RunLog::forget() {
  stream_.close();
  path_.clear();
}

void RunLog::entry(const std::string& text) {
  if (!stream_.isOpen()) return;
  try {
    stream_.writeLine(stampNow(form_) + "\t" + text);
  } catch (...) {
    // An entry that cannot be made is lost; the run goes on.
  }
}

void RunLog::line(const std::string& text) {
  if (!stream_.isOpen()) return;
  try {
    stream_.writeLine(text);
  } catch (...) {
  }
}

}  // namespace zuvoze::support
