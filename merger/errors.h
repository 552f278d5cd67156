// The merger's one error model. A procedure reports what happened through its
// result and the run state (success flag and summary text, counts); the run
// driver returns the program's exit code to main. Inside a procedure, the
// helpers it calls raise MergeError, and the procedure's own error path
// catches it, logs it with the procedure's name, restores what it changed and
// returns normally. Only an error that an error path cannot handle (a table
// that cannot be put back from its backup) reaches the caller's error path,
// the driver's, as a MergeError too. Numbers and descriptions are those of the
// classic runtime errors, so a log reads "... 13 Type mismatch". A failed file
// operation also carries the file and the system's reason, which the error
// entries add.
#pragma once
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>

namespace zuvoze::merger {

struct MergeError : std::runtime_error {
  MergeError(int32_t num, std::string desc, std::string path = std::string(), uint32_t code = 0)
      : std::runtime_error(desc),
        number(num),
        description(std::move(desc)),
        file(std::move(path)),
        winCode(code) {}
  int32_t number;
  std::string description;
  std::string file;      // the file of a failed file operation, else empty
  uint32_t winCode = 0;  // the system's error code of that operation
};

enum ErrNo : int32_t {
  kErrOverflow = 6,            // "Overflow"
  kErrSubscript = 9,           // "Subscript out of range"
  kErrTypeMismatch = 13,       // "Type mismatch"
  kErrFileNotFound = 53,       // "File not found"
  kErrFileExists = 58,         // "File already exists"
  kErrDiskFull = 61,           // "Disk full"
  kErrPermissionDenied = 70,   // "Permission denied"
  kErrPathFileAccess = 75,     // "Path/File access error"
  kErrPathNotFound = 76,       // "Path not found"
};

[[noreturn]] void raise(int32_t number);  // with the standard description
[[noreturn]] void raise(int32_t number, const std::string& description);
// Raises the runtime error that stands for a failed operation on file with this
// Windows error code (2 -> 53, 3 -> 76, 5/32 -> 70, 80/183 -> 58, 39/112 -> 61,
// else 75); a sharing violation (32) says so in its description.
[[noreturn]] void raiseFileError(uint32_t winCode, const std::string& file);
// The description of that runtime error ("Permission denied", "Disk full", ...).
std::string fileErrorDescription(uint32_t winCode);
// The system's own reason for an error code, as one line ("There is not enough
// space on the disk.").
std::string systemReason(uint32_t winCode);
// What an error entry adds after the description for a failed file operation:
// " File :--> " the file, " Error :--> " the system's reason. Empty for other
// errors.
std::string fileErrorDetail(const MergeError& e);

// What an error path logs for an exception it caught: a MergeError's number
// and description, with the file detail of a failed file operation; any other
// exception as the tools' unforeseen failures read (7 "Out of memory", 51
// "Internal error: <what>"), without detail.
struct Failure {
  int32_t number;
  std::string description;
  std::string detail;
};
Failure failureOf(const std::exception& e);

}  // namespace zuvoze::merger
