// One whole cfgmerge run, in this process, on a scheduler table of N
// schedules: the driver with the real table procedures, backups, marker, log,
// result files. The service restart is not carried out (its two fixed 20 s
// waits are counted), and the 5 ms pauses after the INI reads are counted and,
// unless --real-pauses is given, not taken: what is timed is then the run's
// own work.
//
//   cfgmerge_bench N DELETIONS ADDITIONS [--real-pauses] [--fresh]
//
// The installation holds the scheduler table in settled form, a process table
// of one process and a fire list of one entry; DeleteSection.ini names
// DELETIONS schedules spread over the table, AddSection.ini asks for
// ADDITIONS new ones (no process or fire-list requests). The scratch folder is
// made under $TMPDIR (or $TEMP, or /tmp). As on a deployed machine, where the
// tables and the requests were put in place before the agent starts the run,
// the files are left alone for 2.5 s before the run; a file changed within the
// last 2 s is one that the INI engine must read again on every call, and the
// run one whose reads it must not keep. --fresh starts the run at once, with
// files written a moment before. After the run the table is read back and
// compared with what the merge must give; a wrong result ends with exit code 1.
//
// Prints one "name: value" line per figure (times in seconds, memory in KiB):
//   own work s      the run from start to end (with --real-pauses: including
//                   the pauses actually taken)
//   cpu s           processor time of the process during the run
//   delete s, add s, renumber s
//                   the three steps on the scheduler table
//   peak memory KiB the process's peak resident (working) set
//   paused reads    INI value reads, each followed by a 5 ms pause
//   one-pass reads  the fewest value reads that can give the result: each
//                   value of the table and of the requests once, and the four
//                   request counts once
//   service waits s the fixed waits of the scheduler service restart
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "merger/driver.h"
#include "merger/env.h"
#include "merger/runstate.h"
#include "merger/service.h"
#include "zuvoze/platform/files.h"
#include "zuvoze/platform/profile.h"
#include "zuvoze/platform/registry.h"
#include "zuvoze/platform/sleep.h"
#include "zuvoze/platform/system.h"

#ifdef _WIN32
#include <windows.h>
#include <psapi.h>
#else
#include <sys/resource.h>
#endif

namespace zm = zuvoze::merger;
namespace zp = zuvoze::plat;
using Clock = std::chrono::steady_clock;

namespace {

using bench::Sched;
using bench::scheduleNo;
using bench::scheduleKeys;
using bench::section;

// A table in settled form, as the renumbering writes it.
std::string settled(const std::vector<Sched>& schedules) {
  std::string t;
  for (size_t i = 0; i < schedules.size(); ++i)
    t += section(std::to_string(i + 1), schedules[i]) + "\r\n\r\n";
  return t;
}

// Whether the table holds exactly these schedules as sections 1, 2, ... with
// the six keys each, as the profile functions read it (the Windows functions
// under Wine lay the file out in their own way).
bool holds(const std::string& table, const std::vector<Sched>& schedules) {
  std::vector<char> buf(1 << 22);
  const uint32_t size = static_cast<uint32_t>(buf.size());
  std::string names(buf.data(), zp::getPrivateProfileSectionNames(buf.data(), size, table));
  std::string want;
  for (size_t i = 0; i < schedules.size(); ++i) want += std::to_string(i + 1) + '\0';
  if (names != want) return false;
  for (size_t i = 0; i < schedules.size(); ++i) {
    std::string lines(buf.data(), zp::getPrivateProfileSection(std::to_string(i + 1).c_str(),
                                                               buf.data(), size, table));
    std::string expected = scheduleKeys(schedules[i]);
    for (size_t at; (at = expected.find("\r\n")) != std::string::npos;)
      expected.replace(at, 2, std::string(1, '\0'));
    if (lines != expected) return false;
  }
  return true;
}

double processorSeconds() {
#ifdef _WIN32
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
  auto s = [](const FILETIME& f) {
    return ((static_cast<unsigned long long>(f.dwHighDateTime) << 32) | f.dwLowDateTime) / 1e7;
  };
  return s(kernel) + s(user);
#else
  return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
#endif
}

long peakMemoryKiB() {
#ifdef _WIN32
  PROCESS_MEMORY_COUNTERS pmc;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc)) return -1;
  return static_cast<long>(pmc.PeakWorkingSetSize / 1024);
