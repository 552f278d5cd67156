// The rule of the web-post time-outs as a table: a value of
// ZUVOZE_WEBPOST_TIMEOUT_SCALE and the connect and total time-outs it gives.
// Shared by the test of the posix stand-in and the test of Quillon.dll, so
// that both backends keep one rule.
#pragma once
#include <cstdint>

namespace webpost_timeout_cases {

// Without the variable.
constexpr uint32_t kConnectMs = 10000;
constexpr uint32_t kTotalMs = 30000;

struct Case {
  const char* value;
  uint32_t connectMs, totalMs;
};

// Only a percentage from 1 to 100 in at most 7 digits shortens; nothing lengthens.
constexpr Case kCases[] = {
    {"10", 1000, 3000},         {"1", 100, 300},           {"100", 10000, 30000},
    {"0000050", 5000, 15000},   {"0", 10000, 30000},       {"101", 10000, 30000},
    {"500", 10000, 30000},      {"-5", 10000, 30000},      {"5x", 10000, 30000},
    {" 10", 10000, 30000},      {"00000010", 10000, 30000}, {"", 10000, 30000},
};

}  // namespace webpost_timeout_cases
