// The process-wide run state of cfgmerge.
#include "merger/runstate.h"

#include "merger/inimemory.h"

namespace zuvoze::merger {

RunState& run() {
  // A function-local static is built on the first call and shared for the rest of the process.
  static RunState state;
  return state;
}

void resetRunState() {
  RunState& r = run();
  r.log.forget();
  r.installationPath.clear();
  r.regid.clear();
  r.agentType.clear();
  r.nextNumberCounter.clear();
  r.success = false;
  r.summary.clear();
  r.scheduleAdded = r.scheduleDeleted = 0;
  r.processAdded = r.processDeleted = 0;
  r.fireAdded = r.fireDeleted = 0;
  r.schedulerChanged = false;
  r.tempSectionCounter = 0;
  r.tablesLeftAsTheyAre.clear();
  r.marksSetAside.clear();
  r.addSectionCopy.clear();
  r.deleteSectionCopy.clear();
  // Every RunState field is set back to its start value, so a test that resets sees a fresh run.
  forgetINIFiles();
}

void recordFailure(const std::string& description) {
  RunState& r = run();
  r.success = false;
  // Descriptions accumulate: failures "A" then "B" give a summary ending " A B".
  r.summary += " " + description;
}

}  // namespace zuvoze::merger
