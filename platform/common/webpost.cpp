// The web-post factory with its test override (the backend supplies the real
// one), and the time-outs of a post.
#include <mutex>

#include "zuvoze/platform/system.h"
#include "zuvoze/platform/webpost.h"

namespace zuvoze::plat {

WebPostError createWebPostNative(const std::string& progId, std::unique_ptr<WebPostObject>* out);

namespace {
std::mutex g_factoryMutex;
WebPostFactory g_factory;
}  // namespace

// The factory is copied under the lock and called outside it. A test factory set by
// setWebPostFactoryForTest wins over the backend's, and *out is emptied before either runs.
WebPostError createWebPost(const std::string& progId, std::unique_ptr<WebPostObject>* out) {
  WebPostFactory factory;
  {
    std::lock_guard<std::mutex> lock(g_factoryMutex);
    factory = g_factory;
  }
  out->reset();
  if (factory) return factory(progId, out);
  return createWebPostNative(progId, out);
}

void setWebPostFactoryForTest(WebPostFactory factory) {
  std::lock_guard<std::mutex> lock(g_factoryMutex);
  g_factory = std::move(factory);
}

WebPostTimeouts webPostTimeouts() {
  const WebPostTimeouts real{10000, 30000};
  const std::string text = getEnv("ZUVOZE_WEBPOST_TIMEOUT_SCALE");
  // The defaults are 10 s to connect and 30 s in all. A scale of 1 to 100 percent shrinks both:
  // "50" gives 5000 and 15000. An empty value, more than 7 characters, a non-digit, 0 or over 100
  // keeps the defaults; 7 digits cannot overflow the uint32_t.
  if (text.empty() || text.size() > 7) return real;
  uint32_t percent = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return real;
    percent = percent * 10 + static_cast<uint32_t>(c - '0');
  }
  if (percent < 1 || percent > 100) return real;
  return {real.connectMs * percent / 100, real.totalMs * percent / 100};
}

}  // namespace zuvoze::plat
