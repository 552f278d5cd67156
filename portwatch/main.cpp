// portwatch: no arguments.
#include "portwatch/run.h"
#include "zuvoze/platform/system.h"

// initProcess receives the arguments first; Main's result becomes the exit code.
int main(int argc, char** argv) {
  zuvoze::plat::initProcess(argc, argv);
  return zuvoze::portwatch::Main();
}
