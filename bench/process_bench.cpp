// Process table merge: a table of N processes, 100 deletions and 100
// additions from the request files, then the renumbering; the fixed 5 ms
// pauses after every value read are switched off, so the times are the
// merger's own (and the profile functions'). The pauses a real run would add
// are shown from the number of reads.
//
//   process_bench [N ...]      default: 250 500 1000
//
// Set TMPDIR to choose the file system the tables live on.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "merger/process.h"
#include "merger/runstate.h"
#include "bench_support.h"
#include "zuvoze/platform/faults.h"
#include "zuvoze/platform/files.h"
#include "zuvoze/platform/sleep.h"
#include "zuvoze/platform/system.h"

namespace zm = zuvoze::merger;
namespace zp = zuvoze::plat;

namespace {

// Each run asks for this many deletions and as many additions; when N is at least kRequests the
// spread-out deletion indices are all distinct.
constexpr int kRequests = 100;

// Table sections carry WorkingDir and Display, request sections omit them (inTable false); the
// other values cycle with i, so for i=5: Type=3, MinAge=5, ExpectedTime=35.
std::string processKeys(const std::string& app, const std::string& exe, int i, bool inTable) {
  std::string s = "ApplicationName=" + app + "\r\nDescription=process number " + std::to_string(i) +
                  "\r\nProcessName=" + exe + "\r\nParameter=-id " + std::to_string(i) + "\r\n";
  if (inTable) s += "WorkingDir=\r\n";
  s += "Days=1234567\r\nType=" + std::to_string(i % 3 + 1) + "\r\nMinAge=" + std::to_string(i % 7) +
       "\r\nExpectedTime=" + std::to_string(30 + i % 90) + "\r\n";
  if (inTable) s += "Display=Yes\r\n";
  return s;
}

std::string appName(int i) { return "Application " + std::to_string(i); }
std::string exeName(int i) { return "proc" + std::to_string(i) + ".exe"; }

struct Result {
  double deleteS = 0, addS = 0, renumberS = 0, cpuS = 0;
  uint64_t reads = 0, changes = 0;
  int added = 0, deleted = 0, count = 0;
};

// Builds a fresh table, backup and request files in a scratch folder, then times delete, add and
// renumber in that order and reads the resulting ProcessCount back.
Result runOnce(int n) {
  bench::BenchDir dir("process-bench");
  zm::resetRunState();
  zm::RunState& r = zm::run();
  r.installationPath = dir.path + "\\";
  // Set true before the steps; if a step leaves it false, the summary is printed after the run.
  r.success = true;

  std::string table = "[Settings]\r\nProcessCount=" + std::to_string(n) + "\r\n";
  for (int i = 1; i <= n; ++i)
    table += "[Process" + std::to_string(i) + "]\r\n" + processKeys(appName(i), exeName(i), i, true);
  bench::writeOrDie(zm::processTableFile(), table);
  // The backup starts identical to the table.
  bench::writeOrDie(zm::processBackupFile(), table);

  // Deletions spread over the whole table; additions of new processes.
  std::string del = "[INI]\r\nVELKScheduler=0\r\nVELKDefaultExe=" + std::to_string(kRequests) + "\r\n";
  for (int k = 0; k < kRequests; ++k) {
    // Spreads deletions evenly over 1..n: with n=250, k=0,1,2 give processes 1, 3 and 6.
    int i = 1 + static_cast<int>(static_cast<long>(k) * n / kRequests);
    del += "[D" + std::to_string(k) + "]\r\n" + processKeys(appName(i), exeName(i), i, false);
  }
  std::string add = "[INI]\r\nVELKScheduler=0\r\nVELKDefaultExe=" + std::to_string(kRequests) + "\r\n";
  for (int k = 0; k < kRequests; ++k) {
    // Additions are numbered from n+1, so none matches a process already in the table.
    int i = n + 1 + k;
    add += "[A" + std::to_string(k) + "]\r\n" + processKeys(appName(i), exeName(i), i, false);
  }
  const std::string delFile = r.installationPath + "DeleteSection.ini";
  const std::string addFile = r.installationPath + "AddSection.ini";
  bench::writeOrDie(delFile, del);
  bench::writeOrDie(addFile, add);
  // CreateOverwrite starts the log empty on every run.
  r.log.open(r.installationPath + "Add_Delete_IniLog.txt", zp::TextStream::Mode::CreateOverwrite);

  Result res;
  // Every sleep request is counted as one read and none is taken, so the timed figures exclude the
  // pauses.
  zp::setSleepForTest([&res](uint32_t) { ++res.reads; });
  // Counts each mutation except those reported as "writeStream".
  zp::setMutationHookForTest([&res](const char* op, const std::string&) {
    if (std::string(op) != "writeStream") ++res.changes;
  });
  // std::clock gives processor time across all three steps together.
  const std::clock_t c0 = std::clock();
  auto t0 = std::chrono::steady_clock::now();
  zm::deleteDefaultExeSectionFrom(delFile);
  res.deleteS = bench::secondsSince(t0);
  t0 = std::chrono::steady_clock::now();
  zm::addDefaultExeSectionFrom(addFile);
  res.addS = bench::secondsSince(t0);
  t0 = std::chrono::steady_clock::now();
  zm::ReGenDefaultExeFile();
  res.renumberS = bench::secondsSince(t0);
  res.cpuS = static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC;
  zp::setSleepForTest(nullptr);
  zp::setMutationHookForTest(nullptr);

  res.added = r.processAdded;
  res.deleted = r.processDeleted;
  std::string out;
  zp::readTextFile(zm::processTableFile(), &out);
  size_t pos = out.find("ProcessCount=");
  // 13 skips the characters of "ProcessCount="; -1 marks a table with no such key.
  res.count = pos == std::string::npos ? -1 : std::atoi(out.c_str() + pos + 13);
  if (!r.success) std::printf("  (run failed: %s)\n", r.summary.c_str());
  // Clears state for the next size; the scratch folder goes when dir is destroyed on return.
  zm::resetRunState();
  return res;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes;
  // Arguments are parsed with atoi, so a non-numeric one becomes size 0.
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {250, 500, 1000};

  std::printf("process table merge, %d deletions + %d additions + renumbering, pauses off\n",
              kRequests, kRequests);
  std::printf("%6s %9s %9s %9s %9s %9s %9s %9s %10s %s\n", "N", "delete s", "add s", "renum s",
              "total s", "cpu s", "reads", "changes", "pauses s", "result");
  double previous = 0;
  for (int n : sizes) {
    Result r = runOnce(n);
    const double total = r.deleteS + r.addS + r.renumberS;
    // The pause column is reads times 5 ms, e.g. 4000 reads give 20 s; a run that applies every
    // request ends with deleted-added 100-100 and count equal to N.
    std::printf("%6d %9.2f %9.2f %9.2f %9.2f %9.2f %9llu %9llu %10.0f %d-%d, count %d", n,
                r.deleteS, r.addS, r.renumberS, total, r.cpuS,
                static_cast<unsigned long long>(r.reads),
                static_cast<unsigned long long>(r.changes), r.reads * 0.005, r.deleted, r.added,
                r.count);
    // Shows growth against the previous size, e.g. 0.5 s after 0.2 s prints x2.50.
    if (previous > 0) std::printf("  (x%.2f)", total / previous);
    std::printf("\n");
    std::fflush(stdout);
    previous = total;
  }
  return 0;
}
