// The posix stand-in of the web-post component: an HTTP POST of the XML text,
// with the answer, the status line and the transport's error text as outputs.
#include <gtest/gtest.h>

#include "webpost_timeout_cases.h"
#include "zuvoze/platform/webpost.h"

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <string>
#include <thread>

namespace zuvoze::plat {
namespace {

// Serves one connection on 127.0.0.1 with a fixed response, or holds it open
// without answering until the server ends.
class OneShotServer {
 public:
  // The zeroed sin_port asks the kernel for a free port, which getsockname then reads back. The
  // serving thread starts last, once fd_ and port_ are set.
  explicit OneShotServer(std::string response, bool answer = true)
      : response_(std::move(response)), answer_(answer) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(0, ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)));
    EXPECT_EQ(0, ::listen(fd_, 4));
    socklen_t len = sizeof(a);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // stop_ is set before the join so that a server holding an unanswered connection leaves its wait
  // loop. The listening socket is closed only after the thread has ended.
  ~OneShotServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Waits at most 500 × 10 ms = 5 s for served_ and then returns whatever was captured; request_
  // is written before served_ is set.
  std::string request() {
    thread_done_wait();
    return request_;
  }

 private:
  void thread_done_wait() {
    for (int i = 0; i < 500 && !served_; ++i) usleep(10000);
  }
  // Accepts one connection and reads until the blank line plus Content-Length bytes. The header is
  // lowercased so the search ignores case; 15 is the length of "content-length:". With the 15-byte
  // body used here and the blank line at offset 100, reading stops at 119 bytes.
  void serve() {
    int c = ::accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    std::string data;
    char buf[4096];
    for (;;) {
      size_t end = data.find("\r\n\r\n");
      if (end != std::string::npos) {
        std::string head = data.substr(0, end);
        for (char& ch : head) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        size_t cl = head.find("content-length:");
        size_t length = cl == std::string::npos ? 0 : std::strtoul(head.c_str() + cl + 15, nullptr, 10);
        if (data.size() >= end + 4 + length) break;
      }
      ssize_t n = ::recv(c, buf, sizeof(buf), 0);
      // If the peer closes or an error occurs, reading ends with what has arrived so far.
      if (n <= 0) break;
      data.append(buf, static_cast<size_t>(n));
    }
    request_ = data;
    served_ = true;
    // MSG_NOSIGNAL keeps a client that has already gone from raising SIGPIPE.
    if (answer_) {
      ::send(c, response_.data(), response_.size(), MSG_NOSIGNAL);
    } else {
      while (!stop_) usleep(10000);
    }
    ::close(c);
  }

  std::string response_;
  bool answer_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  // Atomic because the test thread writes these flags and the serving thread reads them.
  std::atomic<bool> stop_{false};
  std::atomic<bool> served_{false};
  std::string request_;
};

class WebPostStandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    // Posts to 127.0.0.1 go direct, whatever proxy the environment names.
    setenv("NO_PROXY", "*", 1);
    // createWebPost's result counts as false on success.
    ASSERT_FALSE(createWebPost("Quillon.WebPost", &component_));
    ASSERT_NE(nullptr, component_);
  }
  // Only the time-out scale is reset; NO_PROXY stays set for the rest of the process.
  void TearDown() override { unsetenv("ZUVOZE_WEBPOST_TIMEOUT_SCALE"); }

  PostXMLArgs args(const std::string& address) {
    PostXMLArgs a;
    a.xml = "<m><v>1</v></m>";
    a.address = address;
    return a;
  }
  std::unique_ptr<WebPostObject> component_;
};

TEST_F(WebPostStandIn, PostsTheTextAndGivesTheAnswer) {
  // Content-Length 9 matches "line\r\ntwo" (4 + 2 + 3), so the CR LF inside the body must survive
  // into answer.
  OneShotServer server("HTTP/1.1 201 Created\r\nContent-Length: 9\r\nConnection: close\r\n\r\nline\r\ntwo");
  PostXMLArgs a = args(server.url("/agent/tfr_page.asp"));
  bool result = false;
  EXPECT_FALSE(component_->postXMLString(a, &result));
  EXPECT_TRUE(result);
  EXPECT_EQ("line\r\ntwo", a.answer);
  EXPECT_EQ("HTTP/1.1 201 Created", a.second);
  EXPECT_EQ("", a.third);
  std::string req = server.request();
  // rfind at position 0 returning 0 checks that the request starts with this line.
  EXPECT_EQ(0u, req.rfind("POST /agent/tfr_page.asp HTTP/1.1\r\n", 0)) << req;
  EXPECT_NE(std::string::npos, req.find("\r\nContent-Type: text/xml; charset=windows-1252\r\n")) << req;
  // The body must follow the first blank line exactly, with nothing added.
  EXPECT_EQ("\r\n\r\n<m><v>1</v></m>", req.substr(req.find("\r\n\r\n")));
}

