// The run log every tool keeps: a text file of time-stamped entries, written
// line by line so that a program that is killed leaves every entry so far.
//
// The tools' logs differ only in the form of the time stamp, in how the file
// is opened (made anew or added to) and in the kind prefix of their entries
// ("MSG : ", "ERR : ", "\tMSG : ", ...), which is part of the text each tool
// passes. An entry is the time stamp, a TAB and the text, ended by CR LF;
// plain lines (rules, banners) carry no stamp. Nothing is written while the
// log is closed, and a write that fails is lost without failing the run.
//
//   support::RunLog log(support::Stamp::Short);
//   log.open(folder + "\\tool_Log.txt", plat::TextStream::Mode::CreateOverwrite);
//   log.line(std::string(80, '-'));
//   log.entry("MSG : Application started...");  // "03/07/26 02:05:09 PM\tMSG : ..."
//   log.close();
#pragma once
#include <cstdint>
#include <string>

#include "zuvoze/platform/files.h"

namespace zuvoze::support {

// The form of an entry's time stamp, from plat::localNow().
enum class Stamp {
  Short,    // "MM/DD/YY HH:NN:SS AM/PM" (plat::fmtLogStamp)
  Default,  // the system's default short date and time (plat::fmtDefaultDateTime)
};

// The current local time in that form.
std::string stampNow(Stamp form);

class RunLog {
 public:
  explicit RunLog(Stamp form) : form_(form) {}
  RunLog(const RunLog&) = delete;
  RunLog& operator=(const RunLog&) = delete;

  // Opens the file (mode: made anew, added to, or added to and made when
  // missing), closing one that is open; a Windows error code. The path is
  // remembered, also when the opening fails, for a tool that moves its log at
  // the end.
  uint32_t open(const std::string& path, plat::TextStream::Mode mode);
  void close();
  bool isOpen() const { return stream_.isOpen(); }
  // The path of the last open() ("" before the first), also after close().
  const std::string& path() const { return path_; }
  // Forgets the path (a run state that starts anew).
  void forget();

  // An entry: the time stamp, a TAB, the text.
  void entry(const std::string& text);
  // A plain line, without time stamp.
  void line(const std::string& text);

 private:
  Stamp form_;
  plat::TextStream stream_;
  std::string path_;
};

}  // namespace zuvoze::support
