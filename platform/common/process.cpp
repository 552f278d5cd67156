// Program starts with their test override; the backend starts the programs.
#include "zuvoze/platform/process.h"

#include <mutex>

namespace zuvoze::plat {

uint32_t startHiddenNative(const std::string& commandLine);
uint32_t runHiddenAndWaitNative(const std::string& commandLine, uint32_t timeoutMs,
                                uint32_t* exitCode);

namespace {
// Guards g_starter; starter() hands out a copy, so the starter itself is called outside the lock.
std::mutex g_starterMutex;
ProgramStarter g_starter;

ProgramStarter starter() {
  std::lock_guard<std::mutex> lock(g_starterMutex);
  return g_starter;
}
}  // namespace

// A test starter gets a timeout of 0 and a null exit code pointer here, so it must accept null.
uint32_t startHidden(const std::string& commandLine) {
  ProgramStarter test = starter();
  return test ? test(commandLine, 0, nullptr) : startHiddenNative(commandLine);
}

uint32_t runHiddenAndWait(const std::string& commandLine, uint32_t timeoutMs, uint32_t* exitCode) {
  ProgramStarter test = starter();
  if (!test) return runHiddenAndWaitNative(commandLine, timeoutMs, exitCode);
  *exitCode = 0;
  return test(commandLine, timeoutMs, exitCode);
}

// An empty starter restores the native calls.
void setProgramStartForTest(ProgramStarter starter) {
  std::lock_guard<std::mutex> lock(g_starterMutex);
  g_starter = std::move(starter);
}

}  // namespace zuvoze::plat
