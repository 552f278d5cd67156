// LogFunc: portwatch's run log, its agent-key read and its short path, with
// the error texts their entries carry.
#pragma once
#include <cstdint>
#include <string>

#include "support/runlog.h"

namespace zuvoze::portwatch {

// The run log, made anew at every run; entries are "MM/DD/YY HH:NN:SS AM/PM",
// TAB, "MSG : " or "ERR : ", the text.
support::RunLog& runLog();
void WriteLog(const std::string& text);
void WriteErrLog(const std::string& text);
// A line of 80 hyphens without date.
void WriteRule();

// The string value of HKEY_LOCAL_MACHINE\SOFTWARE\ZUVOZE without its
// terminating NUL; the empty text when the key or the value is missing.
std::string ReadReg(const std::string& valueName);
// The short form of an existing path as it fits a 164-character buffer; the
// empty text for a missing path (or one whose short form does not fit).
std::string GetShortPath(const std::string& path);

// The system's text for an error code, without its line end ("Error <code>."
// where the system has none).
std::string ErrorText(uint32_t code);

}  // namespace zuvoze::portwatch