TEST_F(WebPostStandIn, ANonSuccessStatusIsFalseWithItsAnswer) {
  // Even when the status is not a success, answer and second are filled, while result is false.
  OneShotServer server("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 4\r\nConnection: close\r\n\r\nbusy");
  PostXMLArgs a = args(server.url("/p"));
  bool result = true;
  EXPECT_FALSE(component_->postXMLString(a, &result));
  EXPECT_FALSE(result);
  EXPECT_EQ("busy", a.answer);
  EXPECT_EQ("HTTP/1.1 503 Service Unavailable", a.second);
}

TEST_F(WebPostStandIn, TransportFailuresAreFalseWithTheirText) {
  int closedPort;
  {
    // An empty response is served once so the thread can end; after this scope nothing listens on
    // that port.
    OneShotServer server("", true);
    closedPort = std::stoi(server.url("").substr(17));
    // Let the one connection be served so that the server can end.
    PostXMLArgs a = args(server.url("/"));
    bool ignored = false;
    component_->postXMLString(a, &ignored);
  }
  const std::string addresses[] = {"http://127.0.0.1:" + std::to_string(closedPort) + "/p",
                                   "", "tfr_page.asp", "ftp://127.0.0.1/x"};
  for (const std::string& address : addresses) {
    SCOPED_TRACE(address);
    PostXMLArgs a = args(address);
    bool result = true;
    EXPECT_FALSE(component_->postXMLString(a, &result));
    EXPECT_FALSE(result);
    EXPECT_NE("", a.third);
  }
}

TEST_F(WebPostStandIn, AServerThatNeverAnswersEndsWithTheTimeOut) {
  setenv("ZUVOZE_WEBPOST_TIMEOUT_SCALE", "2", 1);  // 200 ms and 600 ms
  // The server takes the request but never replies, so only the time-out ends the post.
  OneShotServer server("", false);
  PostXMLArgs a = args(server.url("/p"));
  bool result = true;
  EXPECT_FALSE(component_->postXMLString(a, &result));
  EXPECT_FALSE(result);
  EXPECT_NE(std::string::npos, a.third.find("timed out")) << a.third;
}

TEST(WebPostTimeouts, AreTenAndThirtySecondsAndOnlyEverShortened) {
  unsetenv("ZUVOZE_WEBPOST_TIMEOUT_SCALE");
  WebPostTimeouts real = webPostTimeouts();
  EXPECT_EQ(10000u, real.connectMs);
  EXPECT_EQ(30000u, real.totalMs);
  EXPECT_EQ(webpost_timeout_cases::kConnectMs, real.connectMs);
  EXPECT_EQ(webpost_timeout_cases::kTotalMs, real.totalMs);
  // Each scale value in the shared table must give exactly its listed pair of times.
  for (const auto& c : webpost_timeout_cases::kCases) {
    setenv("ZUVOZE_WEBPOST_TIMEOUT_SCALE", c.value, 1);
    WebPostTimeouts t = webPostTimeouts();
    EXPECT_EQ(c.connectMs, t.connectMs) << "[" << c.value << "]";
    EXPECT_EQ(c.totalMs, t.totalMs) << "[" << c.value << "]";
  }
  unsetenv("ZUVOZE_WEBPOST_TIMEOUT_SCALE");
}

TEST(WebPostFactory, AnUnknownComponentCannotBeCreated) {
  std::unique_ptr<WebPostObject> c;
  // An unknown name gives kWebPostCannotCreate and leaves the pointer null.
  WebPostError e = createWebPost("Other.Component", &c);
  EXPECT_EQ(kWebPostCannotCreate, e.number);
  EXPECT_EQ(nullptr, c);
}

}  // namespace
}  // namespace zuvoze::plat

#else

TEST(WebPostStandIn, PosixOnly) {
  GTEST_SKIP() << "win32 creates the registered COM component; the reporters' tests cover it "
                  "with their scripted test component";
}

#endif
