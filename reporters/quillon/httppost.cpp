/*
 * Carries out one HTTP(S) POST on a thread of its own, so the caller's wait never runs past the
 * total bound. httpPost fills a reference-counted Job, pins this module, starts worker and waits
 * on the job's event for at most totalMs. worker runs exchange, which cracks the address, picks a
 * proxy with proxyFor, opens the session, connection and request, sends the body, then reads the
 * status, headers and body. Before each step that can block, boundNextStep shrinks the WinHTTP
 * time-outs to what is left of the job's deadline, and it stops the exchange once the caller has
 * abandoned it. errorText turns the resulting error numbers into short texts.
 */
#include "reporters/quillon/httppost.h"

#include <winhttp.h>

#include <new>
#include <vector>

namespace zuvoze::quillon {

namespace {

// Full bounds before any scaling; postLimits only ever takes a percentage of them.
constexpr DWORD kConnectMs = 10000;
constexpr DWORD kTotalMs = 30000;
// A system that does not know this flag makes the first WINHTTP_OPTION_SECURE_PROTOCOLS call fail,
// and exchange then asks again for TLS 1.2 alone.
constexpr DWORD kTls13 = 0x00002000;  // WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3

// A WinHTTP handle, closed at the end of its scope.
struct Handle {
  HINTERNET h = nullptr;
  explicit Handle(HINTERNET handle) : h(handle) {}
  // A null handle from a failed open is never closed, so each open can be wrapped before its
  // result is checked.
  ~Handle() {
    if (h != nullptr) WinHttpCloseHandle(h);
  }
  // Not copyable, so each handle is closed exactly once.
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
};

// One exchange, shared by the caller and the thread that carries it out; the
// last of the two to let go frees it. A caller that stops waiting marks it
// abandoned, and the thread ends at its next step.
struct Job {
  // One reference for the caller in httpPost and one for worker; httpPost sets it to 1 when no
  // thread was started.
  LONG refs = 2;
  // A manual-reset event that worker sets once result is final; it is closed by whichever release
  // frees the job.
  HANDLE done = nullptr;
  HMODULE module = nullptr;  // held by the thread until it has ended
  std::wstring url;
  std::string body;
  std::wstring contentType;
  PostLimits limits{};
  // The GetTickCount64 value after which boundNextStep refuses any further step: the creation time
  // plus limits.totalMs.
  ULONGLONG deadline = 0;
  // Set to 1 by httpPost when its wait ends first; read by boundNextStep on the worker thread.
  volatile LONG abandoned = 0;
  // Written by worker; httpPost reads it only after done is signalled.
  PostResult result;
};

// A result with only the error set, so status, reason, content type and body are all empty.
PostResult failed(DWORD error) {
  PostResult r;
  r.error = error;
  return r;
}

// The decrement is atomic, so exactly one of the two holders sees zero and frees the job and its
// event.
void release(Job* job) {
  if (InterlockedDecrement(&job->refs) == 0) {
    if (job->done != nullptr) CloseHandle(job->done);
    delete job;
  }
}

// Milliseconds left until the deadline, clamped to 0 once it has passed.
DWORD remainingMs(const Job& job) {
  ULONGLONG now = GetTickCount64();
  return now >= job.deadline ? 0 : static_cast<DWORD>(job.deadline - now);
}

// Before every step that can block: no step may run past the deadline (a
// WinHTTP time-out of 0 would mean none at all).
DWORD boundNextStep(HINTERNET h, const Job& job) {
  const DWORD left = remainingMs(job);
  // An abandoned job reports a time-out too, which is the error its caller has already returned.
  if (left == 0 || job.abandoned != 0) return ERROR_WINHTTP_TIMEOUT;
  // Example: connectMs 10000 with 4000 ms left gives 4000 for resolve, connect, send and receive;
  // with 25000 ms left it gives 10000 for resolve and connect and 25000 for send and receive.
  const int connect = static_cast<int>(job.limits.connectMs < left ? job.limits.connectMs : left);
  const int rest = static_cast<int>(left);
  if (!WinHttpSetTimeouts(h, connect, connect, rest, rest)) return GetLastError();
  return 0;
}

std::wstring queryText(HINTERNET request, DWORD infoLevel) {
  DWORD size = 0;
  // This first call asks only for the size in bytes; it fails with ERROR_INSUFFICIENT_BUFFER when
  // the header exists, and any other outcome, such as a missing header, gives an empty text.
  WinHttpQueryHeaders(request, infoLevel, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                      &size, WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::wstring();
  // One extra character for the terminating null that WinHTTP writes.
  std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(request, infoLevel, WINHTTP_HEADER_NAME_BY_INDEX, &text[0], &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return std::wstring();
  }
  // On success size holds the bytes without the terminator, so this drops the extra character.
  text.resize(size / sizeof(wchar_t));
  return text;
}

// The proxy of one exchange: the current user's settings where they name any
// (a configuration script or automatic detection first, then a fixed proxy
// with its bypass list), otherwise the machine's WinHTTP proxy. It is given to
// the session when it is opened (Wine 8 ignores a proxy set on an open handle).
struct ProxyChoice {
  DWORD access = WINHTTP_ACCESS_TYPE_DEFAULT_PROXY;
  std::wstring proxy;
  std::wstring bypass;
};

ProxyChoice proxyFor(const Job& job) {
  ProxyChoice choice;
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG user{};
  // Without the user's settings the default choice stands, which leaves WinHTTP to use the
  // machine's proxy.
  if (!WinHttpGetIEProxyConfigForCurrentUser(&user)) return choice;
  bool found = false;
  if (user.fAutoDetect || user.lpszAutoConfigUrl != nullptr) {
    WINHTTP_AUTOPROXY_OPTIONS options{};
    if (user.lpszAutoConfigUrl != nullptr) {
      options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
      options.lpszAutoConfigUrl = user.lpszAutoConfigUrl;
    }
    if (user.fAutoDetect) {
      options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
      options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    options.fAutoLogonIfChallenged = TRUE;
    // A separate session used only for the script lookup and closed at the end of this block; its
    // time-outs are bound to the job's deadline before the lookup may block.
    Handle lookup(WinHttpOpen(L"Quillon.WebPost/1.0", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                              WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    WINHTTP_PROXY_INFO info{};
    if (lookup.h != nullptr && boundNextStep(lookup.h, job) == 0 &&
        WinHttpGetProxyForUrl(lookup.h, job.url.c_str(), &options, &info)) {
      found = true;
      if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && info.lpszProxy != nullptr) {
        choice.access = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
        choice.proxy = info.lpszProxy;
        if (info.lpszProxyBypass != nullptr) choice.bypass = info.lpszProxyBypass;
      } else {
        // The script or detection chose a direct connection, so the fixed user proxy below is not
        // used either.
        choice.access = WINHTTP_ACCESS_TYPE_NO_PROXY;
      }
      // The strings returned by WinHttpGetProxyForUrl and WinHttpGetIEProxyConfigForCurrentUser
      // belong to the caller and are freed with GlobalFree.
      GlobalFree(info.lpszProxy);
      GlobalFree(info.lpszProxyBypass);
    }
  }
  // The fixed proxy applies only when no script or detection gave an answer, including when that
  // lookup failed or ran out of time.
  if (!found && user.lpszProxy != nullptr && user.lpszProxy[0] != L'\0') {
    choice.access = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    choice.proxy = user.lpszProxy;
    if (user.lpszProxyBypass != nullptr) choice.bypass = user.lpszProxyBypass;
  }
  GlobalFree(user.lpszAutoConfigUrl);
  GlobalFree(user.lpszProxy);
  GlobalFree(user.lpszProxyBypass);
  return choice;
}

// The exchange itself: 0, or the error that ended it.
DWORD exchange(Job& job) {
  PostResult& r = job.result;
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);
  // Lengths of -1 make WinHttpCrackUrl point into job.url instead of copying, so each part is read
  // through its pointer and length.
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(job.url.c_str(), 0, 0, &parts)) return GetLastError();
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
    return ERROR_WINHTTP_UNRECOGNIZED_SCHEME;
  }
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  if (host.empty()) return ERROR_WINHTTP_INVALID_URL;
  // The path and the query follow each other in the address.
  std::wstring path(parts.lpszUrlPath != nullptr ? parts.lpszUrlPath : L"",
                    parts.dwUrlPathLength + parts.dwExtraInfoLength);
  if (path.empty()) path = L"/";

  // The proxy is resolved before the session exists because it can only be passed to WinHttpOpen.
  const ProxyChoice proxy = proxyFor(job);
  const bool named = proxy.access == WINHTTP_ACCESS_TYPE_NAMED_PROXY;
  Handle session(WinHttpOpen(L"Quillon.WebPost/1.0", proxy.access,
                             named ? proxy.proxy.c_str() : WINHTTP_NO_PROXY_NAME,
                             named && !proxy.bypass.empty() ? proxy.bypass.c_str()
                                                            : WINHTTP_NO_PROXY_BYPASS,
                             0));
  if (session.h == nullptr) return GetLastError();
  // Applies the deadline to the session before the connection and request handles are opened from
  // it.
  DWORD error = boundNextStep(session.h, job);
  if (error != 0) return error;
  // TLS 1.2 and 1.3 where the system offers them; older systems keep their own.
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | kTls13;
  // The second call's result is not checked: when TLS 1.2 alone is refused as well, the exchange
  // goes on with the system's own protocols.
  if (!WinHttpSetOption(session.h, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof(protocols))) {
    protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
    WinHttpSetOption(session.h, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof(protocols));
  }
  // parts.nPort is the address's port, or the scheme's default when the address names none.
  Handle connection(WinHttpConnect(session.h, host.c_str(), parts.nPort, 0));
  if (connection.h == nullptr) return GetLastError();
  const bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  Handle request(WinHttpOpenRequest(connection.h, L"POST", path.c_str(), nullptr,
                                    WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                    secure ? WINHTTP_FLAG_SECURE : 0));
  if (request.h == nullptr) return GetLastError();
  // Redirections are switched off, so a 3xx status comes back to the caller as the answer.
  DWORD features = WINHTTP_DISABLE_REDIRECTS;
  WinHttpSetOption(request.h, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof(features));

  if ((error = boundNextStep(request.h, job)) != 0) return error;
  const std::wstring headers = L"Content-Type: " + job.contentType + L"\r\n";
  const DWORD length = static_cast<DWORD>(job.body.size());
  // A header length of -1 means the headers are null-terminated; the whole body is given as both
  // the optional data and the total length, so no WinHttpWriteData call follows.
  if (!WinHttpSendRequest(request.h, headers.c_str(), static_cast<DWORD>(-1),
                          const_cast<char*>(job.body.data()), length, length, 0)) {
    return GetLastError();
  }
  if ((error = boundNextStep(request.h, job)) != 0) return error;
  if (!WinHttpReceiveResponse(request.h, nullptr)) return GetLastError();
  DWORD status = 0;
  DWORD size = sizeof(status);
  // Read as a number, so status is a DWORD such as 200 or 500.
  if (!WinHttpQueryHeaders(request.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return GetLastError();
  }
  r.status = status;
  r.reason = queryText(request.h, WINHTTP_QUERY_STATUS_TEXT);
  r.contentType = queryText(request.h, WINHTTP_QUERY_CONTENT_TYPE);

  // 64 KB chunks; each read is bounded again, so a server that trickles data still stops at the
  // deadline.
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    if ((error = boundNextStep(request.h, job)) != 0) return error;
    DWORD got = 0;
    if (!WinHttpReadData(request.h, buffer.data(), static_cast<DWORD>(buffer.size()), &got)) {
      return GetLastError();
    }
    // A read of 0 bytes marks the end of the body.
    if (got == 0) break;
    // Checked before appending: a body of exactly 16 MiB is taken, one byte more fails the whole
    // exchange.
    if (r.body.size() + got > kMaxAnswerBytes) return ERROR_WINHTTP_RESPONSE_DRAIN_OVERFLOW;
    r.body.append(buffer.data(), got);
  }
  return 0;
}

DWORD WINAPI worker(void* param) {
  Job* job = static_cast<Job*>(param);
  // Copied first, because release may free the job while the module handle is still needed for the
  // last call.
  HMODULE module = job->module;
  try {
    job->result.error = exchange(*job);
  } catch (...) {
    job->result.error = ERROR_NOT_ENOUGH_MEMORY;
  }
  // A broken-off answer is no answer.
  if (job->result.error != 0) job->result = failed(job->result.error);
  // Signalled while the thread still holds its reference, so the event exists; when the caller has
  // already abandoned the job, the release below frees it.
  SetEvent(job->done);
  release(job);
  // Drops the module reference taken by httpPost and ends the thread in one call, so none of this
  // module's code runs after the module may be unloaded.
  FreeLibraryAndExitThread(module, 0);
  return 0;
}

}  // namespace

PostLimits postLimits() {
  PostLimits limits{kConnectMs, kTotalMs};
  wchar_t text[8];
  // An 8-character buffer: a value of 8 or more characters makes the call return the size it
  // needs, at least 8, and is ignored like a missing variable.
  DWORD n = GetEnvironmentVariableW(L"ZUVOZE_WEBPOST_TIMEOUT_SCALE", text, 8);
  if (n == 0 || n >= 8) return limits;
  DWORD percent = 0;
  for (DWORD i = 0; i < n; ++i) {
    // Only plain decimal digits count; a sign, a space or any other character keeps the full
    // bounds.
    if (text[i] < L'0' || text[i] > L'9') return limits;
    percent = percent * 10 + static_cast<DWORD>(text[i] - L'0');
  }
  if (percent < 1 || percent > 100) return limits;
  // Example: 50 gives 5000 and 15000 ms, 1 gives 100 and 300 ms, and 0 or 101 was already turned
  // away above.
  return PostLimits{kConnectMs * percent / 100, kTotalMs * percent / 100};
}

PostResult httpPost(const std::wstring& url, const std::string& body,
                    const std::wstring& contentType, const PostLimits& limits) {
  // nothrow, so a failed allocation becomes an error result instead of an exception leaving the
  // component.
  Job* job = new (std::nothrow) Job;
  if (job == nullptr) return failed(ERROR_NOT_ENOUGH_MEMORY);
  job->url = url;
  job->body = body;
  job->contentType = contentType;
  job->limits = limits;
  // The deadline starts before the thread and the wait do, so the worker's own bound ends no later
  // than the caller's wait.
  job->deadline = GetTickCount64() + limits.totalMs;
  job->done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // The thread keeps this module loaded until it has ended, also when the
  // caller has stopped waiting for it and released the component.
  DWORD error = 0;
  // Without GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT this adds a reference to the module that
  // contains worker.
  if (job->done == nullptr ||
      !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                          reinterpret_cast<LPCWSTR>(&worker), &job->module)) {
    error = GetLastError();
  } else {
    HANDLE thread = CreateThread(nullptr, 0, worker, job, 0, nullptr);
    if (thread != nullptr) {
      // The thread handle is not needed, because the job's event reports when the thread is done.
      CloseHandle(thread);
    } else {
      error = GetLastError();
      // No thread will call FreeLibraryAndExitThread, so the module reference is dropped here.
      FreeLibrary(job->module);
    }
  }
  if (error != 0) {
    // No thread holds the job, so the caller's release must be the last one.
    job->refs = 1;
    release(job);
    return failed(error);
  }
  PostResult result;
  // Waits at most totalMs; the result is copied while the caller still holds its reference.
  if (WaitForSingleObject(job->done, limits.totalMs) == WAIT_OBJECT_0) {
    result = job->result;
  } else {
    // The worker sees this at its next bounded step, and the later of the two releases frees the
    // job.
    InterlockedExchange(&job->abandoned, 1);
    result.error = ERROR_WINHTTP_TIMEOUT;
  }
  release(job);
  return result;
}

