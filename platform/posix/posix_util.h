// Internal helpers of the posix backend: errno to Windows codes, path mapping.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct stat;

namespace zuvoze::plat::posix {

// The Windows error code that stands for an errno value.
uint32_t winError(int err);
// Sets lastError() to winError(err) and returns it. For ENOENT, a missing
// parent folder gives 3 (path not found) instead of 2, as Windows does.
uint32_t fail(int err, const std::string& hostPath = std::string());
uint32_t failCode(uint32_t code);

// Writes all of data to fd (retrying short writes); false with errno set.
bool writeAll(int fd, const char* data, size_t size);

// hostPath without the letter-case resolution (drive mapping and separators only).
std::string mapPath(const std::string& path);

// How long after a file's last change its stamps are taken to prove its
// content: every later change then gets a later change time. The kernel
// stamps changes from a clock that ticks in milliseconds; the margin is well
// above any tick, and above the skew of a network file system.
constexpr int64_t kStampTrustMarginNs = 2000000000;
// CLOCK_REALTIME now, in nanoseconds since the epoch.
int64_t nowNs();

// Tells the profile engine that text was appended to host, with the file's
// stamps (of the appending descriptor) just before and just after the write.
void profileFileAppended(const std::string& host, const struct stat& before,
                         const std::string& text, const struct stat& after);

}  // namespace zuvoze::plat::posix
