// Fault injection for crash-safety tests: a hook called before every operation
// that changes a file (profile writes, copies, moves, deletes, text writes and
// appends, text-stream opens and writes). A test installs it in a forked child
// and ends the child with _exit() after N operations, then checks that what the
// dead process left is whole. No hook is set in the programs.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace zuvoze::plat {

using MutationHook = std::function<void(const char* operation, const std::string& path)>;
void setMutationHookForTest(MutationHook hook);  // nullptr removes it
// Called by the backends before each changing operation.
void beforeMutation(const char* operation, const std::string& path);

// Tests: the bound of the waits for the posix backend's locks (the registry
// store's and the profile folders'), in milliseconds; 0 restores the
// default of 10 seconds. A wait that reaches it fails with 32.
void setLockWaitForTest(uint32_t ms);

}  // namespace zuvoze::plat
