// rcdeploy: deployment folder, edition code and an optional port value,
// separated by commas, on the command line.
#include "deployer/run.h"
#include "zuvoze/platform/system.h"

int main(int argc, char** argv) {
  zuvoze::plat::initProcess(argc, argv);
  return zuvoze::deployer::Main(zuvoze::plat::commandLineText());
}
