// The program's folder with its test override; the backend finds the program.
#include "zuvoze/platform/system.h"

#include <mutex>

namespace zuvoze::plat {

std::string programFolderNative();

namespace {
std::mutex g_folderMutex;
std::string g_folder;
}  // namespace

std::string programFolder() {
  {
    std::lock_guard<std::mutex> lock(g_folderMutex);
    if (!g_folder.empty()) return g_folder;
  }
  return programFolderNative();
}

void setProgramFolderForTest(const std::string& folder) {
  std::lock_guard<std::mutex> lock(g_folderMutex);
  g_folder = folder;
}

}  // namespace zuvoze::plat
