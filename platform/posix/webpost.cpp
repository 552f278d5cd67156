// posix: the stand-in for the web-post component. PostXMLString sends the XML
// text as an HTTP(S) POST to the full address through libcurl.
#include <curl/curl.h>

#include <mutex>

#include "zuvoze/platform/codepage.h"
#include "zuvoze/platform/webpost.h"

namespace zuvoze::plat {

namespace {

// curl_global_init must run once per process before any handle is used; call_once makes the first
// createWebPostNative call do it, even when several threads create objects at the same time.
void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Each chunk of the response body is appended to the std::string given as WRITEDATA. Returning the
// full byte count tells libcurl the chunk was taken; any other value would abort the transfer.
size_t collectBody(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// Keeps the status line of the last response (after redirects or a
// "100 Continue" the final one wins).
size_t collectStatus(char* data, size_t size, size_t count, void* user) {
  // libcurl hands this callback one header line at a time. Only lines starting with "HTTP/" are
  // status lines, so other headers leave the kept text alone.
  std::string line(data, size * count);
  if (line.compare(0, 5, "HTTP/") == 0) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    *static_cast<std::string*>(user) = line;
  }
  return size * count;
}

class HttpWebPost : public WebPostObject {
 public:
  // An error is returned only when no handle can be made. A failed transfer or a non-2xx status
  // shows only through *result and the texts in a. For example, a 404 gives rc CURLE_OK and code
  // 404, so *result is false and a.third is empty.
  WebPostError postXMLString(PostXMLArgs& a, bool* result) override {
    *result = false;
    CURL* curl = curl_easy_init();
    if (curl == nullptr) return {7, "Out of memory"};
    std::string body, status;
    char errorText[CURL_ERROR_SIZE] = {0};
    // The text comes in the system's code page, and says so.
    const std::string contentType = "Content-Type: text/xml; charset=" + ansiCodePageName();
    struct curl_slist* headers = curl_slist_append(nullptr, contentType.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, a.address.c_str());
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // The body is handed over as a pointer into a.xml, so a.xml must stay unchanged until
    // curl_easy_perform returns. The explicit size lets the XML contain zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, a.xml.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(a.xml.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // Keeps libcurl from using signals for its timeouts, which matters when this runs on threads
    // other than the main one.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    const WebPostTimeouts timeouts = webPostTimeouts();
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connectMs));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeouts.totalMs));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // Limits the request, and any redirect it follows, to the http and https schemes.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collectBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collectStatus);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &status);
    CURLcode rc = curl_easy_perform(curl);
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);

    // The body and status line are handed back even when the transfer failed, so a caller can
    // still see a partial answer.
    a.answer = body;
    a.second = status;
    if (rc != CURLE_OK) {
      a.third = errorText[0] != '\0' ? std::string(errorText) : std::string(curl_easy_strerror(rc));
    } else {
      a.third.clear();
    }
    *result = rc == CURLE_OK && code >= 200 && code <= 299;
    return {};
  }
};

}  // namespace

WebPostError createWebPostNative(const std::string& progId, std::unique_ptr<WebPostObject>* out) {
  std::string lower;
  // Lowercasing only A–Z makes the name comparison case-insensitive for ASCII without depending on
  // the locale.
  for (char c : progId) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (lower != "quillon.webpost") {
    return {kWebPostCannotCreate, "ActiveX component can't create object"};
  }
  globalInit();
  out->reset(new HttpWebPost());
  return {};
}

}  // namespace zuvoze::plat