std::wstring errorText(DWORD error) {
  switch (error) {
    case ERROR_WINHTTP_TIMEOUT: return L"The operation timed out";
    case ERROR_WINHTTP_INVALID_URL: return L"The address is not valid";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME: return L"The address is not an http or https address";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return L"The server name could not be resolved";
    case ERROR_WINHTTP_CANNOT_CONNECT: return L"Cannot connect to the server";
    case ERROR_WINHTTP_CONNECTION_ERROR: return L"The connection with the server was ended";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return L"The server's answer is not valid HTTP";
    case ERROR_WINHTTP_SECURE_FAILURE: return L"The server's certificate could not be verified";
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR: return L"No secure connection could be set up";
    case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED: return L"The server asks for a client certificate";
    case ERROR_WINHTTP_RESPONSE_DRAIN_OVERFLOW: return L"The answer is larger than 16 MB";
    default: break;
  }
  // Numbers without a text of their own take their message from winhttp.dll when it is loaded, and
  // otherwise from the system's messages.
  wchar_t buf[256] = {0};
  HMODULE winhttp = GetModuleHandleW(L"winhttp.dll");
  DWORD flags = FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM |
                (winhttp != nullptr ? FORMAT_MESSAGE_FROM_HMODULE : 0);
  DWORD n = FormatMessageW(flags, winhttp, error, 0, buf, 256, nullptr);
  std::wstring text(buf, n);
  // Trailing line breaks, spaces and the final full stop are trimmed so the text reads like the
  // short texts above.
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' ||
                           text.back() == L'.')) {
    text.pop_back();
  }
  // A number with no message gives "Error " and the number, for example "Error 12345".
  return text.empty() ? L"Error " + std::to_wstring(error) : text;
}

}  // namespace zuvoze::quillon
