// An error as the tools' error entries give it: a number and its description.
// The number is a Windows error code where the system reported the failure
// (with the system's text for it), a runtime error number where the program
// itself found it (7 out of memory, 51 an internal error).
#pragma once
#include <cstdint>
#include <exception>
#include <string>

namespace zuvoze::support {

struct Failure {
  int32_t number = 0;  // 0: no failure
  std::string description;
  explicit operator bool() const { return number != 0; }
};

// The system's text for an error code as one line: the message without its
// line end and trailing blanks ("The system cannot find the file specified.").
// Empty when the system has no text for the code (or it is longer than 511
// characters).
std::string systemText(uint32_t code);
// The same, with this text in place of a missing one (the tools' own forms:
// "Error 5.", "System error 5.").
std::string systemText(uint32_t code, const std::string& whenNone);

// A Windows error code with the system's text for it.
Failure systemFailure(uint32_t code);

// What an exception that no procedure foresaw stands for: 7 "Out of memory" for
// a failed allocation, 51 "Internal error: <what>" for any other standard
// exception, 51 "Internal error" for anything else (and for no exception).
Failure failureOf(const std::exception& e);
Failure failureOf(std::exception_ptr e);

}  // namespace zuvoze::support
