// One HTTP(S) POST over WinHTTP, bounded in time.
//
// - Time-outs: at most 10 s to resolve the name and to connect, and 30 s for
//   the whole exchange; the caller gets its answer by then at the latest,
//   whatever the network or the server does.
// - TLS: the system's certificate checks; a certificate that does not verify
//   ends the exchange before any request data is sent. Redirections are not
//   followed (a 3xx answer is an answer like any other).
// - Proxy: the current user's settings where they name any (a configuration
//   script or automatic detection first, then a fixed proxy with its bypass
//   list), otherwise the machine's WinHTTP proxy (netsh winhttp).
#pragma once
#include <windows.h>

#include <string>

namespace zuvoze::quillon {

struct PostLimits {
  DWORD connectMs;  // name resolution and connection, each
  DWORD totalMs;    // the whole exchange
};

// 10 s and 30 s. Testing aid: ZUVOZE_WEBPOST_TIMEOUT_SCALE, a percentage from
// 1 to 100, shortens both; any other value is ignored. The bounds can never be
// made longer. The posix stand-in follows the same rule (plat::webPostTimeouts);
// the component reads the variable from the process environment itself, as it
// does not link the platform layer.
PostLimits postLimits();

struct PostResult {
  DWORD error = 0;           // 0 when the server answered; else the WinHTTP or system error
  DWORD status = 0;          // the answer's HTTP status
  std::wstring reason;       // its reason phrase ("OK", "Internal Server Error")
  std::wstring contentType;  // its Content-Type, "" when it has none
  std::string body;          // the answer body, byte for byte
};

// The largest answer body taken; a longer one fails the exchange.
constexpr size_t kMaxAnswerBytes = 16u * 1024u * 1024u;

// Posts body to the http or https address url with the given Content-Type.
PostResult httpPost(const std::wstring& url, const std::string& body,
                    const std::wstring& contentType, const PostLimits& limits);

// A short text for an error number of httpPost ("The operation timed out").
std::wstring errorText(DWORD error);

}  // namespace zuvoze::quillon
