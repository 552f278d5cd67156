// The merger's surroundings: the agent key, the INI access every table
// procedure uses, short paths and message texts.
#pragma once
#include <string>
#include <vector>

#include "support/text.h"
#include "zuvoze/platform/registry.h"

namespace zuvoze::merger {

// Fills installation path, REGID and agent type of the run state and logs
// them; true when all three were read. A missing value, or a registry store
// that cannot be read, is logged and gives false: the run ends there, with the
// log left in the program folder.
bool ReadRegistry();
std::string fncRegQueryKey(plat::RegKey root, const std::string& keyPath, const std::string& valueName);
std::string fncRegQueryValue(plat::RegKey key, const std::string& valueName);
void fncCheckScriptRuntime();

// The trimmed value of a key, or the empty text; the whole value whatever its
// length. A value the run already knows of a file that is as the run last saw
// it comes without a read (inimemory.h); every read of the file pauses 5 ms
// (plat::sleepMs).
std::string fncReadINI(const std::string& section, const std::string& key, const std::string& file);
// The section names, each followed by a NUL (no extra NUL at the end); the
// whole listing whatever its length; empty for a missing or empty file.
std::string fncGetSectionNames(const std::string& file);
// Split at NUL as the callers do: n sections give n + 1 elements (the last one
// empty); an empty listing gives none.
std::vector<std::string> splitNames(const std::string& listing);
// The section names of a file in file order: n sections give n elements.
std::vector<std::string> sectionNames(const std::string& file);

std::string GetShortpath(const std::string& path);
std::string fncTrimNull(const std::string& text);
// The 200-character padded system message for an error code given as text.
std::string fncFormatMessage(const std::string& codeText);

// The short form of the program folder (plat::programFolder, which tests set
// through plat::setProgramFolderForTest), a backslash and the file name
// (AddSection.ini, DeleteSection.ini, ScheduleUpdateStatus.txt, the run log).
std::string programFile(const std::string& name);

// The text helpers the procedures share are the tools' common ones: trim
// (blanks at both ends), upper (ASCII letters), equalsNoCase, splitAt.
using support::equalsNoCase;
using support::splitAt;
using support::trim;
using support::upper;

}  // namespace zuvoze::merger
