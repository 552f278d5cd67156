/*
 * Builds Failure values in two ways: from a Windows error code, using the platform's one-line
 * system text, and from an exception that escaped. A failed allocation becomes 7 and every other
 * exception becomes 51.
 */
#include "support/failure.h"

#include <new>

#include "zuvoze/platform/message.h"

namespace zuvoze::support {

std::string systemText(uint32_t code) { return plat::systemMessageLine(code); }

std::string systemText(uint32_t code, const std::string& whenNone) {
  std::string text = systemText(code);
  // The system's own text wins, and whenNone is used only when that text is empty.
  return text.empty() ? whenNone : text;
}

Failure systemFailure(uint32_t code) { return {static_cast<int32_t>(code), systemText(code)}; }

Failure failureOf(const std::exception& e) {
  if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr) return {7, "Out of memory"};
  return {51, std::string("Internal error: ") + e.what()};
}

Failure failureOf(std::exception_ptr e) {
  try {
    // A null pointer is never rethrown. It falls through to the bare 51, as a non-standard
    // exception does after the empty handler.
    if (e) std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return failureOf(ex);
  } catch (...) {
  }
  return {51, "Internal error"};
}

}  // namespace zuvoze::support