#else
  struct rusage ru;
  if (getrusage(RUSAGE_SELF, &ru) != 0) return -1;
  return ru.ru_maxrss;
#endif
}

// The agent key, in the view the agent (a 32-bit program) writes it. On posix
// the registry is a store file of its own in the scratch folder.
bool setAgentKey(const std::string& scratch, const std::string& installationPath) {
#ifndef _WIN32
  setenv("ZUVOZE_REGISTRY", (zp::hostPath(scratch) + "/registry.reg").c_str(), 1);
#else
  (void)scratch;
#endif
  zp::RegKey key = 0;
  if (zp::regCreateKey(zp::hklm(), "SOFTWARE\\ZUVOZE", zp::RegView::View32, &key) != 0)
    return false;
  bool ok = zp::regSetString(key, "TYPE", "Desktop") == 0 &&
            zp::regSetString(key, "REGID", "BENCH-1") == 0 &&
            zp::regSetString(key, "InstallationPath", installationPath) == 0;
  zp::regCloseKey(key);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: cfgmerge_bench N DELETIONS ADDITIONS [--real-pauses] [--fresh]\n");
    return 2;
  }
  const int n = std::atoi(argv[1]);
  const int deletions = std::atoi(argv[2]);
  const int additions = std::atoi(argv[3]);
  bool realPauses = false, fresh = false;
  for (int i = 4; i < argc; ++i) {
    realPauses = realPauses || std::strcmp(argv[i], "--real-pauses") == 0;
    fresh = fresh || std::strcmp(argv[i], "--fresh") == 0;
  }
  if (n < 1 || deletions < 0 || additions < 0 || deletions > n || n + additions > 30000) {
    std::fprintf(stderr, "cfgmerge_bench: need 1 <= N, 0 <= DELETIONS <= N, N + ADDITIONS <= 30000\n");
    return 2;
  }

  bench::BenchDir dir("cfgmerge-bench");
  const std::string install = dir.path + "\\agent";
  const std::string prog = dir.path + "\\prog";
  for (const std::string& f : {install, install + "\\Configuration", install + "\\ApplicationLog",
                               install + "\\PMStatus", prog}) {
    if (zp::createFolder(f) != 0) {
      std::fprintf(stderr, "cannot create %s\n", f.c_str());
      return 1;
    }
  }
  if (!setAgentKey(dir.path, install)) {
    std::fprintf(stderr, "cannot write the agent key\n");
    return 1;
  }

  std::vector<Sched> table;
  for (int i = 1; i <= n; ++i) table.push_back(scheduleNo(i));
  bench::writeOrDie(install + "\\Configuration\\VELKScheduler.ini", settled(table));
  bench::writeOrDie(install + "\\VELKDefaultExe.ini",
                    "[Settings]\r\nProcessCount=1\r\n[Process1]\r\nApplicationName=Agent\r\n"
                    "Description=\r\nProcessName=agent.exe\r\nParameter=\r\nWorkingDir=\r\n"
                    "Days=1234567\r\nType=1\r\nMinAge=\r\nExpectedTime=10\r\nDisplay=Yes\r\n");
  bench::writeOrDie(install + "\\VELKMobile.ini",
                    "[DCConnURL]\r\nControllerPSite=https://c.example\r\nExe2Fire=1\r\n"
                    "Exe1=report.exe\r\nExe1TO=30\r\nExe1PM=1\r\n[ProxySettings]\r\nProxyIP=\r\n");

  // Deletions spread evenly over the table; additions all new.
  std::vector<bool> deleted(static_cast<size_t>(n) + 1, false);
  std::string del = "[INI]\r\nVELKScheduler=" + std::to_string(deletions) + "\r\nVELKDefaultExe=0\r\n";
  for (int k = 0; k < deletions; ++k) {
    const int i = 1 + static_cast<int>(static_cast<long long>(k) * n / deletions);
    deleted[static_cast<size_t>(i)] = true;
    del += section("D" + std::to_string(k), scheduleNo(i));
  }
  std::string add = "[INI]\r\nVELKScheduler=" + std::to_string(additions) + "\r\nVELKDefaultExe=0\r\n";
  for (int k = 0; k < additions; ++k) add += section("A" + std::to_string(k), scheduleNo(n + 1 + k));
  bench::writeOrDie(prog + "\\DeleteSection.ini", del);
  bench::writeOrDie(prog + "\\AddSection.ini", add);

  std::vector<Sched> expected;
  for (int i = 1; i <= n; ++i)
    if (!deleted[static_cast<size_t>(i)]) expected.push_back(scheduleNo(i));
  for (int k = 0; k < additions; ++k) expected.push_back(scheduleNo(n + 1 + k));

  long long pausedReads = 0, serviceWaitMs = 0, otherWaitMs = 0;
  zp::setSleepForTest([&](uint32_t ms) {
    if (ms == 5) {
      ++pausedReads;
      if (realPauses) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } else if (ms == 20000) {
      serviceWaitMs += ms;
    } else {
      otherWaitMs += ms;
    }
  });
  // The three steps of the scheduler table, timed one by one.
  double phase[3] = {0, 0, 0};
  zm::TableProcedures procedures;
  std::function<void()>* steps[3] = {&procedures.DeleteSCHDSection, &procedures.addSCHDSection,
                                     &procedures.ReGenSCHDFile};
  for (int i = 0; i < 3; ++i) {
    *steps[i] = [step = *steps[i], seconds = &phase[i]] {
      const Clock::time_point t = Clock::now();
      step();
      *seconds += std::chrono::duration<double>(Clock::now() - t).count();
    };
  }
  zm::setTableProceduresForTest(procedures);
  // The restart as the service calls make it: a stop and a start, each
  // followed by its fixed wait; the service itself is not touched.
  zm::ServiceCalls service;
  service.stop = service.start = [](const std::string&) {
    zp::sleepMs(20000);
    return true;
  };
  zm::setServiceCallsForTest(service);
  zp::setProgramFolderForTest(prog);

  if (!fresh) std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  const double cpu0 = processorSeconds();
  const Clock::time_point t0 = Clock::now();
  const int rc = zm::runMain();
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  const double cpu = processorSeconds() - cpu0;
  const long peakKiB = peakMemoryKiB();  // before the check below reads the table back
  zp::setSleepForTest(nullptr);

  std::string status;
  zp::readTextFile(prog + "\\ScheduleUpdateStatus.txt", &status);
  const bool right = rc == 0 && status == "SUCCESS" &&
                     holds(install + "\\Configuration\\VELKScheduler.ini", expected);

  std::printf("schedules: %d\n", n);
  std::printf("deletions: %d\n", deletions);
  std::printf("additions: %d\n", additions);
  std::printf("pauses: %s\n", realPauses ? "taken" : "counted, not taken");
  std::printf("files: %s\n", fresh ? "written just before the run" : "left alone before the run");
  std::printf("own work s: %.3f\n", wall);
  std::printf("cpu s: %.3f\n", cpu);
  std::printf("delete s: %.3f\n", phase[0]);
  std::printf("add s: %.3f\n", phase[1]);
  std::printf("renumber s: %.3f\n", phase[2]);
  std::printf("peak memory KiB: %ld\n", peakKiB);
  std::printf("paused reads: %lld\n", pausedReads);
  std::printf("one-pass reads: %lld\n",
              6LL * n + 6LL * (deletions + additions) + 4);
  std::printf("service waits s: %.0f\n", serviceWaitMs / 1000.0);
  if (otherWaitMs != 0) std::printf("other waits s: %.3f\n", otherWaitMs / 1000.0);
  std::printf("result: %s\n", right ? "right" : "WRONG");
  if (!right)
    std::fprintf(stderr, "cfgmerge_bench: exit code %d, status \"%s\", table %s\n", rc,
                 status.c_str(),
                 holds(install + "\\Configuration\\VELKScheduler.ini", expected) ? "as expected"
                                                                                : "not as expected");
  return right ? 0 : 1;
}
