// The merger's runtime errors: numbers with their standard descriptions, and
// the mapping of failed file operations onto them.
#include "merger/errors.h"

#include "support/failure.h"
#include "zuvoze/platform/errors.h"

namespace zuvoze::merger {

namespace {
// Maps a runtime error number to its classic description. A number not listed, such as 51, gets
// the generic "Application-defined or object-defined error". The literal 61 covers kErrDiskFull.
std::string standardDescription(int32_t number) {
  switch (number) {
    case 5: return "Invalid procedure call or argument";
    case kErrOverflow: return "Overflow";
    case 7: return "Out of memory";
    case kErrSubscript: return "Subscript out of range";
    case 11: return "Division by zero";
    case kErrTypeMismatch: return "Type mismatch";
    case 52: return "Bad file name or number";
    case kErrFileNotFound: return "File not found";
    case 57: return "Device I/O error";
    case kErrFileExists: return "File already exists";
    case 61: return "Disk full";
    case 62: return "Input past end of file";
    case kErrPermissionDenied: return "Permission denied";
    case kErrPathFileAccess: return "Path/File access error";
    case kErrPathNotFound: return "Path not found";
    case 91: return "Object variable or With block variable not set";
    case 424: return "Object required";
    case 429: return "ActiveX component can't create object";
    default: return "Application-defined or object-defined error";
  }
}
}  // namespace

// Throws with the standard description; for example, raise(13) throws MergeError 13 "Type
// mismatch" with no file and winCode 0.
void raise(int32_t number) { throw MergeError(number, standardDescription(number)); }

void raise(int32_t number, const std::string& description) {
  throw MergeError(number, description);
}

namespace {
// Folds a Windows error code into a runtime number, several codes sharing one: access denied and
// sharing violation both give 70. Any code not listed gives 75.
int32_t fileErrorNumber(uint32_t winCode) {
  switch (winCode) {
    case plat::kErrFileNotFound: return kErrFileNotFound;
    case plat::kErrPathNotFound: return kErrPathNotFound;
    case plat::kErrAccessDenied:
    case plat::kErrSharingViolation: return kErrPermissionDenied;
    case plat::kErrFileExists:
    case plat::kErrAlreadyExists: return kErrFileExists;
    case plat::kErrHandleDiskFull:
    case plat::kErrDiskFull: return kErrDiskFull;
    default: return kErrPathFileAccess;
  }
}
}  // namespace

std::string fileErrorDescription(uint32_t winCode) {
  // A lock another process kept for the whole bounded wait.
  if (winCode == plat::kErrSharingViolation)
    return "Permission denied: the file is locked by another process (sharing violation)";
  // For example, code 112 maps to 61, which reads "Disk full".
  return standardDescription(fileErrorNumber(winCode));
}

void raiseFileError(uint32_t winCode, const std::string& file) {
  // Keeps both the runtime number and the raw system code, so fileErrorDetail can later add the
  // system's own reason next to the file.
  throw MergeError(fileErrorNumber(winCode), fileErrorDescription(winCode), file, winCode);
}

std::string systemReason(uint32_t winCode) {
  // Passes "System error <code>." as the fallback text to the shared system-text helper.
  return support::systemText(winCode, "System error " + std::to_string(winCode) + ".");
}

std::string fileErrorDetail(const MergeError& e) {
  // An empty file marks an error that is not about a file, so there is no detail to add.
  if (e.file.empty()) return "";
  return " File :--> " + e.file + " Error :--> " + systemReason(e.winCode);
}

Failure failureOf(const std::exception& e) {
  // Only a MergeError carries file detail; any other exception goes through the tools' shared
  // mapping, and its detail stays empty.
  if (const auto* me = dynamic_cast<const MergeError*>(&e))
    return {me->number, me->description, fileErrorDetail(*me)};
  const support::Failure f = support::failureOf(e);
  return {f.number, f.description, ""};
}

}  // namespace zuvoze::merger
