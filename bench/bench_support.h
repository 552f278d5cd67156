// Helpers the benchmarks share: a scratch folder and writes that must work.
#pragma once
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "zuvoze/platform/files.h"
#include "zuvoze/platform/system.h"

namespace bench {

// A fresh folder under $TMPDIR (or $TEMP, or /tmp), removed at the end.
struct BenchDir {
  explicit BenchDir(const std::string& name) {
    std::string base = zuvoze::plat::getEnv("TMPDIR");
    if (base.empty()) base = zuvoze::plat::getEnv("TEMP");
    if (base.empty()) base = "/tmp";
    path = base + "\\zuvoze-" + name + "-" +
           std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    if (zuvoze::plat::createFolder(path) != 0) {
      std::fprintf(stderr, "cannot create %s\n", path.c_str());
      std::exit(1);
    }
  }
  ~BenchDir() {
    std::error_code ec;
    std::filesystem::remove_all(zuvoze::plat::hostPath(path), ec);
  }
  std::string path;
};

// Schedule number i of the scheduler benchmarks' tables: its own program,
// values that vary with i.
struct Sched {
  std::string exe, param, start, end, interval, days;
};

inline Sched scheduleNo(int i) {
  auto two = [](int n) { return (n < 10 ? "0" : "") + std::to_string(n); };
  return Sched{"agent" + std::to_string(i) + ".exe", i % 4 == 0 ? "" : "-job " + std::to_string(i),
               two(i % 24) + ":" + two(i % 60), two((i + 3) % 24) + ":00",
               std::to_string(5 * (i % 12)), i % 3 == 0 ? "1234567" : "12345"};
}

// The six key lines of a schedule, CR LF ended.
inline std::string scheduleKeys(const Sched& s) {
  return "ExecutableName=" + s.exe + "\r\nParameter=" + s.param + "\r\nStartTime=" + s.start +
         "\r\nEndTime=" + s.end + "\r\nInterval=" + s.interval + "\r\nWeekDays=" + s.days + "\r\n";
}

// A section of a schedule: its header and the six key lines.
inline std::string section(const std::string& name, const Sched& s) {
  return "[" + name + "]\r\n" + scheduleKeys(s);
}

// Seconds since t0 on the steady clock.
inline double secondsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

inline void writeOrDie(const std::string& path, const std::string& text) {
  if (zuvoze::plat::writeTextFile(path, text) != 0) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

}  // namespace bench
